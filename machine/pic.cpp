#include "machine/pic.h"

#include "machine/bus.h"
#include "machine/cpu.h"

namespace machine::pic {

PicState state;

namespace {

PicState startState;

Controller& controllerOf(uint16_t port) { return (port & 0x80) ? state.slave : state.master; }

// Clears the in-service bit of the given level, or the highest-priority one (lowest number).
void endOfInterrupt(Controller& c, int level) {
    if (level < 0) {
        for (int l = 0; l < 8; ++l) {
            if (c.inService & (1u << l)) {
                level = l;
                break;
            }
        }
        if (level < 0) return;
    }
    c.inService = static_cast<uint8_t>(c.inService & ~(1u << level));
}

uint8_t portIn(void*, uint16_t port) {
    Controller& c = controllerOf(port);
    if (port & 1) return c.mask;
    return c.readInService ? c.inService : c.request;
}

void portOut(void*, uint16_t port, uint8_t value) {
    Controller& c = controllerOf(port);
    if (port & 1) {
        c.mask = value;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3: register read select
        if (value & 0x02) c.readInService = value & 0x01;
        return;
    }
    if ((value & 0x18) == 0x00) {  // OCW2
        if (value == 0x20) endOfInterrupt(c, -1);
        if ((value & 0xF8) == 0x60) endOfInterrupt(c, value & 7);
    }
    // Initialisation words are accepted and change nothing: the BIOS set-up is kept.
}

const bus::PortDevice device{portIn, portOut, nullptr, nullptr, nullptr};

bool deliverable(int line) {
    if (line < 8) {
        uint8_t bit = static_cast<uint8_t>(1u << line);
        return (state.master.request & bit) && !(state.master.mask & bit) && !(state.master.inService & bit);
    }
    uint8_t bit = static_cast<uint8_t>(1u << (line - 8));
    return (state.slave.request & bit) && !(state.slave.mask & bit) && !(state.slave.inService & bit) &&
           !(state.master.mask & 0x04) && !(state.master.inService & 0x04);
}

// Master priority order with the slave's lines in place of the cascade line 2.
constexpr int priority[15] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};

}  // namespace

void install() {
    state = {};
    startState = state;
    bus::map(0x20, 0x21, &device);
    bus::map(0xA0, 0xA1, &device);
}

void restoreStartState() {
    cpu::DeviceLock lock;
    for (int line = 0; line < 16; ++line) {
        state.handlers[line] = startState.handlers[line];
        state.realModeVectors[line] = startState.realModeVectors[line];
    }
    state.master.mask = startState.master.mask;
    state.slave.mask = startState.slave.mask;
}

void raise(int line) {
    if (line < 0 || line > 15) return;
    if (line < 8) {
        state.master.request = static_cast<uint8_t>(state.master.request | (1u << line));
    } else {
        state.slave.request = static_cast<uint8_t>(state.slave.request | (1u << (line - 8)));
    }
}

void deliver() {
    cpu::DeviceLock lock;
    // A handler runs to its end before anything else is taken, as with the flag off on the real CPU.
    if (cpu::inInterruptContext() || !cpu::foregroundInterruptsEnabled()) return;
    for (int round = 0; round < 16; ++round) {
        int line = -1;
        for (int l : priority) {
            if (deliverable(l)) {
                line = l;
                break;
            }
        }
        if (line < 0) return;
        if (line < 8) {
            state.master.request = static_cast<uint8_t>(state.master.request & ~(1u << line));
        } else {
            state.slave.request = static_cast<uint8_t>(state.slave.request & ~(1u << (line - 8)));
        }
        platform::InterruptHandler handler = state.handlers[line];
        // Without a handler of the program the BIOS takes the interrupt and acknowledges it.
        if (!handler) continue;
        if (line < 8) {
            state.master.inService = static_cast<uint8_t>(state.master.inService | (1u << line));
        } else {
            state.slave.inService = static_cast<uint8_t>(state.slave.inService | (1u << (line - 8)));
            state.master.inService = static_cast<uint8_t>(state.master.inService | 0x04);
        }
        cpu::runInterrupt(handler);
    }
}

}  // namespace machine::pic

namespace platform {

using machine::pic::state;

InterruptHandler getInterruptHandler(int line) {
    machine::cpu::DeviceLock lock;
    return line >= 0 && line < 16 ? state.handlers[line] : nullptr;
}

void setInterruptHandler(int line, InterruptHandler handler) {
    machine::cpu::DeviceLock lock;
    if (line >= 0 && line < 16) state.handlers[line] = handler;
}

// Interrupts never arrive in real mode on this machine; the stub is built all the same so that the
// vector can be swapped and put back as the driver expects.
uint32_t routeRealModeInterrupt(int line, uint8_t (&stubArea)[21]) {
    machine::cpu::DeviceLock lock;
    if (line < 0 || line > 15) return 0;
    int vector = line < 8 ? 0x08 + line : 0x70 + line - 8;
    // int vector; iret (the extender's pass-up interrupt), padded with nops.
    for (uint8_t& b : stubArea) b = 0x90;
    stubArea[0] = 0xCD;
    stubArea[1] = static_cast<uint8_t>(vector);
    stubArea[2] = 0xCF;
    uint32_t previous = state.realModeVectors[line];
    state.realModeVectors[line] = 0xF1000000u | static_cast<uint32_t>(line) << 5;
    return previous;
}

void restoreRealModeVector(int line, uint32_t vector) {
    machine::cpu::DeviceLock lock;
    if (line >= 0 && line < 16) state.realModeVectors[line] = vector;
}

// A slave line needs the cascade line open too; masking it leaves the cascade alone.
void setInterruptMask(int line, bool masked) {
    machine::cpu::DeviceLock lock;
    if (line < 0 || line > 15) return;
    if (line < 8) {
        uint8_t bit = static_cast<uint8_t>(1u << line);
        state.master.mask = static_cast<uint8_t>(masked ? state.master.mask | bit : state.master.mask & ~bit);
        return;
    }
    uint8_t bit = static_cast<uint8_t>(1u << (line - 8));
    state.slave.mask = static_cast<uint8_t>(masked ? state.slave.mask | bit : state.slave.mask & ~bit);
    if (!masked) state.master.mask = static_cast<uint8_t>(state.master.mask & ~0x04u);
}

}  // namespace platform
