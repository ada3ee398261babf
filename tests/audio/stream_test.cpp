// The stream end to end on the virtual card: every rendered sample played once and in order, the
// timeline ahead of the sound, the start-up's failure paths, and the realtime thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fixture.h"
#include "frame/main.h"
#include "host/audio.h"
#include "machine/memory.h"
#include "machine/sound.h"
#include "machine/vesa.h"

using namespace audiotest;

namespace {

// What renderSample gives from load state, with the instruments precomputed where the show does
// it: after the two priming halves.
std::vector<uint16_t> renderedStream(size_t n) {
    synth::resetSynth();
    std::vector<uint16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        if (i == 2048) synth::precomputeInstruments();
        s[i] = static_cast<uint16_t>(synth::renderSample());
    }
    return s;
}

constexpr size_t fadeFrames = 0xFC0;  // ramp from 0 to the ramp end FCh at one step a frame

}  // namespace

TEST(Stream, TheCardPlaysEveryRenderedSampleOnceInOrder) {
    const size_t n = 4 * 44100;
    const std::vector<uint16_t> rendered = renderedStream(n);

    buildMachine();
    ASSERT_TRUE(startStream());
    synth::precomputeInstruments();
    std::vector<int16_t> played(n);
    size_t at = 0;
    // Frames of the offline clock; the picture's timeline is 1,024 to 2,048 samples ahead at every
    // clock point.
    while (at < n) {
        int count = std::min<int>(735, static_cast<int>(n - at));
        for (int i = 0; i < count; ++i, ++at) {
            machine::clock::playCard(&played[at], 1);
            const int64_t ahead = int64_t{machine::gf1::state.uploads} * 1024 - int64_t(at + 1);
            ASSERT_GE(ahead, 1024) << "after " << at + 1 << " samples";
            ASSERT_LE(ahead, 2048) << "after " << at + 1 << " samples";
        }
    }
    // Bit for bit once the volume has ramped up; quieter but in step during the fade-in.
    for (size_t i = fadeFrames; i < n; ++i) {
        ASSERT_EQ(played[i], static_cast<int16_t>(rendered[i] ^ 0x8000)) << "sample " << i;
    }
    for (size_t i = 0; i < fadeFrames; ++i) {
        const int signedSample = static_cast<int16_t>(rendered[i] ^ 0x8000);
        ASSERT_LE(std::abs(played[i]), std::abs(signedSample) + 1) << "sample " << i;
    }
}

namespace {

struct Failure {
    int status = -1;
    std::string out;
};

Failure runStartUp() {
    Failure f;
    testing::internal::CaptureStdout();
    try {
        frame::startUp();
    } catch (const machine::dos::ExitCalled& e) {
        f.status = e.status;
    }
    f.out = testing::internal::GetCapturedStdout();
    return f;
}

const char* const cardMessage = "[MAIN]: Error: autodetect of Ultrasound failed!!!\r\n";

bool graphicsSeen = false;
void noteMode() {
    if (machine::vesa::display().graphics) graphicsSeen = true;
}

}  // namespace

TEST(Stream, StartUpFailuresGiveTheCardMessageAndLeaveNoHandler) {
    const struct {
        const char* ultrasnd;
        int base;
        bool beforeDisplay;  // the failure comes before any display mode is touched
    } cases[] = {
        {"ULTRASND=", 0x220, true},                 // an empty host value replaces the default
        {"ULTRASND=2A0,1,1,5,5", 0x220, true},
        {"ULTRASND=220,1,1,5", 0x220, true},
        {"ULTRASND=220,1,1,5,5", -1, true},         // no card at any base
        {"ULTRASND=220,1,1,5,5", 0x2A0, true},
        {"ULTRASND=220,1,1,9,9", 0x220, false},     // latch code 0: the card never interrupts
        {"ULTRASND=220,2,2,5,5", 0x220, false},     // nor uploads
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ultrasnd);
        buildMachine(c.ultrasnd, c.base);
        graphicsSeen = false;
        machine::vesa::setModeChangeHook(noteMode);
        const auto begin = std::chrono::steady_clock::now();
        const Failure f = runStartUp();
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, cardMessage);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3)) << "the waits are bounded";
        for (int line = 0; line < 16; ++line) EXPECT_EQ(machine::pic::state.handlers[line], nullptr) << line;
        EXPECT_FALSE(audio::cardState.initialised);
        if (machine::gf1::state.present) {
            EXPECT_EQ(machine::gf1::state.mixControl & 0x02, 0x02) << "line out off";
        }
        EXPECT_EQ(graphicsSeen, !c.beforeDisplay);
        machine::vesa::setModeChangeHook(nullptr);
    }
}

TEST(Stream, WithoutADmaBufferThereIsNoStream) {
    buildMachine();
    platform::enableInterrupts();
    ASSERT_TRUE(audio::detectCard());
    audio::initCard();
    EXPECT_FALSE(audio::startPlayback());
    audio::shutdownCard();
}

TEST(Stream, NormalExitStopsTheCardAndGivesTheBufferBack) {
    buildMachine();
    const uint32_t free = machine::memory::conventionalFree();
    ASSERT_TRUE(startStream());
    play(3000);
    try {
        frame::normalExit();
    } catch (const machine::dos::ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(machine::memory::conventionalFree(), free);
    EXPECT_EQ(machine::pic::state.handlers[5], nullptr);
    EXPECT_TRUE(machine::pic::state.master.mask & 0x20);
    EXPECT_EQ(machine::gf1::state.running, 0u);
    EXPECT_EQ(machine::gf1::state.mixControl, 0x0B);
}

// The realtime arrangement: the audio thread plays the card and runs the handler while the
// foreground starts the stream and reads the timeline.
TEST(Stream, RealtimeCallbackThreadPlaysWhatTheForegroundStarted) {
    buildMachine();
    machine::clock::setMode(machine::clock::Mode::realtime);
    machine::cpu::setIdleHook(nullptr);
    std::atomic<bool> stop{false};
    std::vector<int16_t> played;
    std::thread audioThread([&] {
        int16_t period[host::audio::periodFrames];
        while (!stop.load()) {
            machine::sound::fillPeriod(period, host::audio::periodFrames);
            played.insert(played.end(), period, period + host::audio::periodFrames);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(startStream());
    synth::precomputeInstruments();
    float part = 0.0f;
    while (machine::clock::samplesPlayed() < 3 * 44100) part = synth::SyncBlock.logoBrightness.load();
    audio::stopPlayback();
    stop.store(true);
    audioThread.join();
    audio::releaseDmaBuffer();
    audio::shutdownCard();
    EXPECT_GT(part, 0.0f);

    // The played stream is the rendered one, shifted by the periods that played before the voice started.
    const std::vector<uint16_t> rendered = renderedStream(2 * 44100);
    auto matchesAt = [&](size_t shift) {
        for (size_t i = 44100; i < 44100 + 256; ++i)  // well into the sound, where nothing is silent
            if (played[i + shift] != static_cast<int16_t>(rendered[i] ^ 0x8000)) return false;
        return true;
    };
    size_t shift = 0;
    while (shift + 2 * 44100 < played.size() && !matchesAt(shift)) ++shift;
    ASSERT_LT(shift + 2 * 44100, played.size()) << "the rendered stream is not in what was played";
    for (size_t i = fadeFrames; i < 2 * 44100; ++i)
        ASSERT_EQ(played[i + shift], static_cast<int16_t>(rendered[i] ^ 0x8000)) << "sample " << i;
}
