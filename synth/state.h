// The synthesizer's static records and its internal routines. Each record's member initializers
// are its load-time values, so `record = {}` gives the state the program starts with.
// Everything here belongs to the audio context, except the drum tables and reverb gains, which
// precomputeInstruments fills in the foreground and publishes through instrumentsReady.
#pragma once

#include <atomic>
#include <cstdint>

#include "synth/blocks.h"

namespace synth {

// --- Sample renderer ---

inline constexpr int32_t samplesPerTick = 735;

struct RendererState {
    float noiseValue = 34623.0f;  // the first value drawn from it is 17,464
    int32_t tickCountdown = 1;    // so the very first call ticks
    float activeVoice = 0.0f;     // chosen by the script
    int32_t latchedVoice = 0;     // the routine actually run, latched at each tick
    float outputSample = 0.0f;
};
extern RendererState renderer;

// The terms of the last sample's mix as it adds them (each rounded to float; the mix itself adds
// them in double), and the sum before the offset and the clip. Written only: nothing reads it
// back into the sound; it is there for rendering the voices one by one.
struct MixTap {
    float chord = 0.0f, drums = 0.0f, pad = 0.0f, bass = 0.0f, reverb = 0.0f;
    float mix = 0.0f;
};
extern MixTap mixTap;

// The mix limited to 0..65535.
inline float clipOutput(float outputSample) {
    if (outputSample > 65535.0f) return 65535.0f;
    if (outputSample < 0.0f) return 0.0f;
    return outputSample;
}

// Clip, round to nearest (ties to even), and repeat the value in the high half.
inline uint32_t convertOutput(float outputSample) {
    // Ties go to even, as the FPU's default rounding does: 32,768.5 gives 32,768.
    const auto v = static_cast<uint32_t>(roundToEven(clipOutput(outputSample)));
    return v + 65536u * v;
}

// --- Sequencer script ---

inline constexpr float beatStep = 0.09f;
inline constexpr int lastStep = 28;

struct SequencerState {
    int32_t currentStep = 0;  // the step the next tick runs
    float stepTicks = 0.0f;
    float beatPhase = 0.0f;
    float beatCount = 0.0f;
    float brightnessPhase = 4.7f;
    float flangerPhase = 0.0f;
};
extern SequencerState sequencer;

void sequencerTick();
// True when this call made a beat (one text character more).
bool countBeat();

// --- Pattern player ---

struct PatternState {
    float tempo = 0.0f;
    float rowPhase = 0.0f;
    float row = 0.0f;
    float songPosition = 0.0f;
};
extern PatternState pattern;

void advanceRowClock();

// --- Drum kit ---

inline constexpr int drumLength = 8000;  // entry 8000 is the silent idle entry

struct DrumState {
    float kickPosition = 8000.0f;
    float snarePosition = 8000.0f;
    float hatPosition = 8000.0f;
    float drumVolume = 0.0f;
};
extern DrumState drums;

struct DrumTables {
    float kickTable[drumLength + 1] = {};
    float snareTable[drumLength + 1] = {};
    float hatTable[drumLength + 1] = {};
};
extern DrumTables drumTables;

// Set (release) when the tables and gains are complete; until then the renderer reads silence
// and zero gains, which is what the still unfilled records hold.
extern std::atomic<bool> instrumentsReady;

void advanceDrums();
// (kick + snare) + hi-hat at the current positions.
float drumMix();

// --- Noise pad voice ---

enum class SwellState : uint8_t { start, rising, falling };

struct PadLayer {
    float swell = 0.0f;
    float swellStep = 0.0f;
    float cutoff = 0.0f;
    SwellState state = SwellState::start;
    StateVariableFilter filter;
};

struct PadState {
    int32_t padCountdown = 1;
    float padRate = 0.003f;
    float padCutoffDecay = 0.0f;
    float padLevel = 0.0f;
    // Staggered by a quarter cycle.
    PadLayer layers[4] = {{0.0f, 0.0f, 0.0f, SwellState::start, {}},
                          {0.25f, 0.0f, 0.0f, SwellState::start, {}},
                          {0.5f, 0.0f, 0.0f, SwellState::start, {}},
                          {0.75f, 0.0f, 0.0f, SwellState::start, {}}};
};
extern PadState pad;

void padStep();
// ((layer 0 + layer 1) + layer 2) + layer 3, each swell x low.
float padMix();

// --- Plucked chord voice ---

enum class PluckState : uint8_t { wait, excite, hold };

struct PluckString {
    float line[441] = {};  // 440 cells and one more for positions that round up to 440
    float position = 0.0f;
    float lastValue = 0.0f;
};

struct ChordState {
    float chordTempo = 130.0f;
    float chordCutoff = 0.0f;
    float chordDamping = 0.0f;
    float chordDrive = 0.0f;
    float chordFeedback = 0.0f;
    float flangerLength = 0.0f;
    float flangerFeedback = 0.0f;
    float chordLevel = 10000.0f;

    int32_t chordCountdown = 1;
    float chordRowPhase = 0.0f;
    float chordRow = 0.0f;
    float chordPitch = 0.0f;
    float strumHold = 0.0f;
    float pluckGain = 0.0f;
    PluckState pluckState = PluckState::wait;
    float exciteIndex = 0.0f;
    PluckString strings[3];
    StateVariableFilter chordFilter;
    float lastClipped = 0.0f;
    DampedComb<100> flanger;
    float chordOutput = 0.0f;
};
extern ChordState chord;

void chordStep();

// --- Bass voice ---

enum class EnvelopeState : uint8_t { attack, decay };
enum class AutomationState : uint8_t { idle, setup, steady, close, reopen, modulate };

struct BassState {
    // Written by the pattern player and the script.
    float bassPitch = 0.0f;
    float bassFullRow = 0.0f;
    float bassNoteOn = 0.0f;
    float bassClock = 0.0f;
    float sweepClock = 0.0f;

    int32_t bassCountdown = 1;
    float sawPhase = 0.0f;
    StateVariableFilter bassFilter1;
    StateVariableFilter bassFilter2;
    float bassCutoff = 0.0f;
    float bassDamping = 0.0f;
    float bassEnvelope = 0.0f;
    float attackStep = 0.0f;
    float decayFactor = 0.0f;
    EnvelopeState envelopeState = EnvelopeState::attack;
    float fadeGain = 0.0f;
    AutomationState automationState = AutomationState::idle;
    float cutoffPhase = 0.0f;
    float attackPhase = 0.0f;
    float decayPhase = 0.0f;
    float bassOutput = 0.0f;
};
extern BassState bass;

void bassStep();

// --- Reverb ---

template <int Cells>
struct DelayLine {
    float cells[Cells] = {};
    float index = 0.0f;
};

struct ReverbState {
    // Written once by precomputeInstruments; read only once instrumentsReady is set.
    float combGain[4] = {};
    float allpassGain[2] = {};

    DelayLine<1308> comb1;
    DelayLine<1635> comb2;
    DelayLine<1811> comb3;
    DelayLine<1926> comb4;
    DelayLine<220> allpass1;
    DelayLine<74> allpass2;
    float reverbOutput = 0.0f;
};
extern ReverbState reverb;

void computeReverbGains();
void reverbStep();

}  // namespace synth
