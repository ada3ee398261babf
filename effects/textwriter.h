// The ripple text writer of part 1: a height-field ripple over the whole frame, and pages of text
// revealed one character per beat of the soundtrack, each glyph dropped into the field.
#pragma once

#include <cstdint>

namespace effects {

constexpr int rippleWidth = 320;
constexpr int rippleHeight = 240;
constexpr int rippleCells = rippleWidth * rippleHeight;
constexpr uint32_t rippleFieldBytes = 2 * rippleCells;  // 153,600
constexpr int rippleLimit = 191;

constexpr int glyphCount = 48;  // codes 48..95
constexpr int glyphSize = 16;
constexpr int glyphBytes = glyphSize * glyphSize;

// Page records: a position (2, column, row) moves the pen to (16 column, 16 row); a code 48..95
// draws glyph code - 48 and moves the pen 16 pixels right; 0xFF ends the page.
constexpr uint8_t pagePosition = 2;
constexpr uint8_t pageEnd = 0xFF;
constexpr uint8_t blankCode = 95;

extern const uint8_t* const GlyphFont;  // 48 glyphs of 16 x 16 ink values 0..3
// The six pages one after the other, followed by one more end marker as a guard: after the last
// page turn the writer reads that marker and draws nothing.
extern const uint8_t* const TextPages;
extern const int textPagesSize;  // the six pages, the guard not counted
constexpr int textPageCount = 6;

struct TextWriterRecord {
    uint8_t* field[2] = {nullptr, nullptr};
    int current = 0;           // the field that holds the newest step
    int32_t pageStart = 0;     // offset of the current page in TextPages
    int32_t revealedCount = 0;
};
extern TextWriterRecord TextWriter;

// Takes and clears the two fields, first page, nothing revealed. False when memory runs out.
bool initTextWriter();
// One ripple step over the frame, the revealed text, then the pending text events.
void drawRippleText();

// The parts of a frame step, for tests and benchmarks.
void stepRipple(uint8_t* frame);
// Draws the revealed characters of the current page; returns the reading position where it stopped.
int32_t drawPageText(uint8_t* frame);
void takeTextEvents(int32_t readingPosition);

}  // namespace effects
