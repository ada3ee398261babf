#include "machine/sound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dos.h"
#include "machine/gf1.h"
#include "machine/pic.h"
#include "platform/platform.h"

namespace machine::sound {

namespace {

using Steady = std::chrono::steady_clock;

// Written by the audio thread.
struct SoundRecord {
    std::atomic<uint64_t> periods{0};
    std::atomic<uint64_t> latePeriods{0};
    std::atomic<uint64_t> longestMicros{0};
    std::atomic<uint64_t> longestLockWaitMicros{0};
    // The audio thread's own: whether the last period was silence while the card was held, and
    // its last sample, for the ramps between the card and silence.
    bool silent = false;
    int16_t last = 0;
    SoundRecord() = default;
    SoundRecord(const SoundRecord& other) { *this = other; }
    SoundRecord& operator=(const SoundRecord& other) {
        periods.store(other.periods.load());
        latePeriods.store(other.latePeriods.load());
        longestMicros.store(other.longestMicros.load());
        longestLockWaitMicros.store(other.longestLockWaitMicros.load());
        silent = other.silent;
        last = other.last;
        return *this;
    }
};

SoundRecord state;

const Steady::time_point processStart = Steady::now();

// Offline the processor's idle turn is a clock point: finished uploads are reported and pending
// interrupts delivered, without time passing.
void offlineIdle() {
    if (gf1::state.present) {
        gf1::clockPoint();
    } else {
        pic::deliver();
    }
}

constexpr int silenceRamp = 64;

void raiseTo(std::atomic<uint64_t>& record, uint64_t value) {
    uint64_t seen = record.load();
    while (value > seen && !record.compare_exchange_weak(seen, value)) {
    }
}

uint64_t microsSince(Steady::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t).count());
}

}  // namespace

void installControllers() {
    pic::install();
    dma::install();
    dos::addExitStep(pic::restoreStartState);
}

void fillPeriod(int16_t* out, int frames) {
    const auto begin = Steady::now();
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(frames));
    // Held by a pause or a seek, the period is silence at once: a seek's restore may hold the lock
    // for milliseconds. Live, the card steps under the lock (asked again there, since a seek
    // holds it with the lock held); waiting for it is part of the period's time.
    if (!clock::cardLive() && state.silent) {
        state.periods.fetch_add(1);
        clock::heldPeriod();
        return;
    }
    {
        cpu::DeviceLock lock;
        raiseTo(state.longestLockWaitMicros, microsSince(begin));
        if (clock::cardLive()) {
            // From silence the card's first sample is reached by a short ramp, so that nothing
            // clicks; the card's samples themselves play unchanged after it.
            const int lead = state.silent && frames > silenceRamp ? silenceRamp : 0;
            clock::playCard(out + lead, frames - lead);
            for (int i = 0; i < lead; ++i) out[i] = static_cast<int16_t>(out[lead] * (i + 1) / (lead + 1));
            state.silent = false;
            if (frames > 0) state.last = out[frames - 1];
        } else if (!state.silent) {
            // Paused or held by a seek: from the last sample down to silence.
            const int tail = std::min(frames, silenceRamp);
            for (int i = 0; i < tail; ++i) out[i] = static_cast<int16_t>(state.last * (tail - i) / (tail + 1));
            state.silent = true;
            clock::heldPeriod();
        } else {
            clock::heldPeriod();
        }
    }
    const uint64_t micros = microsSince(begin);
    state.periods.fetch_add(1);
    if (micros * clock::sampleRate > uint64_t{1000000} * static_cast<uint64_t>(frames)) state.latePeriods.fetch_add(1);
    raiseTo(state.longestMicros, micros);
}

void installCard(int base) {
    if (clock::offline()) cpu::setIdleHook(offlineIdle);
    if (base == noCard) return;
    gf1::install(static_cast<uint16_t>(base));
    clock::setCardOutput(gf1::play);
}

bool goRealtime() {
    if (!clock::cardOutput()) return false;
    cpu::setIdleHook(nullptr);
    // Live before the device is resumed: its thread may run a period at once, and a period that
    // found the clock still running ahead would play silence and hold the start sample back.
    clock::setMode(clock::Mode::realtime);
    return true;
}

void removeCard() { clock::setCardOutput(nullptr); }

Figures figures() {
    return Figures{state.periods.load(), state.latePeriods.load(), state.longestMicros.load(),
                   state.longestLockWaitMicros.load()};
}

void reset() { state = SoundRecord{}; }

}  // namespace machine::sound

namespace platform {

uint32_t millisecondClock() {
    using namespace machine::sound;
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - processStart).count());
}

}  // namespace platform
