// Soft light lines: a plus-shaped brush stamped at every step of a line, added with saturation.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Byte by byte, for any v: the glow lines add sums that have saturated at 255.
constexpr uint32_t addSaturatedWord(uint32_t d, uint32_t v) {
    uint32_t r = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = (d >> shift & 0xFE) + (v >> shift & 0xFF);
        r |= ((s > 255 ? 255 : s) & 0xFE) << shift;
    }
    return r;
}

inline void addSaturatedPixel(uint8_t* p, uint32_t v) {
    int32_t d;
    std::memcpy(&d, p, 4);
#if defined(__SSE2__)
    // The byte-wise saturating add of the vector unit, on one 32-bit lane.
    const __m128i even = _mm_set1_epi8(char(0xFE));
    d = _mm_cvtsi128_si32(
        _mm_and_si128(_mm_adds_epu8(_mm_and_si128(_mm_cvtsi32_si128(d), even), _mm_cvtsi32_si128(int32_t(v))), even));
#else
    d = int32_t(addSaturatedWord(uint32_t(d), v));
#endif
    std::memcpy(p, &d, 4);
}

// A run of bytes at once: dst[i] = min(254, (dst[i] & 0xFE) + src[i]) for i < count, src bytes
// even. The same result as adding pixel by pixel, since every byte is touched by one add only.
inline void addEvenBytes(uint8_t* dst, const uint8_t* src, int count) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i even = _mm_set1_epi8(char(0xFE));
    for (; i + 16 <= count; i += 16) {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        d = _mm_and_si128(_mm_adds_epu8(_mm_and_si128(d, even), s), even);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), d);
    }
    if (i + 8 <= count) {  // the 24-byte row strip of a stamp ends here
        __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i));
        __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        d = _mm_and_si128(_mm_adds_epu8(_mm_and_si128(d, even), s), even);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), d);
        i += 8;
    }
    if (i + 4 <= count) {  // a row of an odd-sized flare ends here
        int32_t w, v;
        std::memcpy(&w, dst + i, 4);
        std::memcpy(&v, src + i, 4);
        w = _mm_cvtsi128_si32(
            _mm_and_si128(_mm_adds_epu8(_mm_and_si128(_mm_cvtsi32_si128(w), even), _mm_cvtsi32_si128(v)), even));
        std::memcpy(dst + i, &w, 4);
        i += 4;
    }
#endif
    for (; i < count; ++i) {
        unsigned v = (dst[i] & 0xFEu) + src[i];
        dst[i] = uint8_t(v > 254 ? 254 : v);
    }
}

// dst[i] = min(255, a[i] + b[i]) for i < count; dst may be a.
inline void addBytesSaturated(uint8_t* dst, const uint8_t* a, const uint8_t* b, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(x, y));
    }
#endif
    for (; i < count; ++i) {
        unsigned v = unsigned(a[i]) + b[i];
        dst[i] = uint8_t(v > 255 ? 255 : v);
    }
}

// A brush made ready for many lines: each profile's row strip laid out as the lines across load
// it, and the cross profile's as the lines down do, instead of once for every line.
struct GlowPen {
    alignas(16) uint8_t rowStrips[17][64];  // 16 zero bytes, then the strip with the cross value in it
    alignas(16) uint8_t crossStrip[32];
    GlowBrush brush;
};
void prepareGlowPen(GlowPen& pen, const GlowBrush& brush);

// Corners (x0, y0) and (x1, y1) of the two end stamps; the last end point gets no stamp.
// No bounds test: every stamp corner must lie inside the limits above.
void drawGlowLine(const GlowPen& pen, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The same line; a stamp whose corner lies outside the limits is skipped whole.
void drawGlowLineClipped(const GlowPen& pen, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The same from a brush, prepared for this one line (for a few lines; many take a pen).
void drawGlowLine(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void drawGlowLineClipped(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

}  // namespace engine
