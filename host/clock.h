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
// Frames before the start time are not sent; without a card the frame's share is silence.
using SoundSink = void (*)(const int16_t* samples, int frames);
void setSoundSink(SoundSink sink);
SoundSink soundSink();

// Where the offline clock sends every frame it shows from the start time on (PNG frames, video
// encoder): the frame number (seconds x fps) and its show time in seconds.
using FrameSink = void (*)(uint64_t frame, double seconds);
void setFrameSink(FrameSink sink);
FrameSink frameSink();

// Told after every frame either clock displays, before the start time too (progress line, window
// title): the number of frames displayed so far and the show time reached.
void setFrameObserver(FrameSink observer);

constexpr int sampleRate = 44100;

struct Settings {
    int fps = 60;         // 0: as fast as possible (realtime only)
    double start = 0.0;   // offline outputs begin here
    double end = -1.0;    // the host presses Esc at this show time; negative: never
    bool vsync = false;
};
void configure(const Settings& settings);

// Plays frames from the installed card and counts them into the show time. The realtime audio
// callback and the offline clock both play the card through here.
void playCard(int16_t* out, int frames);

// Output samples the card has played (the show's sample clock) and frames displayed so far.
uint64_t samplesPlayed();
uint64_t framesDisplayed();
// The show time reached, from the first frame on: played samples when a card plays, displayed
// frames / fps otherwise.
double showTime();

// The offline clock's share of samples for the next frame (735 at 60 fps; other rates accumulate
// so that fps frames carry exactly 44,100 samples).
int nextFrameSamples();

// Pause (Space in the window): the realtime card stops stepping (the audio callback plays
// silence) and displayFrame waits, showing the last frame, until the pause ends or Esc comes.
void setPaused(bool paused);
bool paused();
// Space: pauses or resumes; ignored while the clock runs ahead to the start time.
void togglePause();

// The window with a start time: the show runs offline, unseen, up to the start; then goLive is
// called once to start the realtime sound. True: the clock turns realtime. False (no sound
// device): the frames are shown and paced from here on while the card keeps playing offline.
void setGoLive(bool (*goLive)());
// Whether the clock is still running ahead to the start time.
bool seeking();
double startTime();

// Back to the load state: realtime, no card, no sinks, 60 fps (tests).
void reset();

}  // namespace host::clock
