// The two clocks that run the show. Realtime: the SDL audio thread steps the card and delivers its
// interrupts while the frame loop runs on the main thread. Offline: one thread; displayFrame and
// idle are the clock points, and each displayed frame lets the card play 44,100 / fps frames.
#pragma once

#include <cstdint>

namespace host::clock {

enum class Kind { realtime, offline };

// Set once by main() before the show starts.
void setKind(Kind kind);
Kind kind();

// The sound card's output: plays `frames` output frames into out (signed 16-bit mono), delivering
// interrupts at the clock points in between. Installed with the card; nullptr means no card.
using PlayFrames = void (*)(int16_t* out, int frames);
void setCardOutput(PlayFrames play);
PlayFrames cardOutput();

// Where the offline clock sends what the card plays (WAV file, video encoder); nullptr: nowhere.
using SoundSink = void (*)(const int16_t* samples, int frames);
void setSoundSink(SoundSink sink);

}  // namespace host::clock
