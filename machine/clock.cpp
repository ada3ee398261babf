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
#include "machine/snapshot.h"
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
        std::atomic<bool> held{false};  // a seek runs ahead: the audio device plays silence
        std::atomic<uint64_t> samples{0};
        std::atomic<uint64_t> heldPeriods{0};  // silent periods the audio device played while held
        Shared() = default;
        Shared(const Shared& other) { *this = other; }
        Shared& operator=(const Shared& other) {
            mode.store(other.mode.load());
            card.store(other.card.load());
            paused.store(other.paused.load());
            held.store(other.held.load());
            samples.store(other.samples.load());
            heldPeriods.store(other.heldPeriods.load());
            return *this;
        }
    } shared;
    struct Seek {
        bool requested = false;
        double request = 0.0;
        bool active = false;  // running ahead to target
        double target = 0.0;
        Steady::time_point begun{};
        uint64_t heldAt = 0;
        uint64_t served = 0;
        double lastMs = 0.0;
        double longestMs = 0.0;
    } seek;
    double frameBegins = 0.0;  // the show time of the frame being handled
    uint64_t frameSamples = 0;  // and the samples played when it began
    bool shareTaken = false;    // its share of samples counted out by the offline clock
    double shownBegins = 0.0;  // and of the frame on screen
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

bool runningAheadToStart() {
    const Mode m = state.shared.mode.load();
    return (m == Mode::aheadThenLive || m == Mode::aheadThenPaced) && !state.reachedStart;
}

bool runningAhead() { return runningAheadToStart() || state.seek.active; }

void pressEscAtEnd() {
    if (state.escPressed || state.settings.end < 0.0) return;
    if (showTime() + timeSlack >= state.settings.end) {
        keyboard::pressEsc();
        state.escPressed = true;
    }
}

void offlineFrame() {
    const double begins = showTime();
    // After a seek every frame is shown, before the start time too.
    const bool shown = begins + timeSlack >= state.settings.start || state.seek.served > 0;
    if (shown) state.shownBegins = begins;
    const auto& list = outputs();
    if (shown && !list.empty()) {
        Frame frame;
        frame.number = state.frames;
        frame.seconds = begins;
        for (Output* out : list) out->frame(frame);
    }
    const int count = nextFrameSamples();
    state.shareTaken = true;
    state.share.assign(static_cast<size_t>(count), 0);
    if (state.shared.card.load()) playCard(state.share.data(), count);
    if (shown)
        for (Output* out : list) out->sound(state.share.data(), count);
}

