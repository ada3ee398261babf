// The keyboard controller's data port 60h: it holds the last PC scan code (set 1), make codes
// when a key goes down, make code + 80h when it comes up.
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

}  // namespace machine::keyboard
