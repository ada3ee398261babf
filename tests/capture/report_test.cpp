// The progress line and the benchmark table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/benchmark.h"
#include "host/progress.h"
#include "tests/capture/helpers.h"

using capture::run;
using capture::TempDir;

namespace {

std::string intro(int bits) { return std::string(INTRO_BIN_DIR) + "/intro" + std::to_string(bits); }

std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char b[512];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    return s;
}

}  // namespace

TEST(Progress, LineText) {
    struct {
        double show, total, wall;
        const char* line;
    } table[] = {
        {128.25, 256.5, 10.0, " 50%  show 2:08.2 / 4:16.5  12.8x real time  0:10 left"},
        {0.0, 256.5, 0.0, "  0%  show 0:00.0 / 4:16.5  0.0x real time  --:-- left"},
        {300.0, 256.5, 12.0, "100%  show 4:16.5 / 4:16.5  21.4x real time  0:00 left"},
        {10.0, 7200.0, 1.0, "  0%  show 0:10.0 / 120:00.0  10.0x real time  11:59 left"},
    };
    for (auto& t : table) EXPECT_EQ(host::progress::formatLine(t.show, t.total, t.wall), t.line);
}

// Nothing off a terminal; on one, nothing in the first second, then one line rewritten in place
// at most ten times a second, ended by a newline.
TEST(Progress, OnlyOnATerminalAndAfterASecond) {
    for (bool terminal : {false, true}) {
        std::FILE* f = std::tmpfile();
        host::progress::Meter m(f, terminal, 100.0);
        for (int i = 0; i <= 30; ++i) m.update(i * 1.0, i / 16.0);  // 0 .. 1.875 s of work
        m.finish(30.0, 30 / 16.0);
        std::string s = contents(f);
        if (!terminal) {
            EXPECT_EQ(s, "");
        } else {
            // At 1 s, then every eighth of a second (the first moment 0.1 s has passed), the last.
            EXPECT_EQ(std::count(s.begin(), s.end(), '\r'), 1 + 7 + 1);
            const std::string last = "\r 30%  show 0:30.0 / 1:40.0  16.0x real time  0:05 left\033[K\n";
            ASSERT_GE(s.size(), last.size());
            EXPECT_EQ(s.substr(s.size() - last.size()), last);
            EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
        }
        std::fclose(f);
    }
    std::FILE* f = std::tmpfile();
    host::progress::Meter quick(f, true, 100.0);
    quick.update(50.0, 0.9);
    quick.finish(100.0, 0.95);
    EXPECT_EQ(contents(f), "");
    std::fclose(f);
}

// The programs: a line on a terminal (a pseudo-terminal from script), none on a file.
TEST(Progress, ProgramsShowItOnATerminalOnly) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script program";
    TempDir dir;
    int status = -1;
    // The whole show: at over a hundred times real time it still takes more than twice the second
    // of quiet, where two minutes of it no longer did.
    std::string err = run(intro(32) + " --benchmark 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    std::string tty = run("script -qec '" + intro(32) + " --benchmark >/dev/null' /dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(tty.find("x real time"), std::string::npos) << tty;
    EXPECT_NE(tty.find("100%  show "), std::string::npos) << tty;
}

TEST(Benchmark, Quantiles) {
    EXPECT_EQ(host::benchmark::quantile({}, 0.5), 0.0);
    EXPECT_EQ(host::benchmark::quantile({3.0}, 0.95), 3.0);
    EXPECT_EQ(host::benchmark::quantile({5, 1, 4, 2, 3}, 0.5), 3.0);
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    EXPECT_EQ(host::benchmark::quantile(hundred, 0.95), 95.0);
    EXPECT_EQ(host::benchmark::quantile(hundred, 1.0), 100.0);
}

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Digits, and with decimals one point among them.
bool isNumber(const std::string& text, bool decimals) {
    if (text.empty()) return false;
    int points = 0;
    for (char c : text) {
        if (c == '.') ++points;
        else if (c < '0' || c > '9') return false;
    }
    return points == 0 || (decimals && points == 1);
}

}  // namespace

// The table of a short run: every start-up step, every scene with the frames it drew, the speeds
// and the memory, as numbers that make sense.
TEST(Benchmark, TableOfAShortRunParses) {
    for (int bits : {32, 24}) {
        SCOPED_TRACE(bits);
        int status = -1;
        std::string out = run(intro(bits) + " --benchmark --end 20 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        std::istringstream in(out);
        std::string line;
        std::getline(in, line);
        EXPECT_NE(line.find("320 x 240, " + std::to_string(bits) + "-bit mode"), std::string::npos) << line;
        int steps = 0, scenes = 0;
        long frames = 0;
        double startup = -1, synth = 0, whole = 0, memory = 0;
        bool inScenes = false;
        while (std::getline(in, line)) {
            if (line.rfind("scene", 0) == 0) inScenes = true;
            const std::vector<std::string> t = words(line);
            if (t.empty()) continue;
            const bool numbered = line[0] == ' ' && isNumber(t.front(), false);
            if (inScenes && numbered && t.size() >= 5) {
                // "  2 net and trail   4903   0.367   0.505"
                EXPECT_EQ(std::stoi(t[0]), scenes);
                ++scenes;
                const long drawn = std::stol(t[t.size() - 3]);
                frames += drawn;
                if (drawn > 0) {
                    EXPECT_GT(std::stod(t[t.size() - 2]), 0.0);
                    EXPECT_GE(std::stod(t.back()), std::stod(t[t.size() - 2]));
                }
            } else if (!inScenes && numbered && isNumber(t.back(), true)) {
                EXPECT_EQ(std::stoi(t[0]), ++steps);
            } else if (line.find("start-up in all") != std::string::npos) {
                startup = std::stod(t.back());
            } else if (const size_t x = line.find("x real time"); x != std::string::npos) {
                const std::vector<std::string> before = words(line.substr(0, x));
                if (line.rfind("synthesizer", 0) == 0) synth = std::stod(before.back());
                if (line.rfind("whole show", 0) == 0) whole = std::stod(before.back());
            } else if (line.rfind("peak memory", 0) == 0 && t.size() == 4) {
                memory = std::stod(t[2]);
            }
        }
        EXPECT_EQ(steps, 23);
        EXPECT_EQ(scenes, 5);
        EXPECT_EQ(frames, 20 * 60);
        EXPECT_GT(startup, 0.0);
        EXPECT_GT(synth, 1.0);
        EXPECT_GT(whole, 1.0);
        EXPECT_GT(memory, 1.0);
    }
}
