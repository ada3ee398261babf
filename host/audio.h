// The SDL audio device that plays the virtual card in the realtime clock: mono, signed 16-bit,
// 44,100 Hz in periods of 512 frames. Its callback plays the card, so the card's interrupts and
// the whole synthesizer run on the audio thread.
#pragma once

namespace host::audio {

constexpr int periodFrames = 512;

// Opens the device, paused. False, with a line on standard error giving SDL's reason and what
// still works (consequence), when there is none.
bool open(const char* consequence);
// The device starts pulling periods.
void resume();
// Stops the callback and closes the device (an exit step; safe to call twice). With
// INTRO_SOUND_STATS set, or after late periods, one line of figures on standard error.
void close();

// The viewer's hook for a run-ahead that reaches its start: the device opens and plays the card
// from where the offline clock left it. False without a card or a device.
bool startLive();

// The host's volume after the card (never what the offline outputs get): 0 to 100 per cent in
// steps of 10, and muting on top of it. Changes ramp over one period, so they do not click.
constexpr int volumeStep = 10;
void setVolume(int percent);
int volume();
void setMuted(bool muted);
bool muted();

}  // namespace host::audio
