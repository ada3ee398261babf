// The ripple step in pieces of sixteen cells, aligned to the frame's columns: the step over the
// whole frame uses them, and so does the logo mosaic, which adds the step to each frame row right
// after drawing it, while the row is still at hand.
#pragma once

// Its routines are always inlined: as calls in the mosaic's loops they cost more than their work.

#include <cstdint>

#include "effects/textwriter.h"
#include "engine/simd.h"
#include "video/video.h"

namespace effects {

// The sums of three neighbouring cells (x - 1, x, x + 1) of three rows of the old field, by cell:
// each row's sums are worked out once and used by the three rows around it.
struct RippleSums {
    alignas(16) uint16_t row[3][rippleWidth];
};

struct RippleFields {
    const uint8_t* old;  // the newest field before the step
    uint8_t* next;       // the field two steps old, which takes the step
};

// Swaps the fields' roles and works out the sums of rows 0 and 1.
RippleFields startRippleStep(RippleSums& sums);

// One interior row y (1..238) of the step.
struct RippleRow {
    const uint16_t* up;
    const uint16_t* mid;
    uint16_t* down;  // the sums of the row below, worked out on the way
    const uint8_t* centre;
    const uint8_t* below;
    uint8_t* out;
};

inline RippleRow rippleRow(RippleSums& sums, RippleFields f, int y) {
    return {sums.row[(y - 1) % 3], sums.row[y % 3],          sums.row[(y + 1) % 3],
            f.old + y * rippleWidth, f.old + (y + 1) * rippleWidth, f.next + y * rippleWidth};
}

// The three-cell sums of the sixteen cells of a row from column c on, widened, stored and
// returned. The border cells' own sums are never used: at the row's ends their missing neighbour
// is taken as 0, so that nothing is read outside the row.
struct RowSums {
    engine::u16x8 lo, hi;
};

__attribute__((always_inline)) inline RowSums storeRowSums(const uint8_t* cells, int c, uint16_t* sums) {
    using namespace engine;
    const u8x16 m = load16(cells + c);
    const u8x16 l = c == 0 ? __builtin_shufflevector(u8x16{}, m, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                                     29, 30)
                           : load16(cells + c - 1);
    const u8x16 r = c == rippleWidth - 16
                        ? __builtin_shufflevector(m, u8x16{}, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
                        : load16(cells + c + 1);
    const RowSums s{(widenLo(l) + widenLo(m)) + widenLo(r), (widenHi(l) + widenHi(m)) + widenHi(r)};
    store16(sums + c, s.lo);
    store16(sums + c + 8, s.hi);
    return s;
}

// The new heights of the sixteen cells of a row from column c (a multiple of 16) on: stored into
// the field, the border cells (columns 0 and 319) left as they are, and returned with 0 in the
// border cells, so that adding them to the frame leaves those pixels alone. The eight neighbours
// are the sums of the rows above and below and of the own row without the cell itself.
__attribute__((always_inline)) inline engine::u8x16 rippleHeights(const RippleRow& r, int c) {
    using namespace engine;
    const RowSums down = storeRowSums(r.below, c, r.down);
    const u8x16 centre = load16(r.centre + c), old = load16(r.out + c);
    const u16x8 lo = ((load16<u16x8>(r.up + c) + load16<u16x8>(r.mid + c)) + down.lo) - widenLo(centre);
    const u16x8 hi = ((load16<u16x8>(r.up + c + 8) + load16<u16x8>(r.mid + c + 8)) + down.hi) - widenHi(centre);
    // The difference to the cell two steps old, as a signed byte.
    const u8x16 diff = centre - old;
#if defined(__wasm_simd128__)
    // One instruction each in the browser; the shift form becomes a byte shuffle there.
    const i16x8 dlo = i16x8(wasm_i16x8_extend_low_i8x16(v128_t(diff))),
                dhi = i16x8(wasm_i16x8_extend_high_i8x16(v128_t(diff)));
#else
    const i16x8 dlo = i16x8(zipLo8(diff, diff)) >> 8, dhi = i16x8(zipHi8(diff, diff)) >> 8;
#endif
    u8x16 n = minBytes(narrowSaturated(i16x8(lo >> 3) + dlo, i16x8(hi >> 3) + dhi), splat8(uint8_t(rippleLimit)));
    if (c == 0 || c == rippleWidth - 16) {
        const u8x16 border = c == 0 ? u8x16{0xFF} : u8x16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
        n &= ~border;
        store16(r.out + c, n | (old & border));
    } else {
        store16(r.out + c, n);
    }
    return n;
}

// Sixteen heights as the bytes they add to sixteen pixels: to blue and green.
struct RipplePixels {
    engine::u8x16 a, b, c, d;  // d only for 4-byte pixels
};

__attribute__((always_inline)) inline RipplePixels ripplePixels(engine::u8x16 n) {
    using namespace engine;
    if constexpr (video::pixelBytes == 4) {
        const u16x8 lo = u16x8(zipLo8(n, n)), hi = u16x8(zipHi8(n, n));
        return {u8x16(zipLo16(lo, u16x8{})), u8x16(zipHi16(lo, u16x8{})), u8x16(zipLo16(hi, u16x8{})),
                u8x16(zipHi16(hi, u16x8{}))};
    } else {
        const Spread3 s = spreadPairs3(n);
        return {s.a, s.b, s.c, u8x16{}};
    }
}

// The ripple added to sixteen pixels, or written as sixteen pixels over black.
__attribute__((always_inline)) inline void addRipple(uint8_t* p, const RipplePixels& add) {
    using namespace engine;
    store16(p, addSaturated(load16(p), add.a));
    store16(p + 16, addSaturated(load16(p + 16), add.b));
    store16(p + 32, addSaturated(load16(p + 32), add.c));
    if constexpr (video::pixelBytes == 4) store16(p + 48, addSaturated(load16(p + 48), add.d));
}

__attribute__((always_inline)) inline void storeRippleOverBlack(uint8_t* p, const RipplePixels& add) {
    using namespace engine;
    store16(p, add.a);
    store16(p + 16, add.b);
    store16(p + 32, add.c);
    if constexpr (video::pixelBytes == 4) store16(p + 48, add.d);
}

}  // namespace effects
