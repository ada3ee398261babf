// The sound hardware of the virtual PC wired to the running clock. Realtime: SDL audio, mono,
// signed 16-bit, 44,100 Hz in periods of 512 frames; its callback plays the card, so the card's
// interrupts and the whole synthesizer run on the audio thread. Offline: the clock plays the card
// at every displayed frame and the processor's idle is a clock point.
#pragma once

#include <cstdint>

namespace host::sound {

constexpr int periodFrames = 512;
constexpr int noCard = -1;

// The 8259 and 8237 pairs, in their start state (the DOS exit puts the vectors and masks back).
void installControllers();

// The card at its jumpered base (noCard: none) for the clock of host::clock::kind(). In the
// realtime clock a missing audio device leaves the card out (with a note on standard error), so the
// show's probe finds nothing. Also sets the processor's idle hook.
void installCard(int base);

// The window after running ahead to its start time: the card, played by the offline clock so
// far, goes on playing into the audio device from where it is. False without a card or a device.
bool goRealtime();

// Stops the audio callback and takes the card off the clock (an exit step; safe to call twice).
void close();

// Realtime figures: periods played and underruns, a period whose callback ran longer than the
// period lasts (the device then runs dry); the longest callback in microseconds.
uint64_t periods();
uint64_t underruns();
uint64_t longestCallbackMicros();

// The audio callback's work for one period (tests and benches drive it without a device).
void fillPeriod(int16_t* out, int frames);

}  // namespace host::sound
