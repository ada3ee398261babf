// Running a deliverable as a user does, for the tests of failures and the soak: a shell command in
// a process group of its own, a wait with a deadline, and an X server of its own.
#pragma once

#include <signal.h>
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

// The tests' X server, and keys for a program's window on it.
class XServer : public testsupport::XServer {
public:
    // Sends key events of xdotool (keydown, keyup, key) to the visible window of process pid.
    bool keys(pid_t pid, const std::string& action, const std::string& key) const {
        const std::string command = "export DISPLAY=" + display() +
                                    "; w=$(timeout 10 xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                                    " | head -1) && xdotool " + action + " --window \"$w\" " + key + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

}  // namespace testprocess
