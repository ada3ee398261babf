// --wav FILE: what the card plays in the offline clock, as a 16-bit mono 44,100 Hz WAV file.
#pragma once

#include <cstdint>
#include <string>

#include "host/options.h"

namespace host::wav {

// Creates the file and hooks it to the offline clock's sound (next to any sink already there).
// False with a one-line reason when the file cannot be created.
bool open(const std::string& path, std::string& error);
// Completes the file (an exit step). Returns false when a write failed on the way.
bool finish();

// The sound path alone, for a run whose only output is the WAV: the show's card start-up, a loop
// that lets each frame's share of sound play and reads the timeline as the frame loop does, the
// card's exit steps. No picture is drawn; the card plays exactly what it plays in the whole show,
// because nothing the pictures do reaches the synthesizer or the card. cardMessage is printed, as
// the show would, when the card cannot be found or started.
[[noreturn]] void runSoundOnly(const char* cardMessage);
// Whether a run of these options has the WAV as its only output and a picture start-up that
// cannot fail, so that runSoundOnly gives the same file as the whole show. Asked once the
// machine is built, when every output has installed its sinks.
bool soundOnly(const Options& options);

}  // namespace host::wav
