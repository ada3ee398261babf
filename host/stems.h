// --stems DIR: the soundtrack voice by voice, as 32-bit float mono 44,100 Hz WAV files (full scale
// is the card's full scale): pad, chord, bass, drums, the reverb's return, and the mix before it
// is clipped, which the five add up to within float rounding. Any --start/--end window.
#pragma once

#include <string>

namespace host::stems {

// The files, in the order written.
constexpr const char* names[] = {"pad", "chord", "bass", "drums", "reverb", "mix"};

// Renders the window [start, end) (end < 0: to the show's end) into DIR/NAME.wav. 0 when all
// were written; 1 after one line saying why not, with none of them left behind.
int writeStems(const std::string& directory, double start, double end);

}  // namespace host::stems
