// Seeking in the window as a user does it, with real keys under Xvfb and the sound on SDL's disk
// driver: the title follows each seek, the sound after each is the --wav render from some sample
// on, and frame steps while paused come back to the same pictures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/run.h"
#include "video/video.h"

namespace fs = std::filesystem;
using testsupport::slurp;
using testsupport::XServer;

namespace {

const std::string program = std::string(INTRO_BIN_DIR) + "/intro" + std::to_string(video::pixelBytes * 8);

bool hasXvfbAndXdotool() {
    return XServer::installed() && std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

std::vector<int16_t> samples(const std::string& bytes, size_t from = 0) {
    std::vector<int16_t> out;
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    return out;
}

// Shell functions for the keys' script: the title's whole seconds (empty while running ahead);
// waiting, up to 10 s, for a seek that moves the title by more than 2 s, or for a new title that
// is not a run-ahead's.
const std::string pollers =
    "title() { xdotool getwindowname $w; }; "
    "seconds() { title | sed -n 's/^[^-]* - \\([0-9]*\\):\\([0-9][0-9]\\) .*/\\1 \\2/p' | awk '{print $1*60+$2}'; }; "
    "moved() { for i in $(seq 200); do s=$(seconds); [ -n \"$s\" ] && [ $((s - $1)) -gt 2 -o $(($1 - s)) -gt 2 ] && return; "
    "sleep 0.05; done; }; "
    "changed() { for i in $(seq 60); do t=$(title); [ \"$t\" != \"$1\" ] && [ \"${t#*running ahead}\" = \"$t\" ] && return; "
    "sleep 0.05; done; }; ";

// The show in its window on x: `keys` is the shell that drives it once the window is up ($w names
// it). Esc is held down at the end, so that the frame loop sees it.
int runWindow(const XServer& x, const fs::path& dir, const std::string& keys) {
    const std::string script = "cd " + dir.string() + " && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" +
                               (dir / "audio.raw").string() + " " + program + " --scale 1 2>" +
                               (dir / "stderr").string() + " & pid=$!; " +
                               "w=$(xdotool search --sync --onlyvisible --name intro | head -1); " + pollers + keys +
                               "; xdotool keydown --window $w Escape; wait $pid";
    const fs::path file = dir / "keys.sh";
    std::ofstream(file) << script << "\n";
    const int raw = std::system((x.env() + "sh " + file.string() + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// "intro32 - 1:23 - part ...": the seconds.
int titleSeconds(const std::string& title) {
    std::smatch m;
    if (!std::regex_search(title, m, std::regex(" - ([0-9]+):([0-9][0-9])"))) return -1;
    return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

uint64_t windowHash(const int16_t* s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 32; ++i) h = (h ^ uint16_t(s[i])) * 0x100000001b3ull;
    return h;
}

bool loud(const int16_t* s) {
    for (int i = 0; i < 32; ++i)
        if (s[i] > 300 || s[i] < -300) return true;
    return false;
}

}  // namespace

class Seeking : public testsupport::ScratchTest {};

// Right, Left, Page Down and Home, each 1.1 s after the one before has landed. Right stays down
// for a second, past the repeat delay, as xdotool's press can on a loaded machine: it is one seek.
TEST_F(Seeking, KeysMoveTheTitleAndTheSoundIsTheOfflineRenderFromThere) {
    if (!hasXvfbAndXdotool()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    const fs::path titles = dir / "titles";
    std::string keys = "sleep 1.5";
    for (const std::string k : {"Right", "Left", "Next", "Home"}) {
        const std::string press = k == "Right" ? "xdotool keydown --window $w Right; sleep 1; xdotool keyup --window $w Right"
                                               : "xdotool key --window $w " + k;
        keys += "; b=$(seconds); title >>" + titles.string() + "; " + press + "; moved $b; title >>" + titles.string() +
                "; sleep 1.1";
    }
    ASSERT_EQ(runWindow(x, dir, keys), 0) << slurp(dir / "stderr");

    std::vector<std::string> lines;
    std::istringstream in(slurp(titles));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << slurp(titles);
    std::vector<int> before, after;
    for (size_t i = 0; i < 8; i += 2) before.push_back(titleSeconds(lines[i])), after.push_back(titleSeconds(lines[i + 1]));
    // Right: 5 s on, and the second it was held down; a repeat would add 5 s more.
    EXPECT_GE(after[0] - before[0], 5) << lines[0] << " / " << lines[1];
    EXPECT_LE(after[0] - before[0], 8) << lines[0] << " / " << lines[1];
    EXPECT_LE(after[1] - before[1], -3) << lines[2] << " / " << lines[3];
    EXPECT_GE(after[1] - before[1], -6) << lines[2] << " / " << lines[3];
    // Page Down: the start of the next part as the soundtrack plays them, 13.7 s (part 3).
    EXPECT_GE(after[2], 13) << lines[5];
    EXPECT_LE(after[2], 14) << lines[5];
    EXPECT_NE(lines[5].find("part 3"), std::string::npos) << lines[5];
    EXPECT_LE(after[3], 1) << lines[7];

    ASSERT_EQ(std::system(("SDL_AUDIODRIVER=dummy " + program + " --end 30 --wav " + (dir / "show.wav").string() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::vector<int16_t> offline = samples(slurp(dir / "show.wav"), 44);
    const std::vector<int16_t> live = samples(slurp(dir / "audio.raw"));
    ASSERT_GT(live.size(), size_t(44100 * 6));
    std::unordered_multimap<uint64_t, size_t> at;
    for (size_t p = 0; p + 32 <= live.size(); ++p)
        if (loud(&live[p])) at.emplace(windowHash(&live[p]), p);

    // After each seek: the offline sound from some sample near the title's time, unchanged until
    // the next seek, reached from the hold's silence by a short ramp.
    size_t done = 0;
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(lines[2 * k + 1]);
        const long first = std::max(0L, long((after[k] - 1.5) * 44100)), last = long((after[k] + 1.5) * 44100);
        size_t livePos = 0, offlinePos = 0, length = 0;
        for (long o = first; o < last && o + 32 <= long(offline.size()) && length == 0; ++o) {
            if (!loud(&offline[size_t(o)])) continue;
            auto range = at.equal_range(windowHash(&offline[size_t(o)]));
            for (auto it = range.first; it != range.second; ++it) {
                // Just after the stretch before: Home later plays the opening again.
                if (it->second < done || it->second > done + 3 * 44100) continue;
                size_t n = 0;
                while (it->second + n < live.size() && size_t(o) + n < offline.size() &&
                       live[it->second + n] == offline[size_t(o) + n])
                    ++n;
                if (n > 44100 / 2) {
                    livePos = it->second, offlinePos = size_t(o), length = n;
                    break;
                }
            }
        }
        ASSERT_GT(length, 0u) << "no stretch of the offline sound after seek " << k << " (live sample " << done
                              << " on); titles:\n" << slurp(titles);
        // Back to where the stretch begins; not through a silence of the sound's own (the opening's),
        // which would match the hold's silence before it and run on into what the hold ramped down.
        auto silentBefore = [&](size_t o) {
            return o >= 64 && std::all_of(offline.begin() + long(o) - 64, offline.begin() + long(o),
                                          [](int16_t v) { return v == 0; });
        };
        while (livePos > 0 && offlinePos > 0 && live[livePos - 1] == offline[offlinePos - 1] && !silentBefore(offlinePos))
            --livePos, --offlinePos, ++length;
        EXPECT_GT(length, size_t(44100 * 8 / 10)) << "seek " << k;
        EXPECT_NEAR(double(offlinePos) / 44100, after[k], 1.5)
            << "seek " << k << ": live samples " << livePos << " to " << livePos + length << "; titles:\n" << slurp(titles);
        ASSERT_GT(livePos, 100u);
        EXPECT_GT(std::count(live.begin() + long(livePos) - 100, live.begin() + long(livePos) - 50, int16_t{0}), 0)
            << "seek " << k << " did not come from silence";
        done = livePos + length;
    }
}

// Paused: back, back, forward, back, forward, forward, a screenshot after each. The same step
// count from the pause gives the same picture and the same moment.
TEST_F(Seeking, FrameStepsWhilePausedComeBackToTheSameFrames) {
    if (!hasXvfbAndXdotool()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    std::string keys = "sleep 1.5; xdotool key --window $w space; sleep 0.3";
    for (const char* k : {"comma", "comma", "period", "comma", "period", "period"})
        keys += std::string("; t=$(title); xdotool key --window $w ") + k + "; changed \"$t\"; xdotool key --window $w F12; sleep 0.3";
    ASSERT_EQ(runWindow(x, dir, keys), 0) << slurp(dir / "stderr");

    std::vector<std::string> names;
    std::istringstream in(slurp(dir / "stderr"));
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find("screenshot: "); at != std::string::npos) names.push_back(line.substr(at + 12));
    ASSERT_EQ(names.size(), 6u) << slurp(dir / "stderr");
    std::vector<std::string> pictures;
    std::vector<double> moments;
    for (const std::string& name : names) {
        pictures.push_back(slurp(dir / name));
        ASSERT_FALSE(pictures.back().empty()) << name;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(name, m, std::regex("([0-9]+)m([0-9.]+)s"))) << name;
        moments.push_back(std::stoi(m[1]) * 60 + std::stod(m[2]));
    }
    // Steps from the pause: -1, -2, -1, -2, -1, 0.
    EXPECT_LT(moments[1], moments[0]);
    EXPECT_NEAR(moments[0] - moments[1], 1.0 / 60, 0.011);
    EXPECT_EQ(moments[2], moments[0]);
    EXPECT_EQ(moments[3], moments[1]);
    EXPECT_EQ(moments[4], moments[0]);
    EXPECT_GT(moments[5], moments[4]);
    EXPECT_TRUE(pictures[2] == pictures[0]) << names[2] << " " << names[0];
    EXPECT_TRUE(pictures[3] == pictures[1]) << names[3] << " " << names[1];
    EXPECT_TRUE(pictures[4] == pictures[0]) << names[4] << " " << names[0];
}