void present() {
    state.shownBegins = state.frameBegins;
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
    bool esc = false;
    while (state.shared.paused.load() && !state.seek.requested) {
        esc = keyboard::escPending();
        if (esc) break;
        present();
        events();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A seek asked for while paused is served paused; Esc ends the pause so the loop sees it.
    if (esc) state.shared.paused.store(false);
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

int peekFrameSamples() {
    const int fps = state.settings.fps > 0 ? state.settings.fps : 60;
    return static_cast<int>((state.sampleRemainder + sampleRate) / static_cast<uint32_t>(fps));
}

// The frame just drawn is the one on screen at the target when the next one would begin after it.
bool seekReached() {
    const double begins = showTime();
    const double next = state.shared.card.load() ? begins + double(peekFrameSamples()) / sampleRate
                                                 : begins + 1.0 / std::max(1, state.settings.fps);
    return next > state.seek.target + timeSlack;
}

// A frame on the way to a seek's target: unseen, its share of sound played offline, no outputs.
void runAheadFrame() {
    const int count = nextFrameSamples();
    state.shareTaken = true;
    state.share.assign(static_cast<size_t>(count), 0);
    if (state.shared.card.load()) playCard(state.share.data(), count);
    if (state.frames % 16 == 0) events();
}

void hold(bool on) {
    cpu::DeviceLock lock;
    state.shared.held.store(on);
}

void finishSeek() {
    state.seek.active = false;
    // The realtime device goes into the hold through a ramp down to silence: a seek done between
    // two of its periods would jump without one. Waits a period at most (none without a device).
    if (state.shared.mode.load() == Mode::realtime && !state.shared.paused.load()) {
        const auto waited = Steady::now();
        while (state.shared.heldPeriods.load() == state.seek.heldAt &&
               Steady::now() - waited < std::chrono::milliseconds(30))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    hold(false);
    state.paceStart = Steady::now() - framePeriods(double(state.frames + 1));
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - state.seek.begun).count();
    state.seek.lastMs = ms;
    state.seek.longestMs = std::max(state.seek.longestMs, ms);
    ++state.seek.served;
}

// A pending request: true when the state went back to an earlier frame (handle it again), false
// when the show runs ahead from here or nothing was to be done.
bool serveRequest() {
    if (!state.seek.requested) return false;
    state.seek.requested = false;
    const double target = std::max(0.0, state.seek.request);
    if (!state.seek.active) {
        state.seek.begun = Steady::now();
        state.seek.heldAt = state.shared.heldPeriods.load();
    }
    hold(true);
    const double now = showTime();  // where the next frame begins if nothing is restored
    const bool fromHere = now <= target + timeSlack;
    machine::snapshot::Handle best = machine::snapshot::latestAtOrBefore(target, !fromHere);
    if (fromHere && (!best || machine::snapshot::seconds(*best) <= now)) best = nullptr;
    if (!fromHere && !best) {
        // Nothing to go back to: the show stays where it is.
        if (!state.seek.active) hold(false);
        return false;
    }
    state.seek.active = true;
    state.seek.target = target;
    if (!best) {
        // On from here: the frame on screen gets the rest of its share first, which a paused
        // realtime frame has not played, so that the next frame begins where it should.
        const uint64_t played = state.shared.samples.load() - state.frameSamples;
        const int share = state.shareTaken ? 0 : nextFrameSamples();
        if (state.shared.card.load() && played < uint64_t(share)) {
            state.share.assign(static_cast<size_t>(share) - played, 0);
            playCard(state.share.data(), static_cast<int>(state.share.size()));
        }
        return false;
    }
    machine::snapshot::restoreStored(best);
    return true;
}

}  // namespace

void requestSeek(double seconds) {
    state.seek.requested = true;
    state.seek.request = std::max(0.0, seconds);
}

void requestStep(int frames) {
    if (frames > 0) {
        requestSeek(state.shownBegins + double(peekFrameSamples()) / sampleRate);
    } else if (frames < 0) {
        // The frame on screen just before this one began.
        requestSeek(state.shownBegins - 1e-6);
    }
}

double seekBase() {
    if (state.seek.requested) return state.seek.request;
    if (state.seek.active) return state.seek.target;
    return state.shownBegins;
}

double aheadTarget() {
    if (state.seek.active) return state.seek.target;
    if (runningAheadToStart()) return state.settings.start;
    return -1.0;
}

double shownTime() { return state.shownBegins; }

SeekFigures seekFigures() { return SeekFigures{state.seek.served, state.seek.lastMs, state.seek.longestMs}; }

void heldPeriod() { state.shared.heldPeriods.fetch_add(1); }

bool cardLive() {
    return state.shared.mode.load() == Mode::realtime && !state.shared.paused.load() && !state.shared.held.load();
}

Position position() {
    return Position{state.shared.samples.load(), state.sampleBase, state.frames, state.sampleRemainder};
}

void setPosition(const Position& p) {
    state.shared.samples.store(p.samples);
    state.sampleBase = p.sampleBase;
    state.frames = p.frames;
    state.sampleRemainder = p.sampleRemainder;
}

namespace {

// The frame displayFrame handles now: where it begins, and its share of samples still to come.
void beginFrame() {
    state.frameBegins = showTime();
    state.frameSamples = state.shared.samples.load();
    state.shareTaken = false;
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
    if (state.shared.mode.load() == Mode::realtime && state.frames == 0 && !state.seek.active) {
        state.sampleBase = state.shared.samples.load();
        if (state.settings.fps <= 0) state.paceStart = Steady::now();
    }
    beginFrame();
    machine::snapshot::atFrame();
    for (;;) {
        if (state.seek.active && !seekReached()) {
            runAheadFrame();
        } else {
            if (state.seek.active) finishSeek();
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
                    // With --vsync the retrace paces the frames; otherwise the clock does, at --fps.
                    showFrame(!state.settings.vsync);
                    break;
            }
        }
        // A seek that went back: the restored frame is handled as if it had just been drawn.
        if (!serveRequest()) break;
        beginFrame();
    }
    ++state.frames;
    const double now = showTime();
    for (machine::Output* out : machine::outputs()) out->advanced(state.frames, now);
    pressEscAtEnd();
}

}  // namespace platform
