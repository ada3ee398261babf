// The three instrument voices and the reverb, each run on its own.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/state.h"
#include "synth/synth.h"

namespace {

using namespace synth;

// One pad control tick on the next padStep.
void padTick() {
    pad.padCountdown = 1;
    padStep();
}

TEST(Pad, FirstControlTickStartsEveryLayerWithOneCorner) {
    resetSynth();
    renderer.noiseValue = 6000;
    padTick();
    const float corner = static_cast<float>(std::exp(-1.5 - 6000.0 / 12000.0));
    const float swells[4] = {0, 0.25f, 0.5f, 0.75f};
    for (int k = 0; k < 4; ++k) {
        const PadLayer& l = pad.layers[k];
        EXPECT_EQ(l.cutoff, corner) << k;
        EXPECT_EQ(l.swellStep, 0.003f) << k;
        EXPECT_EQ(l.state, SwellState::rising) << k;
        EXPECT_EQ(l.swell, swells[k]) << k;  // the old step was 0
    }
    EXPECT_EQ(pad.padCountdown, 735);
}

TEST(Pad, SwellTurnsOnlyBeyondItsLimits) {
    resetSynth();
    PadLayer& l = pad.layers[0];
    // Exactly 1.0 keeps rising; beyond it the step turns.
    l = {0.75f, 0.25f, 0.1f, SwellState::rising, {}};
    padTick();
    EXPECT_EQ(l.swell, 1.0f);
    EXPECT_EQ(l.state, SwellState::rising);
    padTick();
    EXPECT_EQ(l.swell, 1.25f);
    EXPECT_EQ(l.state, SwellState::falling);
    EXPECT_EQ(l.swellStep, -0.25f);

    // Back at start, the layer moves once more by its old negative step, then draws a corner.
    pad.padRate = 0.004f;
    l = {0.002f, -0.003f, 0.1f, SwellState::falling, {}};
    padTick();
    EXPECT_EQ(l.swell, 0.0f);
    EXPECT_EQ(l.state, SwellState::start);
    padTick();
    EXPECT_EQ(l.swell, -0.003f);
    EXPECT_EQ(l.swellStep, 0.004f);
    EXPECT_EQ(l.state, SwellState::rising);
}

// With a decay of 0 the falling layer's corner is 0 at its first falling tick, and its filter
// holds the low output it had.
TEST(Pad, ZeroCutoffDecayFreezesTheFallingFilter) {
    resetSynth();
    PadLayer& l = pad.layers[2];
    l = {0.9f, -0.003f, 0.1f, SwellState::falling, {123.0f, 4.0f}};
    padTick();
    EXPECT_EQ(l.cutoff, 0.0f);
    for (int i = 0; i < 500; ++i) {
        renderer.noiseValue = nextNoise(renderer.noiseValue);
        padStep();
    }
    EXPECT_EQ(l.filter.low, 123.0f);
    EXPECT_EQ(l.filter.band, 4.0f);
}

// Chord voice with its control clock and riff out of the way.
void quietChord() {
    resetSynth();
    chord.chordCountdown = 1 << 30;
    chord.flangerLength = 40;
    chord.chordCutoff = 0.07f;
    chord.chordDamping = 0.3f;
    chord.chordDrive = 100;
}

TEST(Chord, StringsStandStillAtPitchZeroAndRoundPositions) {
    const struct {
        float position;
        int cell;
    } cases[] = {{0, 0}, {439.5f, 440}, {438.5f, 438}, {439.4f, 439}};
    for (const auto& c : cases) {
        quietChord();
        for (PluckString& s : chord.strings) {
            s.position = c.position;
            s.line[c.cell] = 1.0f;
            s.lastValue = 0.0f;
        }
        chordStep();
        for (const PluckString& s : chord.strings) {
            EXPECT_EQ(s.position, c.position);
            EXPECT_EQ(s.lastValue, 0.5f) << c.position;
            EXPECT_EQ(s.line[c.cell], 0.5f) << c.position;
        }
    }
}

// The hold counter runs down in float steps of 0.001 from the riff's hold value.
TEST(Chord, PluckHoldLengths) {
    const struct {
        float hold;
        int samples;
    } cases[] = {{1, 501}, {2, 1500}, {7, 6501}, {300, 298350}};  // 300: the held chord of the script
    for (const auto& c : cases) {
        quietChord();
        chord.strumHold = c.hold;
        int excite = 0, hold = 0;
        for (int i = 0; i < 400000 && !(hold > 0 && chord.pluckState == PluckState::wait); ++i) {
            chordStep();
            excite += chord.pluckState == PluckState::excite;
            hold += chord.pluckState == PluckState::hold;
        }
        EXPECT_EQ(excite, 440) << c.hold;  // one sample per cell, 0 to 439
        EXPECT_EQ(hold, c.samples) << c.hold;
        EXPECT_EQ(chord.strumHold, 0.0f);
        EXPECT_EQ(chord.pluckState, PluckState::wait);
    }
}

TEST(Chord, PluckFillsTheLinesAndGainFallsToItsFloor) {
    quietChord();
    renderer.noiseValue = 24576;
    chord.strumHold = 1;
    const float index = chord.flanger.index;
    chordStep();  // wait: the pluck starts, the comb takes one extra step
    EXPECT_EQ(chord.pluckState, PluckState::excite);
    EXPECT_EQ(chord.pluckGain, 1.0f);
    EXPECT_EQ(chord.flanger.index, index + 2);
    chordStep();  // first excite sample: cell 0 of every line gets noise / 32768 - 0.5
    for (const PluckString& s : chord.strings) EXPECT_EQ(s.line[0], 0.25f);
    EXPECT_EQ(chord.exciteIndex, 1.0f);

    for (int i = 0; i < 5000; ++i) chordStep();
    EXPECT_EQ(chord.pluckState, PluckState::wait);
    EXPECT_EQ(chord.pluckGain, 0.1f);
}

// With feedback above 1 the loop through the clipper sustains itself, bounded by the clipper.
TEST(Chord, FeedbackAboveOneSustainsWithinTheClipper) {
    quietChord();
    chord.flangerFeedback = 0.7f;
    chord.chordFeedback = 1.6f;
    chord.chordPitch = 0.0031426f;
    chord.strumHold = 2;
    float late = 0;
    for (int i = 0; i < 100000; ++i) {
        renderer.noiseValue = nextNoise(renderer.noiseValue);
        chordStep();
        ASSERT_LE(std::fabs(chord.lastClipped), 1.0f);
        ASSERT_LE(std::fabs(chord.chordOutput), 1.0f);
        if (i > 90000) late = std::fmax(late, std::fabs(chord.lastClipped));
    }
    EXPECT_EQ(chord.pluckGain, 0.1f);
    EXPECT_GT(late, 0.5f);
}

TEST(Chord, RiffRowsSetPitchAndHold) {
    resetSynth();
    chord.chordTempo = 901;  // one row per control tick
    const float pitch[16] = {0.0031426f, 0.0031426f, 0.0031426f, 0.0033294f, 0.0033294f, 0.0031426f,
                             0.0037372f, 0.0031426f, 0.0031426f, 0.0041948f, 0.0031426f, 0.0031426f,
                             0.0044443f, 0.0041948f, 0.0037372f, 0.0037372f};
    for (int row = 0; row < 16; ++row) {
        chord.chordCountdown = 1;
        chord.flangerLength = 40;
        chordStep();
        EXPECT_EQ(chord.chordPitch, pitch[row]) << row;
        EXPECT_EQ(chord.chordRow, static_cast<float>((row + 1) % 16));
    }
}

TEST(Bass, PitchZeroAndZeroAttackAreStill) {
    resetSynth();
    bass.sawPhase = 0.3f;
    bass.bassNoteOn = 1;
    bass.bassDamping = 0.5f;
    for (int i = 0; i < 10 * 735; ++i) bassStep();
    EXPECT_EQ(bass.sawPhase, 0.3f);
    EXPECT_EQ(bass.bassEnvelope, 0.0f);
    EXPECT_EQ(bass.bassFilter1.low, 0.0f);
    EXPECT_EQ(bass.bassFilter2.low, 0.0f);
    EXPECT_EQ(bass.bassOutput, 0.0f);
}

// The automation's stage after the control tick at a given bassClock count; a stage change takes
// effect at the next control tick.
TEST(Bass, AutomationStagesFollowTheClock) {
    resetSynth();
    const struct {
        float clock;
        AutomationState state;
    } cases[] = {{1, AutomationState::setup},     {2, AutomationState::steady},  {720, AutomationState::steady},
                 {721, AutomationState::close},   {1440, AutomationState::close}, {1441, AutomationState::reopen},
                 {2160, AutomationState::reopen}, {2161, AutomationState::modulate}, {9000, AutomationState::modulate}};
    int next = 0;
    for (float clock = 1; clock <= 9000; ++clock) {
        bass.bassClock = clock;
        bass.bassCountdown = 1;
        bassStep();
        if (clock == 2) {
            EXPECT_EQ(bass.attackStep, 0.9f);
            EXPECT_EQ(bass.decayFactor, 0.9f);
            EXPECT_EQ(bass.bassCutoff, 0.4f);
            EXPECT_EQ(bass.bassDamping, 0.7f);
            EXPECT_EQ(bass.fadeGain, 0.0f);
        }
        if (clock == 1441) {
            EXPECT_GT(bass.fadeGain, 1.0f);  // 0.002 per tick while at most 1
            EXPECT_LT(bass.fadeGain, 1.003f);
            EXPECT_NEAR(bass.bassDamping, 0.22f, 0.0011f);
        }
        if (clock >= 2162) {
            ASSERT_GE(bass.bassCutoff, 0.0164f);
            ASSERT_LE(bass.bassCutoff, 0.701f);
            ASSERT_GE(bass.bassDamping, 0.11f);
            ASSERT_LE(bass.bassDamping, 0.33f);
        }
        if (next < 9 && clock == cases[next].clock) {
            EXPECT_EQ(bass.automationState, cases[next].state) << clock;
            ++next;
        }
    }
}

// Every row restarts the envelope; with a step of 0.9 it peaks at 1.8, and the clipped output
// never leaves -1..1.
TEST(Bass, EnvelopePeaksAt18AndOutputStaysClipped) {
    resetSynth();
    pattern.tempo = 160;
    bass.bassClock = 1;
    float peak = 0, low = 0, high = 0;
    for (int tick = 0; tick < 600; ++tick) {
        advanceRowClock();
        bass.bassFullRow = 1;  // every row at full level
        for (int i = 0; i < 735; ++i) {
            bassStep();
            peak = std::fmax(peak, bass.bassEnvelope);
            low = std::fmin(low, bass.bassOutput);
            high = std::fmax(high, bass.bassOutput);
        }
        bass.bassClock = 2;  // stay steady
    }
    EXPECT_EQ(peak, 1.8f);
    EXPECT_GE(low, -1.0f);
    EXPECT_LE(high, 1.0f);
    EXPECT_EQ(low, -1.0f);
}

// One sample of 1 then silence: each comb passes its input at once, each all-pass minus its gain.
TEST(Reverb, ImpulseResponse) {
    resetSynth();
    precomputeInstruments();
    bass.bassOutput = 1;
    reverbStep();
    EXPECT_NEAR(reverb.reverbOutput, 3175.4, 0.05);
    bass.bassOutput = 0;
    int firstEcho = 0;
    for (int i = 1; i < 300 && !firstEcho; ++i) {
        reverbStep();
        if (reverb.reverbOutput != 0) firstEcho = i;
    }
    EXPECT_EQ(firstEcho, 74);

    // Before the gains are computed the all-passes are plain delays: nothing at once, then the
    // four combs' sum after 220 + 74 samples.
    resetSynth();
    bass.bassOutput = 1;
    reverbStep();
    EXPECT_EQ(reverb.reverbOutput, 0.0f);
    bass.bassOutput = 0;
    for (int i = 1; i < 294; ++i) {
        reverbStep();
        ASSERT_EQ(reverb.reverbOutput, 0.0f) << i;
    }
    reverbStep();
    EXPECT_EQ(reverb.reverbOutput, 3200.0f);
}

TEST(Reverb, SilenceStaysExactlyZeroAndDecays) {
    resetSynth();
    precomputeInstruments();
    for (int i = 0; i < 100000; ++i) {
        reverbStep();
        ASSERT_EQ(reverb.reverbOutput, 0.0f);
    }
    // The comb echoes fall by about 60 dB in 6 s.
    bass.bassOutput = 1;
    reverbStep();
    bass.bassOutput = 0;
    double early = 0, late = 0;
    for (int i = 1; i < 7 * 44100; ++i) {
        reverbStep();
        const double v = std::fabs(reverb.reverbOutput);
        if (i > 4000 && i < 8000) early = std::fmax(early, v);
        if (i > 6 * 44100) late = std::fmax(late, v);
    }
    EXPECT_LT(late, early / 300);
    EXPECT_GT(late, early / 10000);
}

}  // namespace
