// The video card of the virtual PC and its VESA BIOS (interrupt 10h): a mode table, banked windows
// in the low-memory array, video memory and the logical scan line.
#pragma once

#include <cstdint>
#include <vector>

namespace machine::vesa {

struct Mode {
    uint16_t number = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t memoryModel = 6;       // 4 packed pixel, 6 direct colour
    uint16_t attributes = 0x001B;  // supported, colour, graphics; bit 6 set: no windowed access
    // bit 0 present, bit 1 readable, bit 2 writable. Write-only, as many cards had it: a move
    // then stores the window and loads nothing back, one copy fewer for every bank of a frame.
    uint8_t windowA = 0x05;
    uint8_t windowB = 0x00;
    uint16_t granularityKb = 64;
    uint16_t windowSizeKb = 64;
    uint16_t segmentA = 0xA000;
    uint16_t segmentB = 0x0000;
};

constexpr uint32_t videoMemorySize = 4 * 1024 * 1024;

// What the card offers by default: the truecolour 320 x 240 and/or 640 x 480 modes at 24 and 32
// bits, and a few ordinary modes a search has to pass over.
std::vector<Mode> standardModes(bool offer320, bool offer640);

// Replaces the mode table; back to text mode with video memory cleared.
void setModes(std::vector<Mode> modes);
const std::vector<Mode>& modes();

// The standard modes, text mode, video memory cleared, no hook: the load state.
void reset();

// Called after every mode change (the window follows the mode).
void setModeChangeHook(void (*hook)());

// What the screen shows: the video memory in the current mode, rows of bytesPerLine.
struct Display {
    bool graphics = false;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    uint32_t bytesPerLine = 0;
    const uint8_t* pixels = nullptr;
};
// Writes the open windows back to video memory first, as the card keeps them.
Display display();

uint8_t* videoMemory();

// The card's registers for a snapshot: the mode, the scan line and the window positions.
struct Registers {
    int current = -1;
    uint32_t bytesPerLine = 0;
    uint32_t windows[2] = {0, 0};
};
Registers registers();
// Back to saved registers; the window follows when the mode differs. Memory is restored apart.
void setRegisters(const Registers& saved);
// What of the card's memory a snapshot needs: the open windows in low memory and the video
// memory the current mode shows (rows of the logical scan line).
struct Span {
    uint8_t* address;
    uint64_t bytes;
};
void memoryInUse(std::vector<Span>& out);
// The window positions set with 4F05h between the last two calls of display(), i.e. for the frame
// shown last (tests count the chunks of a frame with it).
const std::vector<uint32_t>& frameWindowMoves();

}  // namespace machine::vesa
