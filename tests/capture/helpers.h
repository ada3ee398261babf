// Small helpers shared by the capture tests: a scratch folder and a shell command's output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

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

}  // namespace capture
