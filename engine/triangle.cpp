#include "engine/triangle.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/simd.h"
#include "video/video.h"

namespace engine {

EdgeTablesRecord EdgeTables;

namespace {

constexpr int pictureWidth = video::frameWidth;
constexpr int pictureHeight = video::frameHeight;
constexpr int pixelBytes = video::pixelBytes;

// Columns in 64 bits: pixel addresses and counts then take them with no sign extension of their own.
using Column = std::ptrdiff_t;

inline bool inside(const MeshVertex& v) {
    return uint32_t(v.screenX) < uint32_t(pictureWidth) && uint32_t(v.screenY) < uint32_t(pictureHeight);
}

// Columns of far-off clipped triangles may not fit 16.16; such triangles are not drawn.
inline bool fits(const MeshVertex& v) { return v.screenX >= -32768 && v.screenX <= 32767; }

typedef double f64x2 __attribute__((vector_size(16)));

// Quotients truncated toward zero to 64 bits (all of them lie below 2^34 in magnitude). wasm has
// no lane conversion to 64 bits, and V8 checks each scalar one by converting it back; so in the
// browser build a whole double below 2^51 in magnitude is added to 1.5 * 2^52, which lands it among
// doubles one apart, and its bits less the constant's are the integer.
typedef int64_t i64x2 __attribute__((vector_size(16)));
inline i64x2 truncated(f64x2 q) {
#if defined(__wasm_simd128__) && !defined(INTRO_PLAIN_VECTORS)
    const f64x2 magic = f64x2{} + 6755399441055744.0;
    return i64x2(f64x2(wasm_f64x2_trunc(v128_t(q))) + magic) - i64x2(magic);
#else
    return i64x2{int64_t(q[0]), int64_t(q[1])};
#endif
}

// The quotients of the three edges: top -> right end, top -> left end, and the one between the
// lower two, from the higher of them down. a / h truncated toward zero: below 2^53 both convert to
// doubles exactly (x differences times 65536 stay below 2^49), and the quotient's rounding error,
// under |a / h| 2^-53, stays below 1 / h, the least distance of a fraction a / h from an integer:
// truncating the double quotient gives the integer quotient. Pairs of edges share one packed
// division, which the divider takes in the time of one. Edges with no height divide by 1 and go
// unused.
struct EdgeQuotients {
    int64_t h[3];
    int64_t x[3];
    uint16_t u[3], v[3];
};

__attribute__((always_inline)) inline EdgeQuotients edgeQuotients(const MeshVertex& top, const MeshVertex& rightEnd,
                                                                  const MeshVertex& leftEnd) {
    const bool leftLower = leftEnd.screenY > rightEnd.screenY;
    const MeshVertex& upper = leftLower ? rightEnd : leftEnd;
    const MeshVertex& lower = leftLower ? leftEnd : rightEnd;
    EdgeQuotients q;
    q.h[0] = int64_t(rightEnd.screenY) - top.screenY;
    q.h[1] = int64_t(leftEnd.screenY) - top.screenY;
    q.h[2] = int64_t(lower.screenY) - upper.screenY;
    auto divisor = [](int64_t h) { return double(h > 0 ? h : 1); };
    auto dx = [](const MeshVertex& p, const MeshVertex& r) { return double((int64_t(r.screenX) - p.screenX) * 65536); };
    // The texture takes the shorter way across its wrap.
    auto du = [](const MeshVertex& p, const MeshVertex& r) { return double(int16_t(uint16_t(r.u - p.u))); };
    auto dv = [](const MeshVertex& p, const MeshVertex& r) { return double(int16_t(uint16_t(r.v - p.v))); };
    const f64x2 h01{divisor(q.h[0]), divisor(q.h[1])};
    const f64x2 x01 = f64x2{dx(top, rightEnd), dx(top, leftEnd)} / h01;
    const f64x2 u01 = f64x2{du(top, rightEnd), du(top, leftEnd)} / h01;
    const f64x2 v01 = f64x2{dv(top, rightEnd), dv(top, leftEnd)} / h01;
    const f64x2 xu2 = f64x2{dx(upper, lower), du(upper, lower)} / divisor(q.h[2]);
#if defined(__wasm_simd128__) && !defined(INTRO_PLAIN_VECTORS)
    // 0 / h in the second lane: one conversion for the pair, as for the others.
    const f64x2 v2 = f64x2{dv(upper, lower), 0.0} / divisor(q.h[2]);
#else
    const f64x2 v2{dv(upper, lower) / divisor(q.h[2]), 0.0};
#endif
    const i64x2 x = truncated(x01), u = truncated(u01), v = truncated(v01), xu = truncated(xu2);
    q.x[0] = x[0], q.x[1] = x[1], q.x[2] = xu[0];
    q.u[0] = uint16_t(u[0]), q.u[1] = uint16_t(u[1]), q.u[2] = uint16_t(xu[1]);
    q.v[0] = uint16_t(v[0]), q.v[1] = uint16_t(v[1]), q.v[2] = uint16_t(truncated(v2)[0]);
    return q;
}

// One edge from the upper vertex p down to q with height h and its steps, stored for the rows that
// lie in the picture; rows above it are stepped over. False when the x step does not fit 32 bits.
template <bool leftSide>
__attribute__((always_inline)) inline bool setUpEdge(const MeshVertex& p, const MeshVertex& q, int64_t h,
                                                     int64_t xStep, uint16_t uStep, uint16_t vStep) {
    auto& e = EdgeTables;
    if (h <= 0) return true;  // no height: the side keeps its steps
    if (xStep < INT32_MIN || xStep > INT32_MAX) return false;
    // Rows above the picture are stepped over, rows below it not stored.
    const int32_t first = std::max(p.screenY, 0);
    const int32_t end = std::min(q.screenY, pictureHeight);
    const int64_t skipped = first - int64_t(p.screenY);
    uint32_t x = uint32_t(int64_t(p.screenX) * 65536 + skipped * xStep);
    if constexpr (leftSide) {
        e.xStepLeft = int32_t(xStep);
        e.uStepLeft = uStep;
        e.vStepLeft = vStep;
        uint16_t u = uint16_t(p.u + skipped * uStep);
        uint16_t v = uint16_t(p.v + skipped * vStep);
        for (int32_t y = first; y < end; ++y) {
            e.leftX[y] = int32_t(x);
            e.leftU[y] = u;
            e.leftV[y] = v;
            x += uint32_t(xStep);
            u = uint16_t(u + uStep);
            v = uint16_t(v + vStep);
        }
    } else {
        e.xStepRight = int32_t(xStep);
        e.uStepRight = uStep;
        e.vStepRight = vStep;
        for (int32_t y = first; y < end; ++y) {
            e.rightX[y] = int32_t(x);
            x += uint32_t(xStep);
        }
    }
    return true;
}

// The horizontal gradient from the side steps. Both in one division: numerators below 2^31 and
// widths below 2^33 are exact doubles (see edgeQuotients).
inline void setUpGradient() {
    auto& e = EdgeTables;
    const int64_t width = int64_t(e.xStepRight) - e.xStepLeft;
    if (width == 0) {
        e.uGradient = e.vGradient = 0;  // parallel sides: the texture is held across the row
    } else {
        const f64x2 q = f64x2{double(int64_t(int16_t(uint16_t(e.uStepRight - e.uStepLeft))) * 65536),
                              double(int64_t(int16_t(uint16_t(e.vStepRight - e.vStepLeft))) * 65536)} /
                        double(width);
        const i64x2 whole = truncated(q);
        e.uGradient = uint16_t(whole[0]);
        e.vGradient = uint16_t(whole[1]);
    }
}

// Edges and the horizontal gradient; false when the triangle cannot be set up.
bool setUpTriangle(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd) {
    const EdgeQuotients q = edgeQuotients(top, rightEnd, leftEnd);
    if (!setUpEdge<false>(top, rightEnd, q.h[0], q.x[0], q.u[0], q.v[0]) ||
        !setUpEdge<true>(top, leftEnd, q.h[1], q.x[1], q.u[1], q.v[1]))
        return false;
    if (leftEnd.screenY > rightEnd.screenY) {
        if (!setUpEdge<false>(rightEnd, leftEnd, q.h[2], q.x[2], q.u[2], q.v[2])) return false;
    } else if (rightEnd.screenY > leftEnd.screenY) {
        if (!setUpEdge<true>(leftEnd, rightEnd, q.h[2], q.x[2], q.u[2], q.v[2])) return false;
    }
    setUpGradient();
    return true;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void store32(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

// The three colour bytes of w at q, the byte after them untouched.
inline void storeColours(uint8_t* q, uint32_t w) {
    const uint16_t low = uint16_t(w);
    std::memcpy(q, &low, 2);
    q[2] = uint8_t(w >> 16);
}

// Halves the three colour bytes and adds the texel (at most 127 + 126, no carries).
inline uint32_t blend(uint32_t d, uint32_t texel) { return ((d & 0x00FEFEFEu) >> 1) + texel; }

// u and v side by side in every pair of 16-bit lanes.
inline u16x8 pairs(uint16_t u, uint16_t v) { return u16x8(u32x4{} + (uint32_t(u) | uint32_t(v) << 16)); }

// The texture positions of a row's first four pixels: u and v of the pixel x + i in the lanes 2i
// and 2i + 1. A row loop steps u and v of them with one add along with the side, so a span needs
// no set-up of its own.
typedef u16x8 SpanPlaces;

// The per-pixel gradient in the lanes of the places: one step in every pair, i steps in pair i,
// four and eight steps.
struct Gradient {
    u16x8 one, lanes, four, eight;
};

inline Gradient gradient(uint16_t du, uint16_t dv) {
    const u16x8 step = pairs(du, dv);
    return {step, step * u16x8{0, 0, 1, 1, 2, 2, 3, 3}, step * 4, step * 8};
}

inline SpanPlaces spanPlaces(uint16_t u, uint16_t v, const Gradient& g) { return pairs(u, v) + g.lanes; }

// The places n pixels on (16-bit products wrap as the positions do).
inline SpanPlaces stepPlaces(SpanPlaces places, uint32_t n, const Gradient& g) {
    return places + g.one * uint16_t(n);
}

// The blend of four 4-byte pixels as one rounding average: the colour bytes of d & halve are even,
// so averaging them with the zero bytes of d & keep halves them exactly, and the fourth byte,
// averaged with itself, stays. A lane with both masks all ones and no texel stays as it was,
// which lets a group of fewer than four pixels take its masks from a table by its count.
template <bool clearNext>
struct GroupMasks {
    static constexpr uint32_t h = clearNext ? 0xFEFEFEFEu : 0xFFFEFEFEu, k = clearNext ? 0xFE000000u : 0xFF000000u,
                              all = ~0u;
    // By the group's pixel count c, 1 to 4: halve at c, keep at 5 + c, the texels at 10 + c (one
    // table, one base address).
    static constexpr u32x4 table[15] = {
        {all, all, all, all}, {h, all, all, all}, {h, h, all, all}, {h, h, h, all}, {h, h, h, h},
        {all, all, all, all}, {k, all, all, all}, {k, k, all, all}, {k, k, k, all}, {k, k, k, k},
        {0, 0, 0, 0},         {all, 0, 0, 0},     {all, all, 0, 0}, {all, all, all, 0}, {all, all, all, all}};
};

inline u32x4 blendGroup(u32x4 d, u32x4 t, u32x4 halve, u32x4 keep) {
    return u32x4(averageUp(u8x16(d & halve), u8x16(d & keep))) + t;
}

// Four texels in one vector. Each is loaded straight into a vector register: built from the
// values, the compiler takes half of them through a general register first.
inline u32x4 texels4(const uint32_t* texture, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
#if defined(INTRO_VECTORS_SSE2)
    auto one = [texture](uint32_t i) { return _mm_cvtsi32_si128(int32_t(texture[i])); };
    return u32x4(_mm_unpacklo_epi64(_mm_unpacklo_epi32(one(i0), one(i1)), _mm_unpacklo_epi32(one(i2), one(i3))));
#else
    return u32x4{texture[i0], texture[i1], texture[i2], texture[i3]};
#endif
}

// Four 3-byte pixels: 12 bytes in the low lanes of a vector, read and written with no access past
// them.
inline u64x2 load12(const uint8_t* p) {
#if defined(INTRO_VECTORS_SSE2)
    return u64x2(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                    _mm_cvtsi32_si128(int32_t(load32(p + 8)))));
#else
    uint64_t lo;
    std::memcpy(&lo, p, 8);
    return u64x2{lo, load32(p + 8)};
#endif
}
inline void store12(uint8_t* p, u64x2 w) {
#if defined(INTRO_VECTORS_SSE2)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), __m128i(w));
    store32(p + 8, uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(__m128i(w), __m128i(w)))));
#else
    const uint64_t lo = w[0];
    std::memcpy(p, &lo, 8);
    store32(p + 8, uint32_t(w[1]));
#endif
}

// The texels at four indices packed to three bytes each, as load12 reads the pixels. Each goes
// straight into a vector register and is shifted into place there.
inline u64x2 packedTexels(const uint32_t* texture, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
#if defined(INTRO_VECTORS_SSE2)
    auto one = [texture](uint32_t k) { return _mm_cvtsi32_si128(int32_t(texture[k])); };
    const __m128i low = _mm_or_si128(one(i0), _mm_slli_epi64(one(i1), 24));
    const __m128i high = _mm_or_si128(one(i2), _mm_slli_epi64(one(i3), 24));
    return u64x2(_mm_or_si128(low, _mm_slli_si128(high, 6)));
#else
    const uint64_t t0 = texture[i0], t1 = texture[i1], t2 = texture[i2], t3 = texture[i3];
    return u64x2{t0 | t1 << 24 | t2 << 48, t2 >> 16 | t3 << 8};
#endif
}

// The texel indices, row v >> 8 and column u >> 8, of the four pixels at places lo and the four
// at hi: the high bytes of each u, v pair packed side by side.
inline u16x8 texelIndices(SpanPlaces lo, SpanPlaces hi) {
    return u16x8(narrowSaturated(i16x8(lo >> 8), i16x8(hi >> 8)));
}

// One span of the blend, from column x on. With 4-byte pixels the fourth byte is kept, and with
// clearNext it loses its lowest bit. With 3-byte pixels only the colour bytes are read and
// written, so no access overlaps the one before (a word at a 3-byte step would stall on every
// pixel); the next pixel's blue loses its lowest bit when clearNext asks, which inside the span
// the next blend's halving makes no difference to, so only the byte after the span is touched.
// Pixels go four at a time: the last four are blended first from the picture as it was and stored
// last, over the group before, which gives them the same values: fewer, steadier branches per row
// than a pixel-by-pixel tail. 4-byte spans of up to four, most of them, are one masked group where
// the row has room after them, and go pixel by pixel at the picture's right edge; 3-byte spans
// under four go pixel by pixel with no loop, entered by their length. The first four pixels'
// texels come from the row's places and the next four from four steps on; only longer spans step
// on from them.
template <bool clearNext>
__attribute__((always_inline)) inline void span(uint8_t* row, Column x, Column count, SpanPlaces places,
                                                const Gradient& g, const uint32_t* texture) {
    uint8_t* p = row + x * pixelBytes;
    if constexpr (pixelBytes == 4) {
        uint8_t* const end = p + count * 4;
        constexpr uint32_t keep = clearNext ? 0xFE000000u : 0xFF000000u;
        auto blend4 = [](u32x4 d, u32x4 t) {
            using M = GroupMasks<clearNext>;
            return blendGroup(d, t, u32x4{} + M::h, u32x4{} + M::k);
        };
        auto gather = [texture](const uint16_t* i) __attribute__((always_inline)) {
            return texels4(texture, i[0], i[1], i[2], i[3]);
        };
        // The texels of lanes from to from + 3, straight from the vector.
        auto gatherLanes = [texture](u16x8 i, int from) __attribute__((always_inline)) {
            return texels4(texture, i[from], i[from + 1], i[from + 2], i[from + 3]);
        };
        if (count > 8) {
            const int back = int(count - 4);
            const SpanPlaces last = stepPlaces(places, uint32_t(back), g);
            const u32x4 tail = blend4(load16<u32x4>(end - 16), gatherLanes(texelIndices(last, last), 0));
            const u16x8 at = texelIndices(places, places + g.four);
            store16(p, blend4(load16<u32x4>(p), gatherLanes(at, 0)));
            store16(p + 16, blend4(load16<u32x4>(p + 16), gatherLanes(at, 4)));
            // Eight pixels a step from the row's places on; the last group of a step only while
            // more than four pixels are left, as before the tail.
            for (p += 32, count -= 8; count > 4; count -= 8, p += 32) {
                places += g.eight;
                const u16x8 step = texelIndices(places, places + g.four);
                store16(p, blend4(load16<u32x4>(p), gatherLanes(step, 0)));
                if (count <= 8) break;
                store16(p + 16, blend4(load16<u32x4>(p + 16), gatherLanes(step, 4)));
            }
            store16(end - 16, tail);
        } else if (count > 4) {
            // The last four begin at a lane that varies: read from memory.
            const u16x8 at = texelIndices(places, places + g.four);
            alignas(16) uint16_t indices[8];
            store16(indices, at);
            const u32x4 tail = blend4(load16<u32x4>(end - 16), gather(indices + (count - 4)));
            store16(p, blend4(load16<u32x4>(p), gatherLanes(at, 0)));
            store16(end - 16, tail);
        } else if (x + 4 <= pictureWidth) {
            // Up to four pixels as one group, the pixels after the span written back as they were.
            const u32x4* const m = GroupMasks<clearNext>::table + count;
            const u32x4 texels = gatherLanes(texelIndices(places, places), 0) & m[10];
            store16(p, blendGroup(load16<u32x4>(p), texels, m[0], m[5]));
        } else {
            const u16x8 at = texelIndices(places, places);
            // At the picture's right edge: pixel by pixel, never past the row.
            auto pixel = [&](int i) __attribute__((always_inline)) {
                const uint32_t d = load32(p + 4 * i);
                store32(p + 4 * i, (((d & 0x00FEFEFEu) >> 1) + texture[at[i]]) | (d & keep));
            };
            switch (count) {
                case 3: pixel(2); [[fallthrough]];
                case 2: pixel(1); [[fallthrough]];
                case 1: pixel(0); break;
                default: break;
            }
        }
    } else {
        // Four pixels at a time as 12 bytes in one vector: the texels packed to three bytes, the
        // halving and the add on whole lanes (no byte carries into the next).
        auto blend12 = [](u64x2 d, u64x2 t) { return ((d & 0xFEFEFEFEFEFEFEFEull) >> 1) + t; };
        if (count >= 4) {
            // The last four first, stored last; the byte after the span loses its lowest bit
            // when clearNext asks.
            uint8_t* const last = p + 3 * (count - 4);
            alignas(16) uint16_t at[8];
            store16(at, texelIndices(places, places + g.four));
            auto group = [&](uint8_t* q, const uint16_t* i) __attribute__((always_inline)) {
                return blend12(load12(q), packedTexels(texture, i[0], i[1], i[2], i[3]));
            };
            if (count > 8) {
                const u16x8 lastAt = texelIndices(stepPlaces(places, uint32_t(count - 4), g), places);
                const u64x2 tail =
                    blend12(load12(last), packedTexels(texture, lastAt[0], lastAt[1], lastAt[2], lastAt[3]));
                // Eight pixels a step while more than twelve are left, then one or two groups
                // before the tail.
                for (; count > 12; count -= 8, p += 24) {
                    store12(p, group(p, at));
                    store12(p + 12, group(p + 12, at + 4));
                    places += g.eight;
                    store16(at, texelIndices(places, places + g.four));
                }
                store12(p, group(p, at));
                if (count > 8) store12(p + 12, group(p + 12, at + 4));
                store12(last, tail);
            } else {
                // The last four begin at a varying place among the first eight's indices.
                const u64x2 tail = group(last, at + (count - 4));
                store12(p, group(p, at));
                store12(last, tail);
            }
            if constexpr (clearNext) last[12] &= 0xFE;
            return;
        }
        const u16x8 at = texelIndices(places, places);
        // Up to three pixels straight through in order along the row: each reads a word, which
        // takes in the next pixel's blue, before the pixel after it is written. The last one
        // writes its word whole, the byte after the span cleared or kept as read; clipped, a span
        // that ends at the row's end writes only its colour bytes.
        uint8_t* const end = p + 3 * count;
        auto pixel = [&](int i) __attribute__((always_inline)) {
            uint8_t* const q = p + 3 * i;
            storeColours(q, blend(load32(q), texture[at[i]]));
        };
        auto lastPixel = [&](int i) __attribute__((always_inline)) {
            constexpr uint32_t keep = clearNext ? 0xFE000000u : 0xFF000000u;
            uint8_t* const q = end - 3;
            if (!clearNext && end == row + pictureWidth * 3) {
                uint16_t low;
                std::memcpy(&low, q, 2);
                return storeColours(q, blend(uint32_t(low) | uint32_t(q[2]) << 16, texture[at[i]]));
            }
            const uint32_t d = load32(q);
            store32(q, blend(d, texture[at[i]]) | (d & keep));
        };
        switch (count) {
            case 3: pixel(0), pixel(1), lastPixel(2); break;
            case 2: pixel(0), lastPixel(1); break;
            case 1: lastPixel(0); break;
            default: break;
        }
    }
}

// The rows of a triangle whose vertices are all in the picture, from the edge tables.
void drawRows(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
              const uint32_t* texture) {
    const auto& e = EdgeTables;
    const Gradient g = gradient(e.uGradient, e.vGradient);
    const int32_t last = std::max(rightEnd.screenY, leftEnd.screenY) - 1;
    for (int32_t y = top.screenY; y <= last; ++y) {
        const int32_t xl = e.leftX[y] >> 16, xr = e.rightX[y] >> 16;
        if (xl < xr) span<true>(RowTable[y], xl, xr - xl, spanPlaces(e.leftU[y], e.leftV[y], g), g, texture);
    }
}

// One loop steps both sides, stores them as setUpTriangle would (every row from the top's to
// the bottom's that lies in the picture, on both sides) and draws the row: no loop of its own per
// edge, whose ends the branch predictor misses on triangles of a few rows. The top must be on the
// smallest row and every x step fit 32 bits. Clipped, rows above the picture are stepped over and
// rows below it left out, and each row is cut to the picture's columns.
template <bool clipped>
__attribute__((always_inline)) inline void drawStepped(const MeshVertex& top, const MeshVertex& rightEnd,
                                                       const MeshVertex& leftEnd, const EdgeQuotients& q,
                                                       const uint32_t* texture) {
    auto& e = EdgeTables;
    if (q.h[0] > 0) e.xStepRight = int32_t(q.x[0]), e.uStepRight = q.u[0], e.vStepRight = q.v[0];
    if (q.h[1] > 0) e.xStepLeft = int32_t(q.x[1]), e.uStepLeft = q.u[1], e.vStepLeft = q.v[1];
    const bool leftLower = leftEnd.screenY > rightEnd.screenY, rightLower = rightEnd.screenY > leftEnd.screenY;
    if (leftLower) e.xStepRight = int32_t(q.x[2]), e.uStepRight = q.u[2], e.vStepRight = q.v[2];
    if (rightLower) e.xStepLeft = int32_t(q.x[2]), e.uStepLeft = q.u[2], e.vStepLeft = q.v[2];
    setUpGradient();
    // Read once: the row loop's table stores could alias them.
    const Gradient g = gradient(e.uGradient, e.vGradient);
    // The lower end's row switches one side to the third edge.
    const int32_t middle = std::min(rightEnd.screenY, leftEnd.screenY);
    const int32_t bottom = std::max(rightEnd.screenY, leftEnd.screenY);
    int32_t first = top.screenY, end = bottom;
    if constexpr (clipped) {
        first = std::max(first, 0);
        end = std::min(end, pictureHeight);
        if (first >= end) return;
    }
    // A side's place at row first on the edge from p with step x: rows above the picture stepped over.
    auto startX = [first](const MeshVertex& p, int64_t x) {
        return uint32_t(int64_t(p.screenX) * 65536 + (first - int64_t(p.screenY)) * x);
    };
    // Clipped, a side whose third edge begins above the first row starts on it.
    const bool rightOnThird = clipped && leftLower && middle <= first;
    const bool leftOnThird = clipped && rightLower && middle <= first;
    uint32_t xRight = rightOnThird ? startX(rightEnd, q.x[2]) : startX(top, q.x[0]);
    uint32_t xLeft = leftOnThird ? startX(leftEnd, q.x[2]) : startX(top, q.x[1]);
    uint32_t stepRight = uint32_t(rightOnThird ? q.x[2] : q.x[0]), stepLeft = uint32_t(leftOnThird ? q.x[2] : q.x[1]);
    const MeshVertex& leftStart = leftOnThird ? leftEnd : top;
    const int64_t leftSkipped = first - int64_t(leftStart.screenY);
    const uint16_t leftUStep = leftOnThird ? q.u[2] : q.u[1], leftVStep = leftOnThird ? q.v[2] : q.v[1];
    // The left side's texture position is the first pair of the row's places, which hold it in a
    // vector register, out of the way of the side's integers.
    SpanPlaces places = spanPlaces(uint16_t(leftStart.u + leftSkipped * leftUStep),
                                   uint16_t(leftStart.v + leftSkipped * leftVStep), g);
    u16x8 placeStep = pairs(leftUStep, leftVStep);
    // The tables through one base register, hidden from the compiler, which would otherwise take
    // each table's address anew on every row (a position-independent address takes no index).
    EdgeTablesRecord* tables = &e;
#if defined(__x86_64__)
    asm("" : "+r"(tables));
#endif
    auto storeTables = [&](int32_t y) __attribute__((always_inline)) {
        tables->rightX[y] = int32_t(xRight);
        tables->leftX[y] = int32_t(xLeft);
        // u and v out of the vector as one word: one move, where each lane takes an extract.
        const uint32_t uv = u32x4(places)[0];
        tables->leftU[y] = uint16_t(uv);
        tables->leftV[y] = uint16_t(uv >> 16);
    };
    int32_t y = first;
    if (!clipped && middle > first) {
        // The top's row is one point unless the top is flat: its tables only, no span.
        storeTables(y);
        xRight += stepRight;
        xLeft += stepLeft;
        places += placeStep;
        ++y;
    }
    // The rows down to the lower end's, then from its row on with that side on the third edge: the
    // switch stays out of the row loop, which then carries fewer values (the browser's compiler
    // keeps the rest in registers).
    int32_t stop = middle > y && middle < end ? middle : end;
    for (;;) {
        if (y == middle && y < end) {
            if (leftLower) {
                xRight = uint32_t(rightEnd.screenX) << 16;
                stepRight = uint32_t(q.x[2]);
            } else {
                xLeft = uint32_t(leftEnd.screenX) << 16;
                places = spanPlaces(leftEnd.u, leftEnd.v, g);
                stepLeft = uint32_t(q.x[2]), placeStep = pairs(q.u[2], q.v[2]);
            }
        }
        for (; y < stop; ++y) {
            storeTables(y);
            // Unclipped, every side lies between two vertices' columns, none of them negative: the
            // shift needs no sign.
            Column xl = clipped ? Column(int32_t(xLeft)) >> 16 : Column(xLeft >> 16);
            Column xr = clipped ? Column(int32_t(xRight)) >> 16 : Column(xRight >> 16);
            if constexpr (clipped) {
                if (xr > pictureWidth) xr = pictureWidth;
                if (xl < 0) {
                    // Cut at the left edge: the texture stepped on from the side.
                    if (xr > 0)
                        span<false>(RowTable[y], 0, xr, stepPlaces(places, uint32_t(-xl), g), g, texture);
                } else if (xl < xr) {
                    span<false>(RowTable[y], xl, xr - xl, places, g, texture);
                }
            } else {
                if (xl < xr) span<true>(RowTable[y], xl, xr - xl, places, g, texture);
            }
            xRight += stepRight;
            xLeft += stepLeft;
            places += placeStep;
        }
        if (stop == end) return;
        stop = end;
    }
}

}  // namespace

