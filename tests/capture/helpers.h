// Small helpers shared by the capture tests: a scratch folder and a shell command's output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace capture {

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/intro-capture-XXXXXX";
        path = ::mkdtemp(name) ? name : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Standard output of a shell command; its exit status in *status when asked.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        int rc = ::pclose(p);
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

inline std::string intro(int bits) { return std::string(INTRO_BIN_DIR) + "/intro" + std::to_string(bits); }

inline std::string slurpText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// FNV-1a, for comparing long streams in a message-sized form.
inline uint64_t fnv(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

}  // namespace capture
