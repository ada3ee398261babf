#include "synth/synth.h"

namespace synth {

uint32_t renderSample() { return 32768u + 65536u * 32768u; }
void precomputeInstruments() {}
void resetSynth() {}

}  // namespace synth
