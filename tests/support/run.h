// The programs run as a user runs them, for the tests that start them: a scratch folder of the
// test's own, a shell command with its output caught in files there, and an X server for a window.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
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

// An X server of the test's own (Xvfb), gone with the test, on a free display it takes itself
// (-displayfd). Such servers leave no lock file, and lock files are all that xvfb-run -a looks
// for: it would try their displays, fail on each, and after ten run its command on a display with
// no server. Key repeat is off: a loaded machine can keep xdotool's press down past the repeat
// delay, and the program rightly takes a repeat for a key held down. -noreset: a server shared by
// several windows one after another would otherwise reset when the last closes, refusing the next.
class XServer {
public:
    static bool installed() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }
    // False when the server did not come up (or Xvfb is not installed).
    bool start() {
        if (!installed()) return false;
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-r",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the number and the newline apart, and gives up when the second write finds
        // the pipe closed: read to the newline.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (pid_ < 0 || c != '\n' || number.empty()) return false;
        display_ = ":" + number;
        return true;
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }
    // The environment that puts a command on this server, to go before it.
    std::string env() const { return "DISPLAY=" + display_ + " "; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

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
