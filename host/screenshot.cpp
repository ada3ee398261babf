#include "host/screenshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/message.h"
#include "host/frames.h"
#include "machine/vesa.h"

namespace host::screenshot {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string nameFor(double seconds, const std::string& folder) {
    if (!(seconds >= 0.0)) seconds = 0.0;
    // A hair over, so that times like 0.29 s, which sit just below in binary, keep their hundredth.
    long hundredths = std::lrint(std::floor(seconds * 100.0 + 1e-6));
    char stem[64];
    std::snprintf(stem, sizeof stem, "screenshot-%02ldm%02ld.%02lds", hundredths / 6000, hundredths / 100 % 60,
                  hundredths % 100);
    std::string base = folder + "/" + stem;
    std::string path = base + ".png";
    for (int n = 2; exists(path); ++n) path = base + "-" + std::to_string(n) + ".png";
    return path;
}

bool take(double seconds, const std::string& folder) {
    const machine::vesa::Display screen = machine::vesa::display();
    if (!screen.graphics) {
        host::report("screenshot: nothing on screen yet");
        return false;
    }
    std::string path = nameFor(seconds, folder);
    // The current folder's files by their bare names, as a user would type them.
    std::string shown = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    errno = 0;
    if (!writePng(path, screen)) {
        host::report("screenshot: cannot write " + shown + ": " + (errno ? std::strerror(errno) : "write error"));
        return false;
    }
    host::report("screenshot: " + shown);
    return true;
}

}  // namespace host::screenshot
