// Running a deliverable as a user does, for the tests of failures and the soak: a shell command in
// a process group of its own, a wait with a deadline, and an X server of its own.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/run.h"
#include "video/video.h"

namespace testprocess {

inline const std::string program = std::string(INTRO_BIN_DIR) + "/intro" + std::to_string(video::pixelBytes * 8);

using testsupport::since;
using testsupport::slurp;

// sh -c "exec command" in a process group of its own, so that a hung run ends with all it started.
inline pid_t spawn(const std::string& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// The exit status; -1 when it ended by a signal or was ended after `seconds`.
inline int waitFor(pid_t pid, double seconds) {
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        if (since(begin) > seconds) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Xvfb on a display it picks itself (-displayfd), so that tests can run side by side.
class XServer {
public:
    // False when Xvfb cannot be run.
    bool start() {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return false;
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            // It goes with the test: an aborted test leaves no server holding its output open.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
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
    const std::string& display() const { return display_; }

    // Sends key events of xdotool (keydown, keyup, key) to the visible window of process pid.
    bool keys(pid_t pid, const std::string& action, const std::string& key) const {
        const std::string command = "export DISPLAY=" + display_ +
                                    "; w=$(timeout 10 xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                                    " | head -1) && xdotool " + action + " --window \"$w\" " + key + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testprocess
