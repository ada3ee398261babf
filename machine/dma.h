// The virtual 8237 pair: channels 0-3 move bytes, 4-7 move 16-bit words. Mask, mode, flip-flop,
// address, count and page registers at the PC's ports; devices pull data with readToDevice().
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine::dma {

struct Channel {
    uint16_t baseAddress = 0;
    uint16_t baseCount = 0;
    uint16_t address = 0;  // current
    uint16_t count = 0;    // current; a transfer moves count + 1 units
    uint8_t page = 0;
    uint8_t mode = 0;
    bool masked = true;
};

struct DmaState {
    Channel channels[8] = {};
    bool flipFlop[2] = {false, false};  // false: the next byte is the low one
    uint8_t status[2] = {0, 0};         // terminal-count bits 0-3, cleared by reading
    uint8_t extraPages[16] = {};        // page ports that belong to no channel
};

extern DmaState state;

// Maps ports 00h-0Fh, 81h-8Fh and C0h-DFh; the state goes back to its start values.
void install();

// A device's read cycle on a channel: up to capacity bytes, stopping at terminal count. Returns the
// bytes moved (0 when the channel is masked or not programmed to read memory) and sets
// terminalCount when the count ran out (auto-initialise then reloads, otherwise the channel masks).
size_t readToDevice(int channel, uint8_t* out, size_t capacity, bool& terminalCount);

}  // namespace machine::dma
