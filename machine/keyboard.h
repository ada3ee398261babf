// The keyboard controller's data port 60h: PC scan codes (set 1), make codes when a key goes down,
// make code + 80h when it comes up. The codes wait in a queue, as in the controller's buffer:
// each read of 60h presents the next code only once the one before it has been read, so that a
// press and release within one frame are both seen, in order.
#pragma once

#include <cstdint>

namespace machine::keyboard {

constexpr uint16_t dataPort = 0x60;
constexpr uint8_t escMake = 0x01;

// Maps port 60h on the bus; the port reads 0 until the first key.
void install();
void reset();

void keyDown(uint8_t scanCode);
void keyUp(uint8_t scanCode);
// The host's way of ending the show (closed window, --end): Esc goes down and stays down.
void pressEsc();
// Whether Esc is down as far as the show will learn: in the queue or presented (a look that does
// not count as a read, for the clock's pause).
bool escPending();

}  // namespace machine::keyboard
