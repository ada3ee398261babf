/*
 * Connects the software sound card to an SDL audio device, or in an offline run to the clock
 * alone. With a device, SDL's audio thread enters through callback, and fillPeriod takes the
 * interrupt lock, lets the clock play the card into the buffer and records how long that took.
 * Offline, installCard opens no device and sets an idle hook; goRealtime can later remove the hook
 * and open the device. close undoes the device and the card output.
 */
#include "host/sound.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/cpu.h"
#include "host/dma.h"
#include "host/dos.h"
#include "host/gf1.h"
#include "host/pic.h"
#include "platform/platform.h"

namespace host::sound {

namespace {

using Steady = std::chrono::steady_clock;

// The figures are atomic because the audio thread updates them while other threads may read them.
// The remaining fields are set outside the callback.
struct SoundRecord {
    SDL_AudioDeviceID device = 0;
    bool audioInitialised = false;
    std::atomic<uint64_t> periods{0};
    std::atomic<uint64_t> underruns{0};
    std::atomic<uint64_t> longestMicros{0};
    std::atomic<uint64_t> longestLockWaitMicros{0};
    bool verbose = false;  // INTRO_SOUND_STATS: each underrun as it happens, the figures at the end
};

SoundRecord state;

const Steady::time_point processStart = Steady::now();

void callback(void*, Uint8* stream, int bytes) {
    // Samples are 16-bit and mono, so half the byte count is the number of frames.
    fillPeriod(reinterpret_cast<int16_t*>(stream), bytes / 2);
}

// Offline the processor's idle turn is a clock point: finished uploads are reported and pending
// interrupts delivered, without time passing.
void offlineIdle() {
    if (gf1::state.present) {
        gf1::clockPoint();
    } else {
        pic::deliver();
    }
}

// consequence: what the show loses without a device, for the note on standard error.
bool openAudio(const char* consequence = "the sound card stays out") {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "sound: no audio (%s); %s\n", SDL_GetError(), consequence);
        return false;
    }
    state.audioInitialised = true;
    SDL_AudioSpec want{};
    want.freq = clock::sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = periodFrames;
    want.callback = callback;
    SDL_AudioSpec have{};
    // SDL converts if the device wants another format; the card always sees this one.
    state.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (state.device == 0) {
        std::fprintf(stderr, "sound: no audio device (%s); %s\n", SDL_GetError(), consequence);
        // Undoes the subsystem start, so that close has nothing left to release after a failure.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.audioInitialised = false;
        return false;
    }
    // SDL opens the device paused: no callback comes until the caller unpauses it, which leaves
    // time to install the card.
    return true;
}

// Lock-free maximum: a failed exchange reloads seen, so the loop ends once the value is stored or
// another thread has stored one at least as large.
void raiseTo(std::atomic<uint64_t>& record, uint64_t value) {
    uint64_t seen = record.load();
    while (value > seen && !record.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

void installControllers() {
    pic::install();
    dma::install();
    dos::addExitStep(pic::restoreStartState);
}

void fillPeriod(int16_t* out, int frames) {
    const auto begin = Steady::now();
    // Whatever the card leaves unwritten is heard as silence.
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(frames));
    {
        // The card steps under the interrupt lock; waiting for it is part of the period's time.
        cpu::DeviceLock lock;
        const auto locked = Steady::now();
        raiseTo(state.longestLockWaitMicros,
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(locked - begin).count()));
        clock::playCard(out, frames);
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - begin).count();
    const auto micros = static_cast<uint64_t>(took);
    const uint64_t index = state.periods.fetch_add(1);
    // Compares the time taken with the time the period lasts, multiplied out to avoid division. At
    // a rate of 44100, 441 frames last 10000 us, so 10001 us would count as an underrun.
    if (micros * clock::sampleRate > uint64_t{1000000} * static_cast<uint64_t>(frames)) {
        state.underruns.fetch_add(1);
        if (state.verbose) std::fprintf(stderr, "sound: period %llu took %llu us\n",
                                        static_cast<unsigned long long>(index), static_cast<unsigned long long>(micros));
    }
    raiseTo(state.longestMicros, micros);
}

// Offline, the idle hook is set even without a card. Otherwise the card is installed only if a
// device opens, so a failure leaves the show with no card at all.
void installCard(int base) {
    state.periods.store(0);
    state.underruns.store(0);
    state.longestMicros.store(0);
    state.longestLockWaitMicros.store(0);
    state.verbose = std::getenv("INTRO_SOUND_STATS") != nullptr;
    if (clock::kind() == clock::Kind::offline) {
        cpu::setIdleHook(offlineIdle);
        if (base != noCard) {
            gf1::install(static_cast<uint16_t>(base));
            clock::setCardOutput(gf1::play);
        }
        return;
    }
    if (base == noCard || !openAudio()) return;
    gf1::install(static_cast<uint16_t>(base));
    clock::setCardOutput(gf1::play);
    dos::addExitStep(close);
    // Last, since the callback may run from here on and needs the card and its output in place.
    SDL_PauseAudioDevice(state.device, 0);
}

// Moves a run that already has a card output over to the audio device. On failure the idle hook
// stays as it was and false is returned.
bool goRealtime() {
    if (!clock::cardOutput()) return false;
    if (!openAudio("the show goes on without sound")) return false;
    cpu::setIdleHook(nullptr);
    dos::addExitStep(close);
    SDL_PauseAudioDevice(state.device, 0);
    return true;
}

// Can run twice, as each part checks its own state. The device closes first, which ends the
// callbacks, so the figures are final when printed and the card output is not removed under a
// running period.
void close() {
    if (state.device != 0) {
        SDL_CloseAudioDevice(state.device);
        state.device = 0;
        if (state.underruns.load() > 0 || state.verbose) {
            std::fprintf(stderr, "sound: %llu underruns in %llu periods, longest period %llu us (lock wait %llu us)\n",
                         static_cast<unsigned long long>(state.underruns.load()),
                         static_cast<unsigned long long>(state.periods.load()),
                         static_cast<unsigned long long>(state.longestMicros.load()),
                         static_cast<unsigned long long>(state.longestLockWaitMicros.load()));
        }
    }
    if (state.audioInitialised) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.audioInitialised = false;
    }
    clock::setCardOutput(nullptr);
}

uint64_t periods() { return state.periods.load(); }
uint64_t underruns() { return state.underruns.load(); }
uint64_t longestCallbackMicros() { return state.longestMicros.load(); }

}  // namespace host::sound

namespace platform {

// Counts from program start and wraps after 2^32 ms, about 49.7 days; unsigned differences stay
// right across the wrap.
uint32_t millisecondClock() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(host::sound::Steady::now() - host::sound::processStart)
            .count());
}

}  // namespace platform
