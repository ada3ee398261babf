#include <gtest/gtest.h>

#include <vector>

#include "host/clock.h"
#include "host/keyboard.h"
#include "host/machine.h"
#include "platform/platform.h"

namespace {

std::vector<uint64_t> shownFrames;
std::vector<double> shownTimes;

}  // namespace

TEST(OfflineClock, SamplesPerFrameAddUpExactly) {
    for (int fps : {60, 50, 30, 24, 25, 7}) {
        host::clock::reset();
        host::clock::Settings s;
        s.fps = fps;
        host::clock::configure(s);
        long total = 0;
        int low = 1 << 30, high = 0;
        for (int i = 0; i < 3 * fps; ++i) {
            const int n = host::clock::nextFrameSamples();
            low = std::min(low, n);
            high = std::max(high, n);
            total += n;
        }
        EXPECT_EQ(total, 3 * 44100) << fps;
        EXPECT_LE(high - low, 1) << fps;
    }
}

TEST(OfflineClock, StartAndEndWithoutACard) {
    host::buildTestMachine();
    host::clock::Settings s;
    s.fps = 60;
    s.start = 0.5;
    s.end = 1.0;
    host::clock::configure(s);
    shownFrames.clear();
    shownTimes.clear();
    host::clock::setFrameSink([](uint64_t n, double t) {
        shownFrames.push_back(n);
        shownTimes.push_back(t);
    });
    int displayed = 0;
    while (platform::inPort8(host::keyboard::dataPort) != host::keyboard::escMake && displayed < 1000) {
        platform::displayFrame();
        ++displayed;
    }
    // Frames 0 to 59 are displayed; the host presses Esc once the show time reaches the end.
    EXPECT_EQ(displayed, 60);
    ASSERT_EQ(shownFrames.size(), 30u);
    EXPECT_EQ(shownFrames.front(), 30u);
    EXPECT_EQ(shownFrames.back(), 59u);
    EXPECT_DOUBLE_EQ(shownTimes.front(), 0.5);
    EXPECT_EQ(host::clock::framesDisplayed(), 60u);
}

TEST(OfflineClock, ACardSetsTheTimeAndPlaysTheFrameShare) {
    host::buildTestMachine();
    static long played;
    played = 0;
    host::clock::setCardOutput([](int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) out[i] = 1;
        played += frames;
    });
    static long sunk;
    sunk = 0;
    host::clock::setSoundSink([](const int16_t* samples, int frames) {
        for (int i = 0; i < frames; ++i) sunk += samples[i];
    });
    for (int i = 0; i < 120; ++i) platform::displayFrame();
    EXPECT_EQ(played, 2 * 44100);
    EXPECT_EQ(sunk, 2 * 44100);
    EXPECT_EQ(host::clock::samplesPlayed(), 2u * 44100);
    EXPECT_DOUBLE_EQ(host::clock::showTime(), 2.0);
    host::clock::reset();
}
