#include "host/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "host/keyboard.h"
#include "host/vesa.h"
#include "host/window.h"
#include "platform/platform.h"

namespace host::clock {

namespace {

using Steady = std::chrono::steady_clock;

struct ClockRecord {
    std::atomic<Kind> kind{Kind::realtime};  // read by the audio thread after going live
    Settings settings;
    std::atomic<PlayFrames> card{nullptr};
    SoundSink soundSink = nullptr;
    FrameSink frameSink = nullptr;
    FrameSink frameObserver = nullptr;
    std::atomic<bool> paused{false};
    bool (*goLive)() = nullptr;
    bool presentOffline = false;  // a window whose sound device would not open
    std::atomic<uint64_t> samples{0};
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

void pressEscAtEnd() {
    if (state.escPressed || state.settings.end < 0.0) return;
    if (showTime() + timeSlack >= state.settings.end) {
        host::keyboard::pressEsc();
        state.escPressed = true;
    }
}

void offlineFrame() {
    double begins = showTime();
    bool shown = begins + timeSlack >= state.settings.start;
    uint64_t number = state.frames;
    if (shown && state.frameSink) state.frameSink(number, begins);
    int count = nextFrameSamples();
    state.share.assign(static_cast<size_t>(count), 0);
    if (state.card.load()) playCard(state.share.data(), count);
    if (shown && state.soundSink) state.soundSink(state.share.data(), count);
}

// Shows the last frame while the show is paused; Esc (or closing the window) ends the pause so
// that the frame loop sees it. The paused time does not count as lag.
void waitWhilePaused() {
    if (!state.paused.load()) return;
    auto begun = Steady::now();
    while (state.paused.load() && platform::inPort8(host::keyboard::dataPort) != host::keyboard::escMake) {
        host::window::present();
        host::window::pumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.paused.store(false);
    state.paceStart += Steady::now() - begun;
}

// Sleeps until frame n's moment; a clock that has fallen far behind starts again from now rather
// than racing to catch up.
void pace() {
    if (state.settings.fps <= 0) return;
    auto period = std::chrono::duration<double>(1.0 / state.settings.fps);
    auto now = Steady::now();
    if (state.frames == 0) state.paceStart = now;
    auto due = state.paceStart + std::chrono::duration_cast<Steady::duration>(period * double(state.frames + 1));
    if (now > due + std::chrono::milliseconds(250)) {
        state.paceStart = now - std::chrono::duration_cast<Steady::duration>(period * double(state.frames + 1));
        return;
    }
    if (due > now) std::this_thread::sleep_until(due);
}

// The frame goes to the window, which answers its events; a pause holds it there.
void showFrame(bool paced) {
    host::window::present();
    host::window::pumpEvents();
    waitWhilePaused();
    if (paced) pace();
}

}  // namespace

void setKind(Kind kind) { state.kind = kind; }
Kind kind() { return state.kind; }

void setCardOutput(PlayFrames play) { state.card.store(play); }
PlayFrames cardOutput() { return state.card.load(); }

void setSoundSink(SoundSink sink) { state.soundSink = sink; }
SoundSink soundSink() { return state.soundSink; }
void setFrameSink(FrameSink sink) { state.frameSink = sink; }
FrameSink frameSink() { return state.frameSink; }
void setFrameObserver(FrameSink observer) { state.frameObserver = observer; }

void setPaused(bool paused) { state.paused.store(paused); }
void togglePause() {
    // Running ahead to the start time nothing is shown yet that a pause could hold.
    if (!seeking()) state.paused.store(!state.paused.load());
}
bool paused() { return state.paused.load(); }
void setGoLive(bool (*goLive)()) { state.goLive = goLive; }
bool seeking() { return state.goLive != nullptr; }
double startTime() { return state.settings.start; }

void configure(const Settings& settings) { state.settings = settings; }

void playCard(int16_t* out, int frames) {
    // Paused, the realtime card does not step: the device plays silence and nothing moves.
    if (state.paused.load() && state.kind == Kind::realtime) {
        std::fill(out, out + frames, int16_t{0});
        return;
    }
    if (PlayFrames play = state.card.load()) {
        play(out, frames);
        state.samples.fetch_add(static_cast<uint64_t>(frames));
    }
}

uint64_t samplesPlayed() { return state.samples.load(); }
uint64_t framesDisplayed() { return state.frames; }

double showTime() {
    if (state.card.load()) return double(state.samples.load() - state.sampleBase) / sampleRate;
    if (state.settings.fps > 0) return double(state.frames) / state.settings.fps;
    if (state.frames == 0) return 0.0;
    return std::chrono::duration<double>(Steady::now() - state.paceStart).count();
}

int nextFrameSamples() {
    int fps = state.settings.fps > 0 ? state.settings.fps : 60;
    state.sampleRemainder += sampleRate;
    int count = static_cast<int>(state.sampleRemainder / static_cast<uint32_t>(fps));
    state.sampleRemainder %= static_cast<uint32_t>(fps);
    return count;
}

void reset() {
    state.kind = Kind::realtime;
    state.settings = Settings{};
    state.card.store(nullptr);
    state.soundSink = nullptr;
    state.frameSink = nullptr;
    state.frameObserver = nullptr;
    state.paused.store(false);
    state.goLive = nullptr;
    state.presentOffline = false;
    state.samples.store(0);
    state.sampleBase = 0;
    state.frames = 0;
    state.sampleRemainder = 0;
    state.escPressed = false;
    state.paceStart = {};
    state.share.clear();
}

}  // namespace host::clock

namespace platform {

void displayFrame() {
    using namespace host::clock;
    if (state.kind == Kind::offline) {
        offlineFrame();
        if (state.presentOffline) {
            showFrame(true);
        } else if (state.goLive) {
            // Running ahead: the window stays responsive (Esc, its title) without showing frames.
            if (state.frames % 16 == 0) host::window::pumpEvents();
            if (showTime() + timeSlack >= state.settings.start) {
                auto goLive = state.goLive;
                state.goLive = nullptr;
                if (goLive()) state.kind = Kind::realtime;
                else state.presentOffline = true;
                state.paceStart = Steady::now() - std::chrono::duration_cast<Steady::duration>(
                                                      std::chrono::duration<double>(1.0 / std::max(1, state.settings.fps)) *
                                                      double(state.frames + 1));
            }
        }
    } else {
        if (state.frames == 0) {
            state.sampleBase = state.samples.load();
            if (state.settings.fps <= 0) state.paceStart = Steady::now();
        }
        // With --vsync the retrace paces the frames; otherwise the clock does, at --fps.
        showFrame(!state.settings.vsync);
    }
    ++state.frames;
    if (state.frameObserver) state.frameObserver(state.frames, showTime());
    pressEscAtEnd();
}

}  // namespace platform
