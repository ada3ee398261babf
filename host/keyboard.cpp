/*
 * Emulates a PC keyboard's data port with a single byte of state. Key events store a scan code
 * there, with bit 7 clear for a press and set for a release, and a read of the port returns it.
 * There is no queue, so a new event replaces the last one whether or not it was read. The port
 * answers only after install() has mapped it on the bus.
 */
#include "host/keyboard.h"

#include <SDL2/SDL_scancode.h>

#include <atomic>

#include "host/bus.h"

namespace host::keyboard {

namespace {

// Atomic, so that a key event and a port read may come from different threads.
std::atomic<uint8_t> lastCode{0};

// Reading does not consume the code: repeated reads give the same byte until the next key event or
// reset().
uint8_t readData(void*, uint16_t) { return lastCode.load(); }

const bus::PortDevice device{readData, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void install() { bus::map(dataPort, dataPort, &device); }
void reset() { lastCode.store(0); }

void keyDown(uint8_t scanCode) { lastCode.store(scanCode & 0x7F); }
// The release of a key is its press code plus 80h: A gives 1Eh when pressed and 9Eh when released.
void keyUp(uint8_t scanCode) { lastCode.store(scanCode | 0x80); }
void pressEsc() { keyDown(escMake); }

// Turns an SDL scancode into a one-byte set-1 code, or 0 for a key without an entry here.
uint8_t scanCodeFor(int code) {
    // Letters in SDL order a..z, and the set-1 codes of the same letters.
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return letters[code - SDL_SCANCODE_A];
    // SDL puts 0 after 9, as the set-1 row does, so 1 gives 02h and 0 gives 0Bh.
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_0) return static_cast<uint8_t>(0x02 + code - SDL_SCANCODE_1);
    // F1 to F10 run from 3Bh to 44h; F11 and F12 lie outside that run and have their own cases
    // below.
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10) return static_cast<uint8_t>(0x3B + code - SDL_SCANCODE_F1);
    switch (code) {
        case SDL_SCANCODE_ESCAPE: return 0x01;
        case SDL_SCANCODE_MINUS: return 0x0C;
        case SDL_SCANCODE_EQUALS: return 0x0D;
        case SDL_SCANCODE_BACKSPACE: return 0x0E;
        case SDL_SCANCODE_TAB: return 0x0F;
        case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
        case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
        case SDL_SCANCODE_RETURN: return 0x1C;
        case SDL_SCANCODE_KP_ENTER: return 0x1C;
        case SDL_SCANCODE_LCTRL: return 0x1D;
        case SDL_SCANCODE_RCTRL: return 0x1D;
        case SDL_SCANCODE_SEMICOLON: return 0x27;
        case SDL_SCANCODE_APOSTROPHE: return 0x28;
        case SDL_SCANCODE_GRAVE: return 0x29;
        case SDL_SCANCODE_LSHIFT: return 0x2A;
        case SDL_SCANCODE_BACKSLASH: return 0x2B;
        case SDL_SCANCODE_COMMA: return 0x33;
        case SDL_SCANCODE_PERIOD: return 0x34;
        case SDL_SCANCODE_SLASH: return 0x35;
        case SDL_SCANCODE_RSHIFT: return 0x36;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
        case SDL_SCANCODE_LALT: return 0x38;
        case SDL_SCANCODE_RALT: return 0x38;
        case SDL_SCANCODE_SPACE: return 0x39;
        case SDL_SCANCODE_CAPSLOCK: return 0x3A;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 0x45;
        case SDL_SCANCODE_SCROLLLOCK: return 0x46;
        // The port holds one byte, so these keys carry no E0h prefix and read like their keypad
        // twins.
        case SDL_SCANCODE_HOME: return 0x47;
        case SDL_SCANCODE_UP: return 0x48;
        case SDL_SCANCODE_PAGEUP: return 0x49;
        case SDL_SCANCODE_KP_MINUS: return 0x4A;
        case SDL_SCANCODE_LEFT: return 0x4B;
        case SDL_SCANCODE_RIGHT: return 0x4D;
        case SDL_SCANCODE_KP_PLUS: return 0x4E;
        case SDL_SCANCODE_END: return 0x4F;
        case SDL_SCANCODE_DOWN: return 0x50;
        case SDL_SCANCODE_PAGEDOWN: return 0x51;
        case SDL_SCANCODE_INSERT: return 0x52;
        case SDL_SCANCODE_DELETE: return 0x53;
        case SDL_SCANCODE_F11: return 0x57;
        case SDL_SCANCODE_F12: return 0x58;
        default: return 0;
    }
}

}  // namespace host::keyboard
