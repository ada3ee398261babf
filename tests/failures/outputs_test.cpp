// The outputs in a hostile place: a path that cannot be written, a full disk, a read-only current
// folder for screenshots. Each gives one clear message and a failing status, and leaves no file
// under the output's name that looks complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/failures/process.h"

namespace fs = std::filesystem;
using namespace testprocess;
using testsupport::Result;

namespace {

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

class Outputs : public testsupport::ScratchTest {
protected:
    // The program under `wrapper` (a shell prefix such as a mount namespace), sound card on the
    // dummy driver so that nothing is ever heard.
    Result run(const std::string& args, const std::string& wrapper = "") {
        return shell(wrapper + "env -u ULTRASND SDL_AUDIODRIVER=dummy " + program + " " + args);
    }
};

// Every file in folder, recursively, by name.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
    return names;
}

// A PNG that ends in its IEND chunk: written to the end.
bool completePng(const fs::path& path) {
    const std::string png = slurp(path);
    return png.size() > 20 && png.compare(1, 3, "PNG") == 0 && png.compare(png.size() - 8, 4, "IEND") == 0;
}

}  // namespace

TEST_F(Outputs, UnwritablePaths) {
    std::ofstream(dir / "file") << "x";
    const std::string underFile = (dir / "file").string();
    const struct {
        const char* option;
        std::string path;
    } cases[] = {
        {"--wav", "/nonexistent/folder/show.wav"},
        {"--wav", underFile + "/show.wav"},
        {"--wav", "/proc/show.wav"},
        {"--frames", "/nonexistent/folder/frames"},
        {"--frames", underFile},
        {"--frames", "/proc/frames"},
        {"--video", "/nonexistent/folder/show.mkv"},
        {"--video", underFile + "/show.mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        if (std::string(c.option) == "--video" && !haveFfmpeg()) continue;
        const Result r = run(std::string(c.option) + " " + c.path + " --end 1");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The last line is ours: the option, the path and why.
        ASSERT_FALSE(r.err.empty());
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_NE(last.find(c.option), std::string::npos) << r.err;
        EXPECT_NE(last.find(c.path), std::string::npos) << r.err;
        if (c.path != underFile) {
            EXPECT_FALSE(fs::exists(c.path));
        }
    }
    EXPECT_EQ(filesIn(dir).size(), 3u) << "file, stdout, stderr: nothing else";
}

// An output named through a link is written where the link points; the link stays a link, and
// nothing but the finished file is left beside it.
TEST_F(Outputs, LinksStayLinks) {
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "frames");
    fs::create_symlink(dir / "real" / "000012.png", dir / "frames" / "000012.png");
    fs::create_symlink(dir / "real" / "frames.csv", dir / "frames" / "frames.csv");
    const struct {
        std::string option, name;
    } cases[] = {{"--wav", "show.wav"}, {"--timeline", "show.csv"}, {"--video", "show.mkv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        if (c.option == "--video" && !haveFfmpeg()) continue;
        fs::create_symlink(dir / "real" / c.name, dir / c.name);
        const Result r = run(c.option + " " + (dir / c.name).string() + " --end 0.5");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir / c.name));
        EXPECT_GT(fs::file_size(dir / "real" / c.name), 1000u);
    }
    const Result r = run("--frames " + (dir / "frames").string() + " --end 0.5");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"000012.png", "frames.csv"}) {
        EXPECT_TRUE(fs::is_symlink(dir / "frames" / name)) << name;
        EXPECT_GT(fs::file_size(dir / "real" / name), 100u) << name;
    }
    EXPECT_TRUE(completePng(dir / "real" / "000012.png"));
    // A link into /dev is written through, never replaced.
    if (haveFfmpeg()) {
        fs::create_symlink("/dev/null", dir / "null.mkv");
        const Result n = run("--video " + (dir / "null.mkv").string() + " --end 0.5");
        EXPECT_EQ(n.status, 0) << n.err;
        EXPECT_TRUE(fs::is_symlink(dir / "null.mkv"));
    }
    std::vector<std::string> real = filesIn(dir / "real");
    std::sort(real.begin(), real.end());
    std::vector<std::string> expected = {"000012.png", "frames.csv", "show.csv", "show.wav"};
    if (haveFfmpeg()) expected.insert(expected.begin() + 3, "show.mkv");
    EXPECT_EQ(real, expected) << "no temporary left";
}

