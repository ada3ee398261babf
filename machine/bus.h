// The port bus of the virtual PC: every port access goes to the device that decodes the port.
#pragma once

#include <cstdint>

namespace machine::bus {

struct PortDevice {
    uint8_t (*in8)(void* device, uint16_t port) = nullptr;
    void (*out8)(void* device, uint16_t port, uint8_t value) = nullptr;
    // A device without 16-bit handlers sees two 8-bit accesses, low byte first.
    uint16_t (*in16)(void* device, uint16_t port) = nullptr;
    void (*out16)(void* device, uint16_t port, uint16_t value) = nullptr;
    void* device = nullptr;
};

// Ports first..last (inclusive) decode to the device; the record must outlive the mapping.
void map(uint16_t first, uint16_t last, const PortDevice* device);
void unmap(uint16_t first, uint16_t last);
// Nothing mapped (tests).
void reset();

// Raw access without the interrupt lock; the platform's port calls take the lock around these.
uint8_t in8(uint16_t port);
void out8(uint16_t port, uint8_t value);
uint16_t in16(uint16_t port);
void out16(uint16_t port, uint16_t value);

}  // namespace machine::bus
