// The scan of the DOS environment block for the card's variable and the parse of its value: the
// one piece of the show that reads outside input. The block has exactly the end the parser relies
// on (a 0 after the last string and a second 0) and no byte more, so a read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/card.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Where the scan has to stop: the first 0 that another 0 follows.
size_t blockEnd(const std::vector<char>& block) {
    size_t at = 0;
    while (!(block[at] == 0 && block[at + 1] == 0)) ++at;
    return at;
}

const char* findVariable(const std::vector<char>& block, size_t end) {
    static constexpr char name[] = "ULTRASND=";
    for (size_t at = 0; at < end; ++at)
        if (at + 9 <= block.size() && std::memcmp(&block[at], name, 9) == 0) return &block[at + 9];
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> block(data, data + size);
    block.push_back(0);
    block.push_back(0);

    audio::cardState = {};
    const bool found = audio::readCardEnvironment(block.data());
    const char* value = findVariable(block, blockEnd(block));
    if (!found) {
        // A failed parse leaves the configuration as it was.
        for (uint32_t f : audio::cardState.fields) check(f == 0);
        return 0;
    }
    // Success needs the variable inside the block and five fields of digits ended by commas, the
    // fifth by a comma or the value's end.
    check(value != nullptr);
    int commas = 0;
    const char* c = value;
    for (; commas < 4 || (*c >= '0' && *c <= '9'); ++c) {
        if (*c == ',') {
            ++commas;
            continue;
        }
        check(*c >= '0' && *c <= '9');
    }
    check(*c == ',' || *c == 0);
    // Decimal fields read the same digits as the numbers they stand for (modulo 2^32).
    const char* field = value;
    for (int i = 0; i < 5; ++i) {
        uint32_t expected = 0;
        const uint32_t radix = i == 0 ? 16 : 10;
        for (; *field >= '0' && *field <= '9'; ++field) expected = expected * radix + uint32_t(*field - '0');
        check(audio::cardState.fields[i] == expected);
        if (*field == ',') ++field;
    }
    return 0;
}
