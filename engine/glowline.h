// Soft light lines: a plus-shaped brush stamped at every step of a line, added with saturation.
#pragma once

#include <cstdint>
#include <cstring>

namespace engine {

// 32 profiles of 6 packed pixels (blue, green, red, 0), every colour byte even. Profiles 0..16 are
// drawn along the line's main direction, chosen by slope; profile 31 across it.
struct GlowBrush {
    uint32_t profile[32][6];
};
static_assert(sizeof(GlowBrush) == 768);

constexpr int crossProfile = 31;
// A stamp corner must lie in columns 0..313 and rows 0..233.
constexpr int stampColumns = 314;
constexpr int stampRows = 234;

// Adds an even packed value to the pixel at p: each colour byte becomes min((c & 0xFE) + v, 254).
// Works on the whole 32-bit word, so the byte after the three colour bytes (the fourth byte, or in
// 3-byte frames the next pixel's blue) loses its lowest bit.
inline void addSaturatedPixel(uint8_t* p, uint32_t v) {
    uint32_t d;
    std::memcpy(&d, p, 4);
    uint32_t t = (d & 0xFEFEFEFEu) + v;
    uint32_t k = t & 0x01010100u;
    t = (t | (k - (k >> 8))) & 0xFEFEFEFEu;
    std::memcpy(p, &t, 4);
}

// Corners (x0, y0) and (x1, y1) of the two end stamps; the last end point gets no stamp.
// No bounds test: every stamp corner must lie inside the limits above.
void drawGlowLine(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The same line; a stamp whose corner lies outside the limits is skipped whole.
void drawGlowLineClipped(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

}  // namespace engine
