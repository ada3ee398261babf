/*
 * Plays the virtual card through an SDL audio device and applies the host's volume on the way out.
 * open sets up a paused device, resume sets it going, and from then on SDL calls callback for each
 * period. The volume setters reach that callback through atomics, while the device record is left
 * to the other functions. close takes down what is open and puts the record back to its initial
 * state.
 */
#include "host/audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/message.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/sound.h"

namespace host::audio {

namespace {

struct AudioRecord {
    SDL_AudioDeviceID device = 0;
    bool initialised = false;
    bool exitStepAdded = false;
};

AudioRecord state;

// Set by the window, read by the audio thread; the gain it has reached is the thread's own.
struct Gain {
    std::atomic<int> percent{100};
    std::atomic<bool> muted{false};
    float reached = 1.0f;
};
Gain gain;

void callback(void*, Uint8* stream, int bytes) {
    auto* out = reinterpret_cast<int16_t*>(stream);
    // One channel of two-byte samples: 1,024 bytes are 512 frames.
    const int frames = bytes / 2;
    machine::sound::fillPeriod(out, frames);
    const float target = gain.muted.load() ? 0.0f : float(gain.percent.load()) / 100.0f;
    // Both have to be 1: just after unmuting the target is 1 but the reached gain still 0, and the
    // ramp up must run.
    if (target == 1.0f && gain.reached == 1.0f) return;  // the card's samples as they are
    const float from = gain.reached;
    for (int i = 0; i < frames; ++i) {
        // Counting from i + 1 brings the last sample onto the target: from 1 to 0.5 over 512
        // frames, the factors run from about 0.999 to 0.5.
        const float g = from + (target - from) * float(i + 1) / float(frames);
        out[i] = static_cast<int16_t>(std::lrint(float(out[i]) * g));
    }
    gain.reached = target;
}

}  // namespace

bool open(const char* consequence) {
    if (state.device != 0) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        host::report(std::string("no audio device could be opened (") + SDL_GetError() + "); " + consequence);
        return false;
    }
    state.initialised = true;
    SDL_AudioSpec want{};
    want.freq = machine::clock::sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = periodFrames;
    want.callback = callback;
    SDL_AudioSpec have{};
    // SDL converts if the device wants another format; the card always sees this one.
    state.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (state.device == 0) {
        host::report(std::string("no audio device could be opened (") + SDL_GetError() + "); " + consequence);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.initialised = false;
        return false;
    }
    return true;
}

void resume() {
    if (state.device == 0) return;
    if (!state.exitStepAdded) {
        machine::dos::addExitStep(close);
        state.exitStepAdded = true;
    }
    SDL_PauseAudioDevice(state.device, 0);
}

void close() {
    if (state.device != 0) {
        // Closed before removeCard, so that no callback is still pulling samples when the card
        // goes.
        SDL_CloseAudioDevice(state.device);
        state.device = 0;
        const machine::sound::Figures f = machine::sound::figures();
        if (f.latePeriods > 0 || std::getenv("INTRO_SOUND_STATS")) {
            std::fprintf(stderr, "%s: sound: %llu late periods in %llu, longest period %llu us (lock wait %llu us)\n",
                         host::programName().c_str(),
                         static_cast<unsigned long long>(f.latePeriods), static_cast<unsigned long long>(f.periods),
                         static_cast<unsigned long long>(f.longestMicros),
                         static_cast<unsigned long long>(f.longestLockWaitMicros));
        }
    }
    if (state.initialised) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.initialised = false;
    }
    machine::sound::removeCard();
    // The gain is a separate object, so volume and muting outlast a close.
    state = AudioRecord{};
}

// Clamping (130 becomes 100) keeps the callback's factor within 0 to 1, so a scaled sample still
// fits 16 bits.
void setVolume(int percent) { gain.percent.store(std::clamp(percent, 0, 100)); }
int volume() { return gain.percent.load(); }
void setMuted(bool muted) { gain.muted.store(muted); }
bool muted() { return gain.muted.load(); }

// The device is opened before the clock is switched, so a failure leaves the clock as it was.
bool startLive() {
    if (!machine::clock::cardOutput()) return false;
    if (!open("the show goes on without sound")) return false;
    machine::sound::goRealtime();
    resume();
    return true;
}

}  // namespace host::audio