void drawTriangle(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
                  const uint32_t* texture) {
    if (!inside(top) || !inside(rightEnd) || !inside(leftEnd)) {
        drawTriangleClipped(top, rightEnd, leftEnd, texture);  // never write outside the frame
        return;
    }
    if (top.screenY > rightEnd.screenY || top.screenY > leftEnd.screenY) {
        // The top is not on the smallest row: the edges set up one after the other, as they read.
        setUpTriangle(top, rightEnd, leftEnd);
        drawRows(top, rightEnd, leftEnd, texture);
        return;
    }
    drawStepped<false>(top, rightEnd, leftEnd, edgeQuotients(top, rightEnd, leftEnd), texture);
}

void drawTriangleClipped(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
                         const uint32_t* texture) {
    if (!fits(top) || !fits(rightEnd) || !fits(leftEnd)) return;
    if (top.screenY <= rightEnd.screenY && top.screenY <= leftEnd.screenY) {
        const EdgeQuotients q = edgeQuotients(top, rightEnd, leftEnd);
        auto wide = [](int64_t h, int64_t x) { return h > 0 && (x < INT32_MIN || x > INT32_MAX); };
        if (!wide(q.h[0], q.x[0]) && !wide(q.h[1], q.x[1]) && !wide(q.h[2], q.x[2])) {
            drawStepped<true>(top, rightEnd, leftEnd, q, texture);
            return;
        }
    }
    // The top not on the smallest row, or a step too wide: the edges set up one after the other,
    // which leave the tables as far as they got.
    if (!setUpTriangle(top, rightEnd, leftEnd)) return;
    const auto& e = EdgeTables;
    const Gradient g = gradient(e.uGradient, e.vGradient);
    const int32_t first = std::max(top.screenY, 0);
    const int32_t last = std::min(std::max(rightEnd.screenY, leftEnd.screenY), pictureHeight) - 1;
    for (int32_t y = first; y <= last; ++y) {
        int32_t xl = e.leftX[y] >> 16, xr = e.rightX[y] >> 16;
        if (xr > pictureWidth) xr = pictureWidth;
        if (xl >= pictureWidth) continue;
        uint16_t u = e.leftU[y], v = e.leftV[y];
        if (xl < 0) {
            u = uint16_t(u + uint32_t(-xl) * e.uGradient);
            v = uint16_t(v + uint32_t(-xl) * e.vGradient);
            xl = 0;
        }
        if (xr <= 0 || xl >= xr) continue;
        span<false>(RowTable[y], xl, xr - xl, spanPlaces(u, v, g), g, texture);
    }
}

}  // namespace engine