// A name of the longest length a folder allows still gets a temporary beside it.
TEST_F(Outputs, LongestNames) {
    const std::string name(251, 'n');
    for (const std::string option : {"--wav", "--timeline"}) {
        SCOPED_TRACE(option);
        const fs::path path = dir / (name + (option == "--wav" ? ".wav" : ".csv"));
        const Result r = run(option + " " + path.string() + " --end 0.2");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_EQ(filesIn(dir).size(), 4u) << "the two files, stdout, stderr: nothing else";
}

// The timeline beside the other outputs: every one of them written, as it would be alone.
TEST_F(Outputs, TimelineWithTheOthers) {
    const Result both = run("--timeline " + (dir / "t.csv").string() + " --wav " + (dir / "w.wav").string() +
                            " --frames " + (dir / "f").string() + " --end 0.5");
    ASSERT_EQ(both.status, 0) << both.err;
    const Result timeline = run("--timeline " + (dir / "t1.csv").string());
    const Result wav = run("--wav " + (dir / "w1.wav").string() + " --end 0.5");
    ASSERT_EQ(timeline.status, 0);
    ASSERT_EQ(wav.status, 0);
    EXPECT_TRUE(slurp(dir / "t.csv") == slurp(dir / "t1.csv"));
    EXPECT_TRUE(slurp(dir / "w.wav") == slurp(dir / "w1.wav"));
    EXPECT_TRUE(completePng(dir / "f" / "000029.png"));
    EXPECT_TRUE(fs::exists(dir / "f" / "frames.csv"));
}

TEST_F(Outputs, WavOnAFullDevice) {
    const Result r = run("--wav /dev/full --end 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("--wav: cannot write /dev/full: No space left on device"), r.err.size() - 55) << r.err;
}

// A disk that fills up on the way: a tmpfs of 256 KB, mounted in a mount namespace of the run's
// own (a user namespace too where the tests do not run as root).
TEST_F(Outputs, FullDisk) {
    const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -rm";
    if (std::system((unshare + " sh -c 'mount -t tmpfs -o size=256k none /mnt' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace here";
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    const struct {
        const char* what;
        std::string args;
        std::string message;
    } cases[] = {
        {"wav", "--wav " + (disk / "show.wav").string(), "--wav: cannot write " + (disk / "show.wav").string()},
        {"frames", "--frames " + (disk / "frames").string() + " --fps 10 --end 30", "--frames: cannot write "},
        {"video", "--video " + (disk / "show.mkv").string() + " --end 30", "--video: " + (disk / "show.mkv").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "video" && !haveFfmpeg()) continue;
        // The run and a copy of what it left (the tmpfs goes with the namespace).
        const fs::path left = dir / (std::string("left-") + c.what);
        const std::string wrapper = unshare + " sh -c 'mount -t tmpfs -o size=256k none " + disk.string() +
                                    " && \"$0\" \"$@\"; s=$?; cp -a " + disk.string() + " " + left.string() +
                                    "; exit $s' ";
        const Result r = run(c.args, wrapper);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        for (const std::string& name : filesIn(left)) {
            SCOPED_TRACE(name);
            const fs::path file = left / name;
            if (file.extension() == ".png") {
                EXPECT_TRUE(completePng(file)) << "a frame under its name is whole";
            } else {
                ADD_FAILURE() << "left behind";
            }
        }
        if (std::string(c.what) == "frames") {
            EXPECT_FALSE(filesIn(left).empty()) << "the frames before the disk filled";
        }
    }
}

// F12 in a folder that cannot be written: one line says so, and the show goes on to its Esc.
TEST(Screenshot, ReadOnlyFolderReportsAndTheShowGoesOn) {
    XServer x;
    if (!x.start() || std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or xdotool cannot be run";
    char name[] = "/tmp/intro-readonly-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path folder = name, logs = folder.string() + "-logs";
    fs::create_directory(logs);
    // Root writes through permission bits: it gets a read-only mount of the folder instead.
    std::string wrapper;
    if (::geteuid() == 0) {
        if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
        wrapper = "unshare -m sh -c 'mount --bind " + folder.string() + " " + folder.string() + " && mount -o remount,bind,ro " +
                  folder.string() + " && cd " + folder.string() + " && exec \"$0\" \"$@\"' ";
    } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        wrapper = "cd " + folder.string() + " && ";
    }
    const pid_t show = spawn(wrapper + "env -u ULTRASND DISPLAY=" + x.display() +
                             " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy " + program + " --scale 1 --end 60 >" +
                             (logs / "out").string() + " 2>" + (logs / "err").string());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(x.keys(show, "key", "F12"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(::waitpid(show, nullptr, WNOHANG), 0) << "the show goes on";
    EXPECT_TRUE(x.keys(show, "keydown", "Escape"));
    EXPECT_EQ(waitFor(show, 10), 0);
    const std::string err = slurp(logs / "err");
    const size_t line = err.find("screenshot: cannot write ");
    EXPECT_NE(line, std::string::npos) << err;
    EXPECT_NE(err.find("screenshot-", line), std::string::npos) << err;
    EXPECT_TRUE(filesIn(folder).empty());
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
    fs::remove_all(logs);
}
