// The per-sample renderer: tick clock, voice latch, mix, clip and conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace {

using namespace synth;

constexpr uint32_t both(uint32_t v) { return v + 65536u * v; }

TEST(Renderer, FirstCallTicksBeforeItsSample) {
    resetSynth();
    EXPECT_EQ(renderSample(), both(32768));
    EXPECT_EQ(sequencer.currentStep, 1);  // step 0 has run
    EXPECT_EQ(pattern.tempo, 130.0f);
    EXPECT_EQ(chord.chordDrive, 100.0f);
    EXPECT_EQ(renderer.tickCountdown, 735);
    EXPECT_EQ(renderer.noiseValue, 17464.0f);
    EXPECT_EQ(pad.padCountdown, 735);  // the pad ran its first control tick on this sample

    // Ticks fall on calls 0, 735, 1470, ...
    for (int i = 1; i < 735; ++i) renderSample();
    EXPECT_EQ(sequencer.currentStep, 1);
    EXPECT_EQ(SyncBlock.partClock[1].load(), 0.0f);
    renderSample();
    EXPECT_EQ(SyncBlock.partClock[1].load(), 1.0f);
}

// Every gain at its load value: only the pad runs, at level 0, until the first step raises it.
TEST(Renderer, SilentAtInitialGains) {
    resetSynth();
    for (int i = 0; i < 735; ++i) ASSERT_EQ(renderSample(), both(32768)) << i;
    renderSample();
    EXPECT_GT(pad.padLevel, 0.0f);
}

TEST(Renderer, ClipAndRoundTiesToEven) {
    const struct {
        float mix;
        uint32_t v;
    } cases[] = {{70000, 65535}, {-5, 0},          {32768.5f, 32768}, {32769.5f, 32770},
                 {0.5f, 0},      {65534.5f, 65534}, {65535.4f, 65535}, {32768.4f, 32768}};
    for (const auto& c : cases) {
        EXPECT_EQ(convertOutput(c.mix), both(c.v)) << c.mix;
        EXPECT_EQ(clipOutput(c.mix), c.mix > 65535 ? 65535.0f : c.mix < 0 ? 0.0f : c.mix);
    }
}

// A frozen voice's last output stays in the mix; the mix is clipped where it is kept.
TEST(Renderer, FrozenOutputsStayInTheMixAndClip) {
    resetSynth();
    renderSample();
    chord.chordOutput = 5.0f;  // the pad is the active voice: the chord stays frozen at this
    EXPECT_EQ(renderSample(), both(65535));
    EXPECT_EQ(renderer.outputSample, 65535.0f);
    chord.chordOutput = -5.0f;
    EXPECT_EQ(renderSample(), both(0));
    EXPECT_EQ(renderer.outputSample, 0.0f);
    chord.chordOutput = 0.25f;
    bass.bassOutput = -0.125f;  // 2,500 - 1,000
    EXPECT_EQ(renderSample(), both(32768 + 1500));
}

// The latch follows the tick in the same call: step 5 selects the chord at tick 1712, and the
// chord runs (and ticks its own control clock) on that very sample.
TEST(Renderer, NewVoiceStartsOnTheSampleOfItsTick) {
    resetSynth();
    const long tick = 1712L * 735;
    for (long i = 0; i < tick; ++i) renderSample();
    EXPECT_EQ(renderer.latchedVoice, 0);
    EXPECT_EQ(chord.chordCountdown, 1);  // never ran
    const int32_t padCountdown = pad.padCountdown;
    renderSample();
    EXPECT_EQ(renderer.latchedVoice, 1);
    EXPECT_EQ(chord.chordCountdown, 735);
    EXPECT_EQ(pad.padCountdown, padCountdown);  // frozen
}

// FNV-1a over the output samples.
uint64_t renderShow(long precomputeAt, long samples) {
    resetSynth();
    uint64_t h = 1469598103934665603ull;
    for (long i = 0; i < samples; ++i) {
        if (i == precomputeAt) precomputeInstruments();
        h = (h ^ (renderSample() & 0xffff)) * 1099511628211ull;
    }
    return h;
}

// The stream does not depend on when the instruments are precomputed (the drums are silent and
// the reverb off until long after), and a reset gives the same show again.
TEST(Renderer, ReproducibleWhateverThePrecomputeTime) {
    const long samples = 11313121;
    const uint64_t show = renderShow(2048, samples);
    EXPECT_EQ(renderShow(0, samples), show);
    EXPECT_EQ(renderShow(100000, samples), show);
    EXPECT_EQ(renderShow(2048, samples), show);
}

// FNV-1a of the 16-bit samples of the whole show, taken from a render whose passages were checked
// by their levels (tools/synth_listen).
constexpr uint64_t showHash = 0xee4af24e7fba4270ull;

// The exact stream of the whole show. Any change to the arithmetic (a single-precision
// intermediate, a contracted multiply-add, a different rounding of an index) changes it.
TEST(Renderer, WholeShowRendersTheReferenceStream) { EXPECT_EQ(renderShow(2048, 11313121), showHash); }

// The foreground precomputes while the audio thread renders: the renderer takes the tables only
// once they are published, and the stream is the same as when they were filled at a fixed sample.
TEST(Renderer, PrecomputeWhileTheAudioThreadRenders) {
    constexpr long samples = 400000;
    std::vector<uint32_t> reference, concurrent(samples);
    resetSynth();
    for (long i = 0; i < samples; ++i) {
        if (i == 2048) precomputeInstruments();
        reference.push_back(renderSample());
    }
    resetSynth();
    for (long i = 0; i < 2048; ++i) concurrent[i] = renderSample();
    std::thread audio([&] {
        for (long i = 2048; i < samples; ++i) concurrent[i] = renderSample();
    });
    precomputeInstruments();
    audio.join();
    EXPECT_EQ(concurrent, reference);
    EXPECT_TRUE(instrumentsReady.load());
}

}  // namespace
