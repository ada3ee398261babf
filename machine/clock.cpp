#include "machine/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/output.h"
#include "platform/platform.h"

namespace machine::clock {

namespace {

using Steady = std::chrono::steady_clock;

struct ClockRecord {
    // Read by the audio thread.
    struct Shared {
        std::atomic<Mode> mode{Mode::realtime};
        std::atomic<PlayFrames> card{nullptr};
        std::atomic<bool> paused{false};
        std::atomic<uint64_t> samples{0};
        Shared() = default;
        Shared(const Shared& other) { *this = other; }
        Shared& operator=(const Shared& other) {
            mode.store(other.mode.load());
            card.store(other.card.load());
            paused.store(other.paused.load());
            samples.store(other.samples.load());
            return *this;
        }
    } shared;
    Settings settings;
    Viewer viewer;
    bool reachedStart = false;  // a run-ahead has passed its start time
    // Realtime, the device plays the card's silence all through the start-up; the show's time
    // begins at its first frame, as it does offline, where start-up takes no time.
    uint64_t sampleBase = 0;
    uint64_t frames = 0;
    uint32_t sampleRemainder = 0;  // of 44,100 x frames / fps
    bool escPressed = false;
    Steady::time_point paceStart{};
    std::vector<int16_t> share;
};

ClockRecord state;

// Frame n begins at n / fps; a tolerance keeps decimal start and end times from missing a frame.
constexpr double timeSlack = 1e-9;

bool runningAhead() {
    const Mode m = state.shared.mode.load();
    return (m == Mode::aheadThenLive || m == Mode::aheadThenPaced) && !state.reachedStart;
}

void pressEscAtEnd() {
    if (state.escPressed || state.settings.end < 0.0) return;
    if (showTime() + timeSlack >= state.settings.end) {
        keyboard::pressEsc();
        state.escPressed = true;
    }
}

void offlineFrame() {
    const double begins = showTime();
    const bool shown = begins + timeSlack >= state.settings.start;
    const auto& list = outputs();
    if (shown && !list.empty()) {
        Frame frame;
        frame.number = state.frames;
        frame.seconds = begins;
        for (Output* out : list) out->frame(frame);
    }
    const int count = nextFrameSamples();
    state.share.assign(static_cast<size_t>(count), 0);
    if (state.shared.card.load()) playCard(state.share.data(), count);
    if (shown)
        for (Output* out : list) out->sound(state.share.data(), count);
}

void present() {
    if (state.viewer.present) state.viewer.present();
}
void events() {
    if (state.viewer.events) state.viewer.events();
}

// Shows the last frame while the show is paused; Esc (or closing the window) ends the pause so
// that the frame loop sees it. The paused time does not count as lag.
void waitWhilePaused() {
    if (!state.shared.paused.load()) return;
    const auto begun = Steady::now();
    while (state.shared.paused.load() && !keyboard::escPending()) {
        present();
        events();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.shared.paused.store(false);
    state.paceStart += Steady::now() - begun;
}

Steady::duration framePeriods(double count) {
    const auto period = std::chrono::duration<double>(1.0 / std::max(1, state.settings.fps));
    return std::chrono::duration_cast<Steady::duration>(period * count);
}

// Sleeps until frame n's moment; a clock that has fallen far behind starts again from now rather
// than racing to catch up.
void pace() {
    if (state.settings.fps <= 0) return;
    const auto now = Steady::now();
    if (state.frames == 0) state.paceStart = now;
    const auto due = state.paceStart + framePeriods(double(state.frames + 1));
    if (now > due + std::chrono::milliseconds(250)) {
        state.paceStart = now - framePeriods(double(state.frames + 1));
        return;
    }
    if (due > now) std::this_thread::sleep_until(due);
}

// The frame goes to the viewer, which answers its events; a pause holds it there.
void showFrame(bool paced) {
    present();
    events();
    waitWhilePaused();
    if (paced) pace();
}

// The run-ahead has reached its start: live with sound when the device opens, else paced.
void reachStart() {
    state.reachedStart = true;
    if (state.shared.mode.load() == Mode::aheadThenLive) {
        const bool live = state.viewer.startSound && state.viewer.startSound();
        state.shared.mode.store(live ? Mode::realtime : Mode::aheadThenPaced);
    }
    state.paceStart = Steady::now() - framePeriods(double(state.frames + 1));
}

}  // namespace

void setMode(Mode mode) { state.shared.mode.store(mode); }
Mode mode() { return state.shared.mode.load(); }
bool offline() { return state.shared.mode.load() != Mode::realtime; }

void setCardOutput(PlayFrames play) { state.shared.card.store(play); }
PlayFrames cardOutput() { return state.shared.card.load(); }
void setViewer(const Viewer& viewer) { state.viewer = viewer; }

void setPaused(bool paused) { state.shared.paused.store(paused); }
void togglePause() {
    // Running ahead to the start time nothing is shown yet that a pause could hold.
    if (!seeking()) state.shared.paused.store(!state.shared.paused.load());
}
bool paused() { return state.shared.paused.load(); }
bool seeking() { return runningAhead(); }
double startTime() { return state.settings.start; }

void configure(const Settings& settings) { state.settings = settings; }
const Settings& settings() { return state.settings; }

void playCard(int16_t* out, int frames) {
    // Paused, the realtime card does not step: the device plays silence and nothing moves.
    if (state.shared.paused.load() && state.shared.mode.load() == Mode::realtime) {
        std::fill(out, out + frames, int16_t{0});
        return;
    }
    if (PlayFrames play = state.shared.card.load()) {
        play(out, frames);
        state.shared.samples.fetch_add(static_cast<uint64_t>(frames));
    }
}

uint64_t samplesPlayed() { return state.shared.samples.load(); }
uint64_t framesDisplayed() { return state.frames; }

double showTime() {
    if (state.shared.card.load()) return double(state.shared.samples.load() - state.sampleBase) / sampleRate;
    if (state.settings.fps > 0) return double(state.frames) / state.settings.fps;
    if (state.frames == 0) return 0.0;
    return std::chrono::duration<double>(Steady::now() - state.paceStart).count();
}

int nextFrameSamples() {
    const int fps = state.settings.fps > 0 ? state.settings.fps : 60;
    state.sampleRemainder += sampleRate;
    const int count = static_cast<int>(state.sampleRemainder / static_cast<uint32_t>(fps));
    state.sampleRemainder %= static_cast<uint32_t>(fps);
    return count;
}

void reset() { state = ClockRecord{}; }

}  // namespace machine::clock

namespace platform {

void displayFrame() {
    using namespace machine::clock;
    switch (state.shared.mode.load()) {
        case Mode::offline:
            offlineFrame();
            break;
        case Mode::aheadThenLive:
        case Mode::aheadThenPaced:
            offlineFrame();
            if (!state.reachedStart) {
                // Running ahead: the window stays responsive (Esc, its title) without showing frames.
                if (state.frames % 16 == 0) events();
                if (showTime() + timeSlack >= state.settings.start) reachStart();
            } else {
                showFrame(true);
            }
            break;
        case Mode::realtime:
            if (state.frames == 0) {
                state.sampleBase = state.shared.samples.load();
                if (state.settings.fps <= 0) state.paceStart = Steady::now();
            }
            // With --vsync the retrace paces the frames; otherwise the clock does, at --fps.
            showFrame(!state.settings.vsync);
            break;
    }
    ++state.frames;
    const double now = showTime();
    for (machine::Output* out : machine::outputs()) out->advanced(state.frames, now);
    pressEscAtEnd();
}

}  // namespace platform
