// The virtual PC with its card, set up the way the show finds it, and a port recorder that sits in
// front of a device and writes down what the driver does to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/card.h"
#include "audio/playback.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/gf1.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace audiotest {

struct Access {
    char kind;  // 'r' or 'w'
    int bits;
    uint16_t port;
    uint16_t value;
    bool operator==(const Access&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Access& a) {
    char text[48];
    std::snprintf(text, sizeof text, "%c%d %03Xh=%02Xh", a.kind, a.bits, a.port, a.value);
    return out << text;
}

inline std::vector<Access> accessLog;

// A recording device; with a device behind it the access goes on to that device, without one the
// port behaves as an open bus.
inline uint8_t recIn8(void* d, uint16_t p) {
    auto* next = static_cast<const machine::bus::PortDevice*>(d);
    uint8_t v = next && next->in8 ? next->in8(next->device, p) : 0xFF;
    accessLog.push_back({'r', 8, p, v});
    return v;
}
inline void recOut8(void* d, uint16_t p, uint8_t v) {
    auto* next = static_cast<const machine::bus::PortDevice*>(d);
    accessLog.push_back({'w', 8, p, v});
    if (next && next->out8) next->out8(next->device, p, v);
}
inline uint16_t recIn16(void* d, uint16_t p) {
    auto* next = static_cast<const machine::bus::PortDevice*>(d);
    uint16_t v = next && next->in16 ? next->in16(next->device, p) : 0xFFFF;
    accessLog.push_back({'r', 16, p, v});
    return v;
}
inline void recOut16(void* d, uint16_t p, uint16_t v) {
    auto* next = static_cast<const machine::bus::PortDevice*>(d);
    accessLog.push_back({'w', 16, p, v});
    if (next && next->out16) next->out16(next->device, p, v);
}

inline const machine::bus::PortDevice openRecorder{recIn8, recOut8, recIn16, recOut16, nullptr};
inline const machine::bus::PortDevice cardRecorder{recIn8, recOut8, recIn16, recOut16,
                                                 const_cast<machine::bus::PortDevice*>(&machine::gf1::portDevice())};

// Records every card port of a base; the card's own ports still reach the card.
inline void recordCardPorts(uint16_t base) {
    const machine::bus::PortDevice* d =
        machine::gf1::state.present && machine::gf1::state.base == base ? &cardRecorder : &openRecorder;
    machine::bus::map(base, static_cast<uint16_t>(base + 0x00F), d);
    machine::bus::map(static_cast<uint16_t>(base + 0x100), static_cast<uint16_t>(base + 0x107), d);
}

// Writes only, in order.
inline std::vector<Access> writes() {
    std::vector<Access> w;
    for (const Access& a : accessLog)
        if (a.kind == 'w') w.push_back(a);
    return w;
}

// The test machine (offline clock) with the card at base (-1: none) and ULTRASND as given
// (nullptr: not in the host environment, so the machine's default applies).
inline void buildMachine(const char* ultrasnd = "ULTRASND=220,1,1,5,5", int base = 0x220) {
    machine::buildTestMachine();
    machine::dos::setExitHandler(machine::dos::throwingExitHandler);
    if (base != 0x220) {
        machine::gf1::remove();
        machine::clock::setCardOutput(nullptr);
        if (base >= 0) {
            machine::gf1::install(static_cast<uint16_t>(base));
            machine::clock::setCardOutput(machine::gf1::play);
        }
    }
    std::string entry = ultrasnd ? ultrasnd : "";
    char* env[] = {entry.data(), nullptr};
    machine::dos::buildEnvironment(ultrasnd ? env : env + 1);
    audio::cardState = {};
    audio::resetPlayback();
    synth::resetSynth();
    accessLog.clear();
}

// detectCard, initCard, allocateDmaBuffer and startPlayback, as the show runs them.
inline bool startStream() {
    platform::enableInterrupts();
    if (!audio::detectCard()) return false;
    audio::initCard();
    audio::allocateDmaBuffer();
    return audio::startPlayback();
}

// The card's output for n frames, played in pieces as the offline clock does.
inline std::vector<int16_t> play(size_t n, int piece = 735) {
    std::vector<int16_t> out(n);
    for (size_t at = 0; at < n; at += static_cast<size_t>(piece)) {
        int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(piece), n - at));
        machine::clock::playCard(out.data() + at, count);
    }
    return out;
}

}  // namespace audiotest
