// The clocks that run the show. Realtime: the host's audio thread steps the card and delivers its
// interrupts while the frame loop runs on the main thread. Offline: one thread; displayFrame and
// idle are the clock points, and each displayed frame lets the card play 44,100 / fps frames.
#pragma once

#include <cstdint>

namespace machine::clock {

enum class Mode {
    realtime,        // the audio device plays the card; the frames are shown and paced
    offline,         // no wall clock: every frame lets its share of samples play
    aheadThenLive,   // offline and unseen up to the start time, then realtime
    aheadThenPaced,  // offline and unseen up to the start time, then shown and paced on the wall
                     // clock while the card keeps playing offline (no sound device)
};

void setMode(Mode mode);
Mode mode();
// Whether the card is played by the frames (everything but realtime).
bool offline();

// The sound card's output: plays `frames` output frames into out (signed 16-bit mono), delivering
// interrupts at the clock points in between. Installed with the card; nullptr means no card.
using PlayFrames = void (*)(int16_t* out, int frames);
void setCardOutput(PlayFrames play);
PlayFrames cardOutput();

// The interactive side of a run (a window): shows the card's display, answers its events, and
// starts the sound device when a run-ahead reaches its start. Any of them may be missing.
struct Viewer {
    void (*present)() = nullptr;
    void (*events)() = nullptr;
    // True when the device now plays the card (the clock turns realtime).
    bool (*startSound)() = nullptr;
};
void setViewer(const Viewer& viewer);

constexpr int sampleRate = 44100;

struct Settings {
    int fps = 60;         // 0: as fast as possible (realtime only)
    double start = 0.0;   // offline outputs begin here
    double end = -1.0;    // the host presses Esc at this show time; negative: never
    bool vsync = false;
};
void configure(const Settings& settings);
const Settings& settings();

// Plays frames from the installed card and counts them into the show time. The realtime audio
// callback (when cardLive()) and the offline clock both play the card through here.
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
// silence) and displayFrame waits, showing the last frame, until the pause ends, Esc comes or a
// seek is asked for (which it serves, staying paused).
void setPaused(bool paused);
bool paused();
// Space: pauses or resumes; ignored while the clock runs ahead to the start time.
void togglePause();

// Whether the clock is running ahead, to the start time or for a seek.
bool seeking();
double startTime();

// Seeking (the window's keys), served at the next frame boundary: the show goes to the frame on
// screen at `seconds` (below 0: 0), from the stored snapshot latest at or before it, or from where
// it is when that is nearer, running ahead unseen from there; the realtime card is held
// meanwhile. A request replaces one not yet served, and a seek that is still running ahead.
void requestSeek(double seconds);
// One frame forward (1) or back (-1); a pause stays on the frame it reaches.
void requestStep(int frames);
// Where the pending or running seek goes, else the time of the frame on screen: keys held down
// add up from here.
double seekBase();
// The moment a run-ahead goes to (the start time, or a seek's target); negative when none.
double aheadTarget();
// The show time of the frame on screen.
double shownTime();
// Seeks served and how long the last and the longest took, to the frame they reached.
struct SeekFigures {
    uint64_t seeks = 0;
    double lastMs = 0.0;
    double longestMs = 0.0;
};
SeekFigures seekFigures();

// Whether the realtime card plays: the clock is realtime, not paused and not held by a seek.
// The audio device asks with the interrupt lock held.
bool cardLive();
// The audio device played a period of silence while the card was held.
void heldPeriod();

// The counts a snapshot keeps: samples played, the realtime start, frames displayed and the
// share remainder.
struct Position {
    uint64_t samples = 0;
    uint64_t sampleBase = 0;
    uint64_t frames = 0;
    uint32_t sampleRemainder = 0;
};
Position position();
void setPosition(const Position& position);

// Back to the load state: realtime, no card, no viewer, 60 fps.
void reset();

}  // namespace machine::clock
