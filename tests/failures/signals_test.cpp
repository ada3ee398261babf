// Interruptions and limits: a signal, a file size limit or a closed pipe ends the run with the
// conventional status and leaves no temporary and no half file; an earlier file of the same name
// stays as it was, and no ffmpeg outlives the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/failures/process.h"

namespace fs = std::filesystem;
using namespace testprocess;
using testsupport::Result;

namespace {

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
    return names;
}

// Waits until a name that was not there before appears in folder (an output's temporary).
bool waitForNewName(const fs::path& folder, const std::set<std::string>& before, double seconds) {
    const auto begin = std::chrono::steady_clock::now();
    while (since(begin) < seconds) {
        for (const std::string& n : namesIn(folder))
            if (!before.count(n)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class Interrupted : public testsupport::ScratchTest {};

}  // namespace

TEST_F(Interrupted, SignalsAbandonEveryOutput) {
    const struct {
        const char* what;
        std::string args;
        std::string earlier;  // a file of the output's name from before
        int signal;
        bool window;
    } cases[] = {
        {"wav", "--wav out/show.wav", "out/show.wav", SIGINT, false},
        {"timeline", "--timeline out/t.csv", "out/t.csv", SIGTERM, false},
        {"frames", "--frames out/f", "out/f/frames.csv", SIGHUP, false},
        {"wav and frames", "--wav out/show.wav --frames out/f --fps 60", "out/show.wav", SIGTERM, false},
        {"video", "--video out/show.mkv", "out/show.mkv", SIGINT, false},
        {"window", "--wav out/show.wav", "out/show.wav", SIGINT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "video" && !haveFfmpeg()) continue;
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out" / "f");
        std::ofstream(dir / c.earlier) << "earlier";
        XServer x;
        std::string command = "cd " + dir.string() + " && exec env SDL_AUDIODRIVER=dummy ";
        if (c.window) {
            if (!x.start()) continue;
            command += "DISPLAY=" + x.display() + " " + program + " >/dev/null 2>&1";
        } else {
            command += program + " " + c.args + " >/dev/null 2>&1";
        }
        const std::set<std::string> before = namesIn(dir / "out");
        const pid_t pid = spawn("sh -c '" + command + "'");
        if (c.window) {
            // The show plays in the window; the signal comes while it runs.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            ::kill(pid, c.signal);
        } else {
            ASSERT_TRUE(waitForNewName(dir / "out", before, 30)) << "no temporary appeared";
            // Held still while the signal is sent, so that it lands during the run.
            ::kill(pid, SIGSTOP);
            ::kill(pid, c.signal);
            ::kill(pid, SIGCONT);
        }
        EXPECT_EQ(waitFor(pid, 60), 128 + c.signal);
        EXPECT_EQ(::kill(-pid, 0), -1) << "a process of the run (ffmpeg) is still there";
        // ffmpeg stopped for good: nothing reappears a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(slurp(dir / c.earlier), "earlier");
        for (const std::string& n : namesIn(dir / "out")) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(before.count(n) || fs::path(n).extension() == ".png") << "left behind";
        }
    }
}

// A file size limit (SIGXFSZ) and a closed pipe (SIGPIPE) are write errors like a full disk: the
// output's own line naming the file, status 1, nothing left. Standard output that is lost fails the
// run as GNU programs do.
TEST_F(Interrupted, LimitsAndClosedPipesAreWriteErrors) {
    const std::string d = dir.string();
    const struct {
        const char* what;
        std::string command;  // bash; $p is the program
        std::string said;
    } cases[] = {
        {"wav, size limit", "ulimit -f 64; $p --wav " + d + "/show.wav", "--wav: cannot write " + d + "/show.wav: File too large"},
        {"timeline, size limit", "ulimit -f 64; $p --timeline " + d + "/t.csv", "--timeline: cannot write " + d + "/t.csv: File too large"},
        {"frames, size limit", "ulimit -f 8; $p --frames " + d + "/f --start 60 --end 60.5", "--frames: cannot write " + d + "/f/"},
        {"benchmark, closed pipe", "$p --benchmark --end 0.5 | true; exit ${PIPESTATUS[0]}", "standard output: Broken pipe"},
        {"wav, closed pipe", "$p --wav - --end 5 | true; exit ${PIPESTATUS[0]}", "--wav: cannot write -: Broken pipe"},
        {"timeline, closed pipe", "$p --timeline - | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", "--timeline: cannot write -: Broken pipe"},
        {"help, full device", "$p --help >/dev/full", "standard output: No space left on device"},
        {"short help, full device", "$p -h >/dev/full", "standard output: No space left on device"},
        {"version, full device", "$p --version >/dev/full", "standard output: No space left on device"},
        {"benchmark, full device", "$p --benchmark --end 0.5 >/dev/full", "standard output: No space left on device"},
    };
    const std::string name = program.substr(program.rfind('/') + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = shell("p='env SDL_AUDIODRIVER=dummy " + program + "' bash -c '" + c.command + "'");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(name + ": " + c.said), std::string::npos) << r.err;
        for (const std::string& n : namesIn(dir)) {
            SCOPED_TRACE(n);
            const bool frame = fs::path(n).extension() == ".png" || n == "f";
            EXPECT_TRUE(n == "stdout" || n == "stderr" || frame) << "left behind";
        }
        fs::remove_all(dir / "f");
    }
}
