#include "machine/keyboard.h"

#include <array>
#include <mutex>

#include "machine/bus.h"

namespace machine::keyboard {

namespace {

// Written by the window's thread, read by the show's: one lock around a few bytes.
struct KeyboardRecord {
    std::array<uint8_t, 64> queue{};
    size_t head = 0, count = 0;
    uint8_t presented = 0;
    bool presentedRead = true;  // the next read may take the next code
};

KeyboardRecord state;
std::mutex lock;

void push(uint8_t code) {
    const std::lock_guard<std::mutex> hold(lock);
    if (state.count == state.queue.size()) {
        // Full: the oldest code goes, so that the newest (an Esc) always arrives.
        state.head = (state.head + 1) % state.queue.size();
        --state.count;
    }
    state.queue[(state.head + state.count) % state.queue.size()] = code;
    ++state.count;
}

uint8_t readData(void*, uint16_t) {
    const std::lock_guard<std::mutex> hold(lock);
    if (state.presentedRead && state.count > 0) {
        state.presented = state.queue[state.head];
        state.head = (state.head + 1) % state.queue.size();
        --state.count;
    }
    state.presentedRead = true;
    return state.presented;
}

const bus::PortDevice device{readData, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void install() { bus::map(dataPort, dataPort, &device); }
void reset() {
    const std::lock_guard<std::mutex> hold(lock);
    state = KeyboardRecord{};
}

void keyDown(uint8_t scanCode) { push(scanCode & 0x7F); }
void keyUp(uint8_t scanCode) { push(scanCode | 0x80); }
void pressEsc() { keyDown(escMake); }

bool escPending() {
    const std::lock_guard<std::mutex> hold(lock);
    if (state.presented == escMake) return true;
    for (size_t i = 0; i < state.count; ++i)
        if (state.queue[(state.head + i) % state.queue.size()] == escMake) return true;
    return false;
}

}  // namespace machine::keyboard
