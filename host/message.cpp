/*
 * Composes one-line messages for standard error from a name kept for the whole process, escaping
 * foreign text on the way.
 */
#include "host/message.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

std::string& name() {
    static std::string program = "intro";
    return program;
}

}  // namespace

void setProgramName(const std::string& program) { name() = program; }
const std::string& programName() { return name(); }

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 80h up are negative and would fail the test below; as
        // unsigned they pass, so UTF-8 text stays readable. A newline, 0Ah, comes out as \x0A.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

void report(const std::string& text) {
    const std::string line = programName() + ": " + printable(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

void reportWriteError(const char* option, const std::string& path, int error) {
    report(std::string(option) + ": cannot write " + path + ": " + std::strerror(error ? error : EIO));
}

}  // namespace host
