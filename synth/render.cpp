/*
 * Produces the output one sample at a time: steps the noise, runs the sequencer on tick samples,
 * runs the one selected voice routine and the drums, then sums the parts and converts the result.
 * Voices share their state through globals, so the order of calls decides which values are a
 * sample old.
 */
#include <cmath>

#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace synth {

RendererState renderer;
MixTap mixTap;

namespace {

void reverbThenBass() {
    reverbStep();
    bassStep();
}

using VoiceRoutine = void (*)();
// Indexed by latchedVoice, so activeVoice must round to 0 to 3.
constexpr VoiceRoutine voiceRoutines[4] = {padStep, chordStep, bassStep, reverbThenBass};

}  // namespace

uint32_t renderSample() {
    RendererState& r = renderer;
    r.noiseValue = nextNoise(r.noiseValue);

    if (--r.tickCountdown == 0) {
        sequencerTick();
        // The latch follows the tick, so a new voice starts on the very sample that selects it.
        r.latchedVoice = roundIndex(r.activeVoice);
        r.tickCountdown = samplesPerTick;
    }

    voiceRoutines[r.latchedVoice]();
    advanceDrums();

    // Frozen voices keep their last output in the mix.
    float a = static_cast<float>(static_cast<double>(chord.chordOutput) * chord.chordLevel);
    mixTap.chord = a;
    const float d = drumMix();
    mixTap.drums = static_cast<float>(static_cast<double>(d) * drums.drumVolume);
    // Adds the unrounded product, not mixTap.drums, which would be rounded once more.
    a = static_cast<float>(a + static_cast<double>(d) * drums.drumVolume);
    const float p = padMix();
    mixTap.pad = static_cast<float>(static_cast<double>(p) * pad.padLevel);
    a = static_cast<float>(a + static_cast<double>(p) * pad.padLevel);
    mixTap.bass = static_cast<float>(static_cast<double>(bass.bassOutput) * 8000.0);
    a = static_cast<float>(a + static_cast<double>(bass.bassOutput) * 8000.0);
    mixTap.reverb = static_cast<float>(reverb.reverbOutput);
    a = static_cast<float>(static_cast<double>(a) + reverb.reverbOutput);
    mixTap.mix = a;
    a = static_cast<float>(a + 32768.0);
    r.outputSample = clipOutput(a);
    return convertOutput(r.outputSample);
}

void resetSynth() {
    // The tables and reverb gains are wiped below, so drums and reverb stay silent until
    // precomputeInstruments runs again. No renderSample call may overlap this reset.
    instrumentsReady.store(false, std::memory_order_release);
    renderer = {};
    mixTap = {};
    sequencer = {};
    pattern = {};
    drums = {};
    drumTables = {};
    pad = {};
    chord = {};
    bass = {};
    reverb = {};
    resetSyncBlock();
}

}  // namespace synth
