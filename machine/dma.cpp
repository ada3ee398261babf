#include "machine/dma.h"

#include <algorithm>
#include <cstring>

#include "machine/bus.h"
#include "machine/memory.h"

namespace machine::dma {

DmaState state;

namespace {

// Page register port of each channel; the other page ports are plain storage.
constexpr uint16_t pagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

// Which controller (0: channels 0-3 at 00h-0Fh, 1: channels 4-7 at C0h-DFh) and which of its 16
// registers a port reaches. The second controller decodes every other port.
bool decode(uint16_t port, int& unit, int& reg) {
    if (port <= 0x0F) {
        unit = 0;
        reg = port;
        return true;
    }
    if (port >= 0xC0 && port <= 0xDF) {
        if (port & 1) return false;
        unit = 1;
        reg = (port - 0xC0) >> 1;
        return true;
    }
    return false;
}

int pageChannel(uint16_t port) {
    for (int c = 0; c < 8; ++c) {
        if (pagePorts[c] == port) return c;
    }
    return -1;
}

uint8_t byteOf(uint16_t value, int unit) {
    bool high = state.flipFlop[unit];
    state.flipFlop[unit] = !high;
    return static_cast<uint8_t>(high ? value >> 8 : value);
}

void setByte(uint16_t& value, int unit, uint8_t b) {
    bool high = state.flipFlop[unit];
    state.flipFlop[unit] = !high;
    value = high ? static_cast<uint16_t>((value & 0x00FF) | (b << 8)) : static_cast<uint16_t>((value & 0xFF00) | b);
}

uint8_t portIn(void*, uint16_t port) {
    if (port >= 0x80 && port <= 0x8F) {
        int c = pageChannel(port);
        return c >= 0 ? state.channels[c].page : state.extraPages[port & 0x0F];
    }
    int unit, reg;
    if (!decode(port, unit, reg)) return 0xFF;
    if (reg < 8) {
        Channel& ch = state.channels[unit * 4 + reg / 2];
        return byteOf(reg & 1 ? ch.count : ch.address, unit);
    }
    if (reg == 8) {  // status: terminal-count bits, cleared by the read
        uint8_t s = state.status[unit];
        state.status[unit] = 0;
        return s;
    }
    return 0xFF;
}

void portOut(void*, uint16_t port, uint8_t value) {
    if (port >= 0x80 && port <= 0x8F) {
        int c = pageChannel(port);
        if (c >= 0) {
            state.channels[c].page = value;
        } else {
            state.extraPages[port & 0x0F] = value;
        }
        return;
    }
    int unit, reg;
    if (!decode(port, unit, reg)) return;
    if (reg < 8) {
        Channel& ch = state.channels[unit * 4 + reg / 2];
        // A write sets the base and the current register together.
        if (reg & 1) {
            setByte(ch.baseCount, unit, value);
            ch.count = ch.baseCount;
        } else {
            setByte(ch.baseAddress, unit, value);
            ch.address = ch.baseAddress;
        }
        return;
    }
    Channel* group = &state.channels[unit * 4];
    switch (reg) {
        case 10:  // single mask bit
            group[value & 3].masked = value & 4;
            break;
        case 11:  // mode
            group[value & 3].mode = value;
            break;
        case 12:  // clear flip-flop
            state.flipFlop[unit] = false;
            break;
        case 13:  // master clear
            for (int c = 0; c < 4; ++c) group[c].masked = true;
            state.flipFlop[unit] = false;
            state.status[unit] = 0;
            break;
        case 14:  // clear all masks
            for (int c = 0; c < 4; ++c) group[c].masked = false;
            break;
        case 15:  // write all masks
            for (int c = 0; c < 4; ++c) group[c].masked = value & (1u << c);
            break;
        default:  // command and request registers: the BIOS set-up stays
            break;
    }
}

const bus::PortDevice device{portIn, portOut, nullptr, nullptr, nullptr};

}  // namespace

void install() {
    state = {};
    bus::map(0x00, 0x0F, &device);
    bus::map(0x81, 0x8F, &device);
    bus::map(0xC0, 0xDF, &device);
}

size_t readToDevice(int channel, uint8_t* out, size_t capacity, bool& terminalCount) {
    terminalCount = false;
    if (channel < 0 || channel > 7) return 0;
    Channel& ch = state.channels[channel];
    // Transfer type 10b in mode bits 3-2: read from memory, to the device.
    if (ch.masked || (ch.mode & 0x0C) != 0x08) return 0;
    const bool wide = channel >= 4;
    const bool down = ch.mode & 0x20;
    const size_t unitBytes = wide ? 2 : 1;
    const uint8_t* low = memory::lowMemory();
    size_t moved = 0;
    while (moved + unitBytes <= capacity) {
        // The address counter wraps inside its 64 KB (128 KB for words) page, as on the PC; one
        // run goes up to the wrap, the terminal count or the device's room, whichever comes first.
        const uint32_t physical = wide ? (uint32_t{ch.page & 0xFEu} << 16) | (uint32_t{ch.address} << 1)
                                       : (uint32_t{ch.page} << 16) | ch.address;
        size_t units = 1;
        if (!down) {
            units = std::min<size_t>({(capacity - moved) / unitBytes, size_t{ch.count} + 1,
                                      size_t{0x10000} - ch.address});
        }
        const size_t bytes = units * unitBytes;
        const size_t inside = physical < memory::lowMemorySize
                                  ? std::min<size_t>(bytes, memory::lowMemorySize - physical)
                                  : 0;
        if (inside) std::memcpy(out + moved, low + physical, inside);
        std::memset(out + moved + inside, 0xFF, bytes - inside);  // nothing answers above 1 MB
        moved += bytes;
        ch.address = static_cast<uint16_t>(down ? ch.address - 1 : ch.address + units);
        const bool terminal = units > ch.count;
        ch.count = static_cast<uint16_t>(ch.count - units);
        if (terminal) {
            terminalCount = true;
            state.status[channel >> 2] = static_cast<uint8_t>(state.status[channel >> 2] | (1u << (channel & 3)));
            if (ch.mode & 0x10) {
                ch.address = ch.baseAddress;
                ch.count = ch.baseCount;
            } else {
                ch.masked = true;
            }
            break;
        }
    }
    return moved;
}

}  // namespace machine::dma
