// The soundtrack: one mono 44,100 Hz sample per call, and through the sequencer inside it the
// whole timeline of the pictures (synth/sync.h).
#pragma once

#include <cstdint>

namespace synth {

// One output sample, unsigned with an offset of 32,768, in the low 16 bits and repeated in the
// high 16 bits. Runs in the audio context only; calls never overlap. Allocates nothing.
uint32_t renderSample();

// count samples into out, each what the next renderSample call would give, with the same records
// after them. The refills' form: the voices between their control ticks run without the calls.
void renderSamples(uint32_t* out, int count);

// Drum tables, then the reverb gains. Runs once in the foreground while the stream already plays;
// the renderer reads silence and zero gains until it has finished.
void precomputeInstruments();

// Every synthesizer record back to its load-time value, the sync block included (tests, benches).
void resetSynth();

}  // namespace synth
