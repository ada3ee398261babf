// The virtual 8259 pair: 16 interrupt lines, masks, in-service bits and end-of-interrupt commands
// (ports 20h/21h and A0h/A1h), and the table of protected-mode handlers the show installs.
// Requests are taken at any time but delivered only at clock points (deliver()).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace machine::pic {

// The real-mode vector every line carries at start (the BIOS's own handlers).
constexpr uint32_t biosVector = 0xF000FF53u;

struct Controller {
    uint8_t mask = 0xFF;
    uint8_t request = 0;     // IRR
    uint8_t inService = 0;   // ISR
    bool readInService = false;  // OCW3: which register a read of the command port returns
};

struct PicState {
    // Master: only the cascade line open, as a machine without other devices would leave it.
    Controller master{0xFB};
    Controller slave{};
    platform::InterruptHandler handlers[16] = {};
    uint32_t realModeVectors[16] = {biosVector, biosVector, biosVector, biosVector, biosVector,
                                    biosVector, biosVector, biosVector, biosVector, biosVector,
                                    biosVector, biosVector, biosVector, biosVector, biosVector,
                                    biosVector};
};

extern PicState state;

// Maps the four ports on the bus; the state goes back to its start values.
void install();
// The state saved by install(), put back (what the DOS exit does with vectors and masks).
void restoreStartState();

// An edge on a line; sets its request bit.
void raise(int line);
// A clock point: delivers every request that may be delivered now (line unmasked, not in service,
// the foreground's flag on), highest priority first.
void deliver();
// Whether any line has a request waiting (a cheap test before deliver()).
inline bool hasRequests() { return (state.master.request | state.slave.request) != 0; }

}  // namespace machine::pic
