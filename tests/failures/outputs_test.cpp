// The outputs in a hostile place: a path that cannot be written, a full disk, a read-only current
// folder for screenshots. Each gives one clear message and a failing status, and leaves no file
// under the output's name that looks complete.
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

// Every output's folder is checked before the show starts: one line of ours and nothing of the
// show's or ffmpeg's, 1 for a folder that is missing or cannot be written, 2 for a name that is
// plainly wrong (a folder where a file belongs, a file where the frames' folder belongs).
TEST_F(Outputs, UnwritablePaths) {
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "folder");
    const std::string underFile = (dir / "file").string();
    const std::string folder = (dir / "folder").string();
    const struct {
        const char* option;
        std::string path;
        int status;
    } cases[] = {
        {"--wav", "/nonexistent/folder/show.wav", 1},
        {"--wav", underFile + "/show.wav", 1},
        {"--wav", "/proc/show.wav", 1},
        {"--wav", folder, 2},
        {"--timeline", "/nonexistent/folder/t.csv", 1},
        {"--timeline", "/proc/t.csv", 1},
        {"--frames", "/nonexistent/folder/frames", 1},
        {"--frames", underFile, 2},
        {"--frames", "/proc/frames", 1},
        {"--video", "/nonexistent/folder/show.mkv", 1},
        {"--video", underFile + "/show.mkv", 1},
        {"--video", "/proc/show.mkv", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        if (std::string(c.option) == "--video" && !haveFfmpeg()) continue;
        // Beside a timeline, which would otherwise be written first.
        const std::string timeline = std::string(c.option) == "--timeline" ? "" : " --timeline " + (dir / "t.csv").string();
        const Result r = run(std::string(c.option) + " " + c.path + timeline + " --end 1");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(program.substr(program.rfind('/') + 1) + ": " + c.option, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        if (c.path != underFile && c.path != folder) {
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

// Two outputs on one file would leave one of them (or a mix) under the name with status 0; a file
// where the frames' folder belongs is not a folder. Refused before anything is written, and an
// earlier file of that name stays as it was.
TEST_F(Outputs, OneFileForTwoOutputsIsRefused) {
    fs::create_directory(dir / "f");
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "same.mkv") << "earlier";
    fs::create_symlink(dir / "same.mkv", dir / "link.mkv");
    fs::create_hard_link(dir / "same.mkv", dir / "hard.wav");
    const std::string d = dir.string();
    const struct {
        std::string args;
        std::string said;
    } cases[] = {
        {"--video " + d + "/same.mkv --wav " + d + "/same.mkv", "--wav and --video name the same file"},
        {"--wav " + d + "/link.mkv --video " + d + "/same.mkv", "--wav and --video name the same file"},
        {"--wav " + d + "/hard.wav --timeline " + d + "/same.mkv", "--timeline and --wav name the same file"},
        {"--wav " + d + "/new.wav --timeline " + d + "/sub/../new.wav", "--timeline and --wav name the same file"},
        {"--wav - --timeline -", "--timeline and --wav name the same file (standard output)"},
        {"--benchmark --wav -", "--wav and --benchmark name the same file (standard output)"},
        {"--frames " + d + "/f --wav " + d + "/f/frames.csv", "is a file that --frames"},
        {"--frames " + d + "/new --timeline " + d + "/new/000012.png", "is a file that --frames"},
        {"--frames " + d + "/same.mkv", "--frames: " + d + "/same.mkv is not a folder"},
        {"--wav " + d + "/a.wav --wav " + d + "/b.wav", "--wav is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        if (c.args.find("--video") != std::string::npos && !haveFfmpeg()) continue;
        // Standard output is a file of the test's, so that "-" names something real.
        const Result r = shell("{ env SDL_AUDIODRIVER=dummy " + program + " " + c.args + " --end 0.5 >" + d +
                               "/out.bin 2>" + d + "/err.txt; }");
        EXPECT_EQ(r.status, 2);
        const std::string err = slurp(dir / "err.txt");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(slurp(dir / "same.mkv"), "earlier");
        EXPECT_EQ(fs::file_size(dir / "out.bin"), 0u);
    }
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir)) left.insert(e.path().lexically_relative(dir).string());
    EXPECT_EQ(left, (std::set<std::string>{"err.txt", "f", "hard.wav", "link.mkv", "out.bin", "same.mkv", "stderr",
                                           "stdout", "sub"}));
}

// Names come into messages as typed; their control bytes must not reach the terminal.
TEST_F(Outputs, MessagesArePrintable) {
    const std::string name = program.substr(program.rfind('/') + 1);
    for (const std::string args : {"--frames $'dir\\e]0;x\\a/y'", "--wav $'/nonexistent/\\e[31m.wav'",
                                   "--timeline $'/proc/\\r\\n.csv'", "--start $'1\\e'", "$'--x\\e'"}) {
        SCOPED_TRACE(args);
        const Result r = shell("bash -c \"env SDL_AUDIODRIVER=dummy " + program + " " + args + "\"");
        EXPECT_NE(r.status, 0);
        ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
        for (const char ch : r.err.substr(0, r.err.size() - 1))
            EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << r.err;
        EXPECT_NE(r.err.find("\\x"), std::string::npos) << r.err;
    }
}
