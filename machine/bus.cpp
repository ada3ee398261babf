/*
 * Routes each port access through a table with one device pointer per port number, so a lookup is
 * a single index. The raw functions do the routing, and the platform calls at the end wrap them in
 * the device lock.
 */
#include "machine/bus.h"

#include <array>

#include "machine/cpu.h"
#include "platform/platform.h"

namespace machine::bus {

namespace {
std::array<const PortDevice*, 65536> decoders{};
}

void map(uint16_t first, uint16_t last, const PortDevice* device) {
    // The counter is wider than a port: a 16-bit one would wrap at last = 0xFFFF and never end.
    for (uint32_t p = first; p <= last; ++p) decoders[p] = device;
}

void unmap(uint16_t first, uint16_t last) {
    for (uint32_t p = first; p <= last; ++p) decoders[p] = nullptr;
}

void reset() { decoders.fill(nullptr); }

// An open bus reads all ones and ignores writes.
uint8_t in8(uint16_t port) {
    const PortDevice* d = decoders[port];
    return d && d->in8 ? d->in8(d->device, port) : 0xFF;
}

void out8(uint16_t port, uint8_t value) {
    const PortDevice* d = decoders[port];
    if (d && d->out8) d->out8(d->device, port, value);
}

uint16_t in16(uint16_t port) {
    const PortDevice* d = decoders[port];
    if (d && d->in16) return d->in16(d->device, port);
    // Each half looks up its own port, so two devices may answer; bytes 0x34 and 0x12 give 0x1234.
    return static_cast<uint16_t>(in8(port) | (in8(static_cast<uint16_t>(port + 1)) << 8));
}

void out16(uint16_t port, uint16_t value) {
    const PortDevice* d = decoders[port];
    if (d && d->out16) {
        d->out16(d->device, port, value);
        return;
    }
    out8(port, static_cast<uint8_t>(value));
    // The cast wraps port 0xFFFF round to 0, keeping the index inside the table.
    out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

}  // namespace machine::bus

namespace platform {

uint8_t inPort8(uint16_t port) {
    machine::cpu::DeviceLock lock;
    return machine::bus::in8(port);
}

void outPort8(uint16_t port, uint8_t value) {
    machine::cpu::DeviceLock lock;
    machine::bus::out8(port, value);
}

uint16_t inPort16(uint16_t port) {
    machine::cpu::DeviceLock lock;
    return machine::bus::in16(port);
}

void outPort16(uint16_t port, uint16_t value) {
    // Held across both halves when the write is split.
    machine::cpu::DeviceLock lock;
    machine::bus::out16(port, value);
}

}  // namespace platform
