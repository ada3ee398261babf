// The virtual PC with its card, set up the way the show finds it, and a port recorder that sits in
// front of a device and writes down what the driver does to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/card.h"
#include "audio/playback.h"
#include "host/bus.h"
#include "host/clock.h"
#include "host/cpu.h"
#include "host/dos.h"
#include "host/gf1.h"
#include "host/machine.h"
#include "host/pic.h"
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
    auto* next = static_cast<const host::bus::PortDevice*>(d);
    uint8_t v = next && next->in8 ? next->in8(next->device, p) : 0xFF;
    accessLog.push_back({'r', 8, p, v});
    return v;
}
inline void recOut8(void* d, uint16_t p, uint8_t v) {
    auto* next = static_cast<const host::bus::PortDevice*>(d);
    accessLog.push_back({'w', 8, p, v});
    if (next && next->out8) next->out8(next->device, p, v);
}
inline uint16_t recIn16(void* d, uint16_t p) {
    auto* next = static_cast<const host::bus::PortDevice*>(d);
    uint16_t v = next && next->in16 ? next->in16(next->device, p) : 0xFFFF;
    accessLog.push_back({'r', 16, p, v});
    return v;
}
inline void recOut16(void* d, uint16_t p, uint16_t v) {
    auto* next = static_cast<const host::bus::PortDevice*>(d);
    accessLog.push_back({'w', 16, p, v});
    if (next && next->out16) next->out16(next->device, p, v);
}

inline const host::bus::PortDevice openRecorder{recIn8, recOut8, recIn16, recOut16, nullptr};
inline const host::bus::PortDevice cardRecorder{recIn8, recOut8, recIn16, recOut16,
                                                 const_cast<host::bus::PortDevice*>(&host::gf1::portDevice())};

// Records every card port of a base; the card's own ports still reach the card.
inline void recordCardPorts(uint16_t base) {
    const host::bus::PortDevice* d =
        host::gf1::state.present && host::gf1::state.base == base ? &cardRecorder : &openRecorder;
    host::bus::map(base, static_cast<uint16_t>(base + 0x00F), d);
    host::bus::map(static_cast<uint16_t>(base + 0x100), static_cast<uint16_t>(base + 0x107), d);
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
    host::buildTestMachine();
    host::dos::setExitHandler(host::dos::throwingExitHandler);
    if (base != 0x220) {
        host::gf1::remove();
        host::clock::setCardOutput(nullptr);
        if (base >= 0) {
            host::gf1::install(static_cast<uint16_t>(base));
            host::clock::setCardOutput(host::gf1::play);
        }
    }
    std::string entry = ultrasnd ? ultrasnd : "";
    char* env[] = {entry.data(), nullptr};
    host::dos::buildEnvironment(ultrasnd ? env : env + 1);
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
        host::clock::playCard(out.data() + at, count);
    }
    return out;
}

}  // namespace audiotest
