// The host's command line. The input is the argument list, arguments separated by 0 bytes. Every
// command line either parses into options within their ranges or is refused with one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/options.h"
#include "platform/platform.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"intro32"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    host::Options o;
    std::string error;
    const bool ok = host::parseOptions(static_cast<int>(args.size()), argv.data(), o, error);
    if (!ok) {
        // One printable line.
        check(!error.empty());
        for (char ch : error) check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
        return 0;
    }
    check(o.scale >= 0 && o.scale <= 16);
    check(o.fps >= 0 && o.fps <= 1000);
    check(o.start >= 0.0 && o.start == o.start);
    check(o.end < 0.0 || o.end >= o.start);
    check(!(o.offline && o.fps == 0));
    check(o.start < platform::showLength());
    check(o.cardBase == -1 || (o.cardBase >= 0x100 && o.cardBase <= 0xFEF0 && o.cardBase % 16 == 0));
    check(o.memoryKb <= 4u * 1024 * 1024);
    if (!o.frames.empty() || !o.wav.empty() || !o.video.empty() || o.benchmark) check(o.offline);
    return 0;
}
