// The programs as a user runs them: exit status, console output, files, a real window under Xvfb.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/audio.h"
#include "tests/support/run.h"
#include "video/video.h"

namespace fs = std::filesystem;
using testsupport::Result;
using testsupport::slurp;
using testsupport::XServer;

namespace {

const std::string program = std::string(INTRO_BIN_DIR) + "/intro" + std::to_string(video::pixelBytes * 8);

class EndToEnd : public testsupport::ScratchTest {
protected:
    // environment: assignments put before the command; the picture is never needed on a terminal.
    Result run(const std::string& args, const std::string& environment = "SDL_AUDIODRIVER=dummy") {
        return shell("env " + environment + " " + program + " " + args);
    }
};

// Signed 16-bit little-endian samples of raw bytes.
std::vector<int16_t> samples(const std::string& bytes, size_t from = 0) {
    std::vector<int16_t> out;
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    return out;
}

// The samples of a WAV file the program wrote (a 44-byte header).
std::vector<int16_t> wavSamples(const fs::path& path) { return samples(slurp(path), 44); }

bool hasXvfbAndXdotool() {
    return XServer::installed() && std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

}  // namespace

TEST_F(EndToEnd, ShowsInAWindowUnderXvfb) {
    if (!XServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    // SDL's disk driver plays the sound into a file at the pace of a real device.
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    const fs::path audio = dir / "audio.raw";
    const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + audio.string() +
                                " " + x.env() + program + " --end 3 >" + out + " 2>" +
                                err;
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << slurp(err);
    EXPECT_EQ(slurp(out), "");
    // The show ran for its three seconds in real time, with sound that is not silence.
    EXPECT_GE(took, 2.9);
    const std::string sound = slurp(audio);
    EXPECT_GE(sound.size(), size_t(2 * 44100 * 5 / 2));
    size_t loud = 0;
    for (size_t i = 0; i + 1 < sound.size(); i += 2) {
        const int16_t v = static_cast<int16_t>(uint8_t(sound[i]) | (uint8_t(sound[i + 1]) << 8));
        if (v > 1000 || v < -1000) ++loud;
    }
    EXPECT_GT(loud, size_t(44100));
}

// The window tests' X server beside ten others that hold the displays it would try first, as the
// servers of tests running side by side do (none of them leaves a lock file): it comes up on a
// display of its own, and a client reaches it there.
TEST(TestXServer, ComesUpBesideTenServersOnTheFirstFreeDisplays) {
    if (!hasXvfbAndXdotool()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    XServer others[10];
    for (XServer& o : others) ASSERT_TRUE(o.start());
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    for (const XServer& o : others) EXPECT_NE(o.display(), x.display());
    EXPECT_EQ(std::system((x.env() + "xdotool getmouselocation >/dev/null 2>&1").c_str()), 0) << x.display();
}

TEST_F(EndToEnd, EscInTheWindowEndsTheShow) {
    if (!hasXvfbAndXdotool()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    // The show runs until a key press reaches it; --end only keeps a broken run from hanging.
    const std::string script = "SDL_AUDIODRIVER=dummy " + program + " --end 60 & pid=$!; " +
                               "while kill -0 $pid 2>/dev/null; do "
                               "for w in $(xdotool search --onlyvisible --name intro); do xdotool key --window $w Escape; done; "
                               "sleep 0.5; done; "
                               "wait $pid";
    const fs::path file = dir / "esc.sh";
    std::ofstream(file) << script << "\n";
    // What the program and the X server said, should it fail.
    const fs::path said = dir / "said";
    const std::string command = x.env() + "sh " + file.string() + " >" + said.string() + " 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << slurp(said);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Without a display the window cannot open, whatever SDL would fall back to: the show gives its
// video message (with sound, so the card is found first). SDL's offscreen and dummy drivers
// count only when the user names them.
TEST_F(EndToEnd, NoDisplayGivesTheVideoMessage) {
    const struct {
        const char* what;
        std::string environment;
        int status;
    } cases[] = {
        {"DISPLAY unset", "-u DISPLAY", 1},
        {"DISPLAY empty", "DISPLAY=", 1},
        {"no server there", "DISPLAY=:987", 1},
        {"connection refused", "DISPLAY=127.0.0.1:0", 1},
        {"offscreen named", "-u DISPLAY SDL_VIDEODRIVER=offscreen", 0},
        {"dummy named", "-u DISPLAY SDL_VIDEODRIVER=dummy", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string unforced = c.environment.find("SDL_VIDEODRIVER") == std::string::npos ? "-u SDL_VIDEODRIVER " : "";
        const Result r = run("--end 1", unforced + "-u WAYLAND_DISPLAY " + c.environment + " SDL_AUDIODRIVER=dummy");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.status ? "[MAIN]: Error: videomode 320x240/640x480, 16.7M colors failed!!!\r\n" : "");
        EXPECT_LT(r.seconds, 20);
    }
}

TEST_F(EndToEnd, FatalMessagesOffline) {
    const std::string frames = " --frames " + (dir / "f").string() + " --end 1";
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--vesa none", "[MAIN]: Error: videomode 320x240/640x480, 16.7M colors failed!!!\r\n"},
        {"--memory 0", "[MAIN]: Error: Out of memory!!!\r\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args + frames);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, c.message) << c.args;
    }
}

TEST_F(EndToEnd, BadCommandLines) {
    const struct {
        const char* args;
        const char* named;  // what the message has to name
    } cases[] = {
        {"--bogus", "--bogus"}, {"--fps", "--fps"}, {"--fps sixty", "sixty"}, {"--scale 0", "--scale"},
        {"--end -1", "--end"}, {"--vesa 800x600", "800x600"}, {"--memory 1.5", "--memory"},
        {"--frames x --fps 0", "--fps"}, {"--end 1 --start 2 --frames x", "--end"},
        {"stray", "stray"}, {"--vsync=1", "--vsync"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        // One line that names what was wrong.
        ASSERT_FALSE(r.err.empty()) << c.args;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << ": " << r.err;
    }
    const Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--frames DIR"), std::string::npos);
    const Result version = run("--version");
    EXPECT_EQ(version.status, 0);
    // The program's own name and version come first; the build and library lines follow.
    const std::string first = "intro" + std::to_string(video::pixelBytes * 8) + " " INTRO_VERSION "\n";
    EXPECT_EQ(version.out.substr(0, first.size()), first);
    EXPECT_NE(version.out.find(" build, "), std::string::npos) << version.out;
}

TEST_F(EndToEnd, FramesFromStartToEnd) {
    const fs::path frames = dir / "frames";
    const Result r = run("--frames " + frames.string() + " --start 1 --end 1.5 --vesa 640x480");
    ASSERT_EQ(r.status, 0) << r.err;
    // Frames 60 to 89 (seconds x fps), nothing before the start and nothing from the end on.
    for (int n : {59, 60, 89, 90}) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d.png", n);
        EXPECT_EQ(fs::exists(frames / name), n >= 60 && n < 90) << name;
    }
    const std::string png = slurp(frames / "000060.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 640u);
    EXPECT_EQ(be32(20), 480u);
    EXPECT_EQ(png[25], 2) << "RGB";

    std::istringstream csv(slurp(frames / "frames.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "frame,seconds,partIndex,partTime");
    std::getline(csv, line);
    EXPECT_EQ(line.substr(0, line.find(',', 3)), "60,1.000000");
    int rows = 1;
    while (std::getline(csv, line)) ++rows;
    EXPECT_EQ(rows, 30);
}

// --start in the window: the show runs ahead unseen, then the card plays on into the audio
// device from exactly that moment, the same samples an offline render of the window gives.
TEST_F(EndToEnd, WindowStartsLiveAtTheStartTime) {
    if (!XServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const fs::path audio = dir / "audio.raw", wav = dir / "window.wav", err = dir / "window.err";
    const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + audio.string() +
                                " " + x.env() + program + " --start 30 --end 31.5 >/dev/null 2>" + err.string();
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0) << slurp(err);
    ASSERT_EQ(run("--wav " + wav.string() + " --start 30 --end 31.5").status, 0);
    const std::vector<int16_t> live = samples(slurp(audio)), offline = wavSamples(wav);
    ASSERT_EQ(offline.size(), size_t(44100 * 3 / 2));
    ASSERT_NE(offline.front(), 0) << "the window has to open on sound for the device's silence to be told apart";
    // SDL's device thread plays whole periods of silence from the moment the device opens until the
    // program resumes it, which on a busy machine can be a period or more later. From the card's
    // first sample on, the device got the offline render, sample for sample.
    const size_t lead = size_t(std::find_if(live.begin(), live.end(), [](int16_t v) { return v != 0; }) - live.begin());
    EXPECT_EQ(lead % host::audio::periodFrames, 0u) << lead << " samples of silence before the card's first";
    ASSERT_GE(live.size(), lead + offline.size()) << slurp(err);
    const auto differ = std::mismatch(offline.begin(), offline.end(), live.begin() + std::ptrdiff_t(lead));
    EXPECT_TRUE(differ.first == offline.end())
        << "sample " << (differ.first - offline.begin()) << " after " << lead << " of silence: " << *differ.second
        << " played, " << *differ.first << " rendered\n" << slurp(err);
}

// The viewer's keys through a real X server: Space holds picture and sound (the title says so,
// the device plays silence, the show then goes on where it was), F12 saves the frame in the
// current folder and says where.
TEST_F(EndToEnd, PauseAndScreenshotKeys) {
    if (!hasXvfbAndXdotool()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const fs::path audio = dir / "audio.raw", wav = dir / "show.wav", titles = dir / "titles";
    const std::string script = "cd " + dir.string() + " && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + audio.string() +
                               " " + program + " --end 2 2>" + (dir / "stderr").string() + " & pid=$!; " +
                               "w=$(xdotool search --sync --onlyvisible --name intro | head -1); sleep 1; "
                               "xdotool key --window $w space; sleep 1; xdotool getwindowname $w >" + titles.string() +
                               "; xdotool key --window $w F12; sleep 0.3; xdotool key --window $w space; wait $pid";
    const fs::path file = dir / "keys.sh";
    std::ofstream(file) << script << "\n";
    const int raw = std::system((x.env() + "sh " + file.string() + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0) << slurp(dir / "stderr");

    EXPECT_NE(slurp(titles).find(" - paused at 0:0"), std::string::npos) << slurp(titles);
    const std::string err = slurp(dir / "stderr");
    const size_t at = err.find("screenshot: screenshot-00m0");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string name = err.substr(at + 12, err.find('\n', at) - at - 12);
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(slurp(dir / name).substr(1, 3), "PNG");

    // What the device played: silence until the stream starts, the show, a short ramp down into
    // the pause's silence and one up out of it, the show again. Without the silences and the
    // ramps it is the offline render, sample for sample.
    ASSERT_EQ(run("--wav " + wav.string() + " --end 2").status, 0);
    const std::vector<int16_t> live = samples(slurp(audio)), offline = wavSamples(wav);
    const size_t lead = size_t(std::find_if(live.begin(), live.end(), [](int16_t v) { return v != 0; }) - live.begin()) -
                        size_t(std::find_if(offline.begin(), offline.end(), [](int16_t v) { return v != 0; }) - offline.begin());
    size_t longest = 0, run = 0, pauseEnd = 0;
    for (size_t i = lead; i < live.size(); ++i) {
        run = live[i] == 0 ? run + 1 : 0;
        if (run > longest) longest = run, pauseEnd = i + 1;
    }
    EXPECT_GE(longest, size_t(44100 * 8 / 10)) << "the pause was not silent";
    constexpr size_t ramp = 64;
    ASSERT_GT(pauseEnd - longest, lead + 2 * ramp);
    const size_t before = pauseEnd - longest - lead - 2 * ramp;
    EXPECT_TRUE(std::equal(offline.begin(), offline.begin() + std::ptrdiff_t(before), live.begin() + std::ptrdiff_t(lead)));
    // After the pause the card goes on from where it stopped, within a ramp of the silence's start.
    const size_t after = pauseEnd + ramp;
    ASSERT_LT(after + 4410, live.size());
    bool found = false;
    for (size_t from = before; from <= before + 3 * ramp && !found; ++from)
        found = live.size() - after >= offline.size() - from &&
                std::equal(offline.begin() + std::ptrdiff_t(from), offline.end(), live.begin() + std::ptrdiff_t(after));
    EXPECT_TRUE(found) << "the sound after the pause is not the offline render's";
}
