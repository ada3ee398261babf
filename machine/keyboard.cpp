#include "machine/keyboard.h"

#include <atomic>

#include "machine/bus.h"

namespace machine::keyboard {

namespace {

// Written by the window's thread, read by the show's.
struct KeyboardRecord {
    std::atomic<uint8_t> lastCode{0};
    KeyboardRecord() = default;
    KeyboardRecord(const KeyboardRecord& other) { *this = other; }
    KeyboardRecord& operator=(const KeyboardRecord& other) {
        lastCode.store(other.lastCode.load());
        return *this;
    }
};

KeyboardRecord state;

uint8_t readData(void*, uint16_t) { return state.lastCode.load(); }

const bus::PortDevice device{readData, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void install() { bus::map(dataPort, dataPort, &device); }
void reset() { state = KeyboardRecord{}; }

void keyDown(uint8_t scanCode) { state.lastCode.store(scanCode & 0x7F); }
void keyUp(uint8_t scanCode) { state.lastCode.store(scanCode | 0x80); }
void pressEsc() { keyDown(escMake); }

}  // namespace machine::keyboard
