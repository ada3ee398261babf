// The sound hardware of the virtual PC wired to the running clock. Realtime: the host's audio
// device pulls periods through fillPeriod, so the card's interrupts and the whole synthesizer run
// on the audio thread. Offline: the clock plays the card at every displayed frame and the
// processor's idle is a clock point.
#pragma once

#include <cstdint>

namespace machine::sound {

constexpr int noCard = -1;

// The 8259 and 8237 pairs, in their start state (the DOS exit puts the vectors and masks back).
void installControllers();

// The card at its jumpered base (noCard: none) for the clock's mode; offline, the processor's
// idle becomes a clock point.
void installCard(int base);

// A run-ahead going live: the card, played by the offline clock so far, is played by the audio
// device from here on; the clock is realtime when it returns, so the device's next period plays
// the card. False without a card.
bool goRealtime();

// The card off the clock (after the audio device has stopped pulling).
void removeCard();

// One period of the audio device: the card played under the interrupt lock while the clock says
// it is live (realtime, not paused, not held by a seek), else silence; a short ramp joins the two.
void fillPeriod(int16_t* out, int frames);

// Realtime figures: periods played, late periods (a callback that ran longer than its period
// lasts: the device then runs dry), the longest callback and the longest wait for the interrupt
// lock in microseconds.
struct Figures {
    uint64_t periods = 0;
    uint64_t latePeriods = 0;
    uint64_t longestMicros = 0;
    uint64_t longestLockWaitMicros = 0;
};
Figures figures();

// Zeroed figures.
void reset();

}  // namespace machine::sound
