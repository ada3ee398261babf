#include <gtest/gtest.h>

#include <vector>

#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "platform/platform.h"
#include "tests/support/output.h"

namespace {

std::vector<uint64_t> shownFrames;
std::vector<double> shownTimes;

}  // namespace

TEST(OfflineClock, SamplesPerFrameAddUpExactly) {
    for (int fps : {60, 50, 30, 24, 25, 7}) {
        machine::clock::reset();
        machine::clock::Settings s;
        s.fps = fps;
        machine::clock::configure(s);
        long total = 0;
        int low = 1 << 30, high = 0;
        for (int i = 0; i < 3 * fps; ++i) {
            const int n = machine::clock::nextFrameSamples();
            low = std::min(low, n);
            high = std::max(high, n);
            total += n;
        }
        EXPECT_EQ(total, 3 * 44100) << fps;
        EXPECT_LE(high - low, 1) << fps;
    }
}

TEST(OfflineClock, StartAndEndWithoutACard) {
    machine::buildTestMachine();
    machine::clock::Settings s;
    s.fps = 60;
    s.start = 0.5;
    s.end = 1.0;
    machine::clock::configure(s);
    shownFrames.clear();
    shownTimes.clear();
    testsupport::FunctionOutput out;
    out.onFrame = [](const machine::Frame& f) {
        shownFrames.push_back(f.number);
        shownTimes.push_back(f.seconds);
    };
    machine::addOutput(&out);
    int displayed = 0;
    while (platform::inPort8(machine::keyboard::dataPort) != machine::keyboard::escMake && displayed < 1000) {
        platform::displayFrame();
        ++displayed;
    }
    // Frames 0 to 59 are displayed; the host presses Esc once the show time reaches the end.
    EXPECT_EQ(displayed, 60);
    ASSERT_EQ(shownFrames.size(), 30u);
    EXPECT_EQ(shownFrames.front(), 30u);
    EXPECT_EQ(shownFrames.back(), 59u);
    EXPECT_DOUBLE_EQ(shownTimes.front(), 0.5);
    EXPECT_EQ(machine::clock::framesDisplayed(), 60u);
}

TEST(OfflineClock, ACardSetsTheTimeAndPlaysTheFrameShare) {
    machine::buildTestMachine();
    static long played;
    played = 0;
    machine::clock::setCardOutput([](int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) out[i] = 1;
        played += frames;
    });
    static long sunk;
    sunk = 0;
    testsupport::FunctionOutput out;
    out.onSound = [](const int16_t* samples, int frames) {
        for (int i = 0; i < frames; ++i) sunk += samples[i];
    };
    machine::addOutput(&out);
    for (int i = 0; i < 120; ++i) platform::displayFrame();
    EXPECT_EQ(played, 2 * 44100);
    EXPECT_EQ(sunk, 2 * 44100);
    EXPECT_EQ(machine::clock::samplesPlayed(), 2u * 44100);
    EXPECT_DOUBLE_EQ(machine::clock::showTime(), 2.0);
    machine::clock::reset();
}

namespace {

// A card whose every sample names its place in the stream.
uint64_t cardAt = 0;
void numberingCard(int16_t* out, int frames) {
    for (int i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(1 + (cardAt++ % 30000));
}

std::vector<int16_t> firstLivePeriod;

}  // namespace

// The run-ahead hands the card to the audio device at the start sample. The device's thread may
// play a period as soon as it is resumed, before the foreground has gone on: that period is the
// card's, from the start sample on, with no silence or ramp before it.
TEST(RunAheadClock, TheDevicesFirstPeriodPlaysFromTheStartSample) {
    machine::buildTestMachine();
    machine::clock::Settings s;
    s.start = 0.5;
    machine::clock::configure(s);
    machine::clock::setMode(machine::clock::Mode::aheadThenLive);
    cardAt = 0;
    machine::clock::setCardOutput(numberingCard);
    firstLivePeriod.clear();
    machine::clock::Viewer viewer;
    // What the window's sound does, with the device's first period played at once on resuming.
    viewer.startSound = [] {
        if (!machine::sound::goRealtime()) return false;
        firstLivePeriod.assign(512, -1);
        machine::sound::fillPeriod(firstLivePeriod.data(), 512);
        return true;
    };
    machine::clock::setViewer(viewer);
    for (int i = 0; i < 60 && firstLivePeriod.empty(); ++i) platform::displayFrame();
    ASSERT_EQ(firstLivePeriod.size(), 512u) << "the run-ahead never went live";
    EXPECT_EQ(machine::clock::mode(), machine::clock::Mode::realtime);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(firstLivePeriod[size_t(i)], 1 + (22050 + i) % 30000) << "sample " << i;
    EXPECT_EQ(machine::clock::samplesPlayed(), 22050u + 512);
    machine::clock::reset();
}
