// The programs run as a user runs them, for the tests that start them: a scratch folder of the
// test's own, a shell command with its output caught in files there, and xvfb-run for a window.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// xvfb-run -a takes the first display number without a lock file, so runs that start together can
// take the same one and end up on each other's server. Each test process starts its search at a
// number of its own.
inline std::string xvfbRun() {
    return "xvfb-run -a -n " + std::to_string(200 + (::getpid() * 7) % 701) + " -s '-screen 0 1024x768x24' ";
}

struct Result {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

class ScratchTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        char name[] = "/tmp/intro-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    // A failed test leaves its files for a look at what the program wrote.
    void TearDown() override {
        if (HasFailure())
            std::printf("the test's files are kept in %s\n", dir.c_str());
        else
            std::filesystem::remove_all(dir);
    }

    // A shell command; its standard output and error go to dir/stdout and dir/stderr.
    Result shell(const std::string& command) {
        const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
        Result r;
        const auto begin = std::chrono::steady_clock::now();
        const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
        r.seconds = since(begin);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
};

}  // namespace testsupport
