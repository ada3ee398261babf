// The whole show in the realtime clock, in a window on an X server of its own (Xvfb), its sound
// played through SDL's disk driver at the pace of a real device: it must end by itself with status
// 0, play exactly what the offline --wav gives, and never miss a period. Esc held down at 1, 30
// and 200 s must end it cleanly. Minutes of real time each: label soak, run on their own stage.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/failures/process.h"

namespace fs = std::filesystem;
using namespace testprocess;
using Steady = std::chrono::steady_clock;

namespace {

class Soak : public ::testing::Test {
protected:
    fs::path dir;
    XServer x;

    void SetUp() override {
        char name[] = "/tmp/intro-soak-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        if (!x.start()) GTEST_SKIP() << "Xvfb cannot be started";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The show in its window with its sound on the disk driver, INTRO_SOUND_STATS on. Scale 1: the
    // soak is about the show and its sound, not the X server's enlarging.
    pid_t startShow() {
        return spawn("env -u ULTRASND DISPLAY=" + x.display() +
                     " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "audio.raw").string() +
                     " INTRO_SOUND_STATS=1 " + program + " --scale 1 >" + (dir / "out").string() + " 2>" +
                     (dir / "err").string());
    }

    std::vector<int16_t> played() {
        const std::string bytes = slurp(dir / "audio.raw");
        std::vector<int16_t> samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        return samples;
    }

    // "sound: N late periods in M": N, or -1 when the line is missing.
    long latePeriods(long& periods) {
        const std::string err = slurp(dir / "err");
        const size_t at = err.find("sound: ");
        long late = -1;
        if (at == std::string::npos || std::sscanf(err.c_str() + at, "sound: %ld late periods in %ld", &late, &periods) != 2)
            return -1;
        return late;
    }
};

// The card's volume ramp at the start of playback: quieter than the rendered sound, not equal.
constexpr size_t fadeIn = 0x1000;

}  // namespace

TEST_F(Soak, WholeShowInRealTimeEndsByItselfAndPlaysTheOfflineSound) {
    const auto begin = Steady::now();
    const pid_t show = startShow();
    const int status = waitFor(show, 330);
    const double took = since(begin);
    ASSERT_EQ(status, 0) << slurp(dir / "err");
    EXPECT_EQ(slurp(dir / "out"), "");
    // In real time: paced by the sound device (SDL's disk driver runs a few per cent fast).
    EXPECT_GT(took, 240.0);
    long periods = 0;
    EXPECT_EQ(latePeriods(periods), 0) << slurp(dir / "err");
    EXPECT_GT(periods, 256L * 44100 / 1024);

    // The offline sound of the same programme.
    const fs::path wav = dir / "offline.wav";
    ASSERT_EQ(std::system(("env -u ULTRASND " + program + " --wav " + wav.string() + " >/dev/null").c_str()), 0);
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> offline(static_cast<size_t>(info.frames));
    ASSERT_EQ(sf_read_short(f, offline.data(), info.frames), info.frames);
    sf_close(f);

    // The device played silence until the stream started; find where the offline sound begins in
    // it, from a stretch past the fade-in that is not silence.
    const std::vector<int16_t> live = played();
    constexpr size_t window = 4096;
    size_t anchor = fadeIn;
    while (anchor + window < offline.size() &&
           *std::max_element(offline.begin() + long(anchor), offline.begin() + long(anchor + window)) < 1000)
        anchor += window;
    ASSERT_LT(anchor + window, offline.size());
    size_t offset = 0;
    bool found = false;
    for (size_t at = anchor; at + window <= live.size() && at < anchor + 10 * 44100; ++at)
        if (std::equal(offline.begin() + long(anchor), offline.begin() + long(anchor + window), live.begin() + long(at))) {
            offset = at - anchor;
            found = true;
            break;
        }
    ASSERT_TRUE(found) << "the offline sound is not in what the device played";
    const size_t common = std::min(offline.size(), live.size() - offset);
    // The whole programme of 256.5 s: the two ends differ only by the periods between the end
    // flag and the device's close.
    EXPECT_GT(common + 44100 / 4, offline.size()) << "played " << common << " of " << offline.size() << " samples";
    // The realtime loop sees the end flag at any moment of its last frame and stops the card
    // there; the offline run plays that frame's share to its end.
    const size_t compared = std::min(common, offline.size() - 735);
    size_t differing = 0, first = 0;
    for (size_t i = fadeIn; i < compared; ++i)
        if (live[offset + i] != offline[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first at sample " << first << " (" << double(first) / 44100 << " s)";
}

#if INTRO_PIXEL_BYTES == 4
// Esc held down from a moment on: the frame that follows sees its make code, the show leaves.
class SoakEsc : public Soak, public ::testing::WithParamInterface<int> {};

TEST_P(SoakEsc, EndsCleanly) {
    const int at = GetParam();
    const auto begin = Steady::now();
    const pid_t show = startShow();
    std::this_thread::sleep_for(std::chrono::seconds(at));
    ASSERT_EQ(::waitpid(show, nullptr, WNOHANG), 0) << "ended before Esc: " << slurp(dir / "err");
    EXPECT_TRUE(x.keys(show, "keydown", "Escape")) << "no window to press Esc in";
    const auto pressed = Steady::now();
    const int status = waitFor(show, 10);
    EXPECT_EQ(status, 0) << slurp(dir / "err");
    EXPECT_LT(since(pressed), 2.0) << "left within a few frames";
    EXPECT_EQ(slurp(dir / "out"), "");
    long periods = 0;
    EXPECT_EQ(latePeriods(periods), 0) << slurp(dir / "err");
    // The sound ran until Esc, and stopped with the show.
    const double seconds = double(played().size()) / 44100;
    EXPECT_GT(seconds, at - 0.5);
    EXPECT_LT(seconds, since(begin) * 1.05 + 1.0) << "the disk driver's pace: a few per cent fast";
}

INSTANTIATE_TEST_SUITE_P(At, SoakEsc, ::testing::Values(1, 30, 200),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });
#endif
