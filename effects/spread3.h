// Sixteen byte values spread over the 48 bytes of sixteen 3-byte pixels by 16-bit lane shuffles
// and multiplies: a pixel's pair (v, v) is a lane times 0x101, a byte on its own a lane times 1 or
// 0x100. The same bytes as engine::spreadPairs3 and spreadTriples3, without their scalar words.
#pragma once

#include "engine/simd.h"

namespace effects {

// (v, v, 0) per pixel.
inline engine::Spread3 spreadPairs(engine::u8x16 v) {
    using namespace engine;
    const u16x8 lo = widenLo(v), hi = widenHi(v);
    const u16x8 m0{0x101, 0x100, 1, 0x101, 0x100, 1, 0x101, 0x100};
    const u16x8 m1{1, 0x101, 0x100, 1, 0x101, 0x100, 1, 0x101};
    const u16x8 m2{0x100, 1, 0x101, 0x100, 1, 0x101, 0x100, 1};
#if defined(INTRO_VECTORS_SSE2)
    // Lanes 0 1 1 2 3 3 4 5, 5 6 7 7 8 9 9 10 and 11 11 12 13 13 14 15 15 of the widened values.
    const __m128i l = __m128i(lo), h = __m128i(hi);
    const __m128i s0 = _mm_shufflelo_epi16(_mm_shufflehi_epi16(_mm_shuffle_epi32(l, _MM_SHUFFLE(2, 1, 1, 0)),
                                                                _MM_SHUFFLE(3, 2, 1, 1)),
                                           _MM_SHUFFLE(2, 1, 1, 0));
    const __m128i mid = _mm_unpacklo_epi8(_mm_srli_si128(__m128i(v), 4), _mm_setzero_si128());  // lanes 4..11
    const __m128i s1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(mid, _MM_SHUFFLE(3, 3, 2, 1)), _MM_SHUFFLE(2, 1, 1, 0));
    const __m128i s2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_shuffle_epi32(h, _MM_SHUFFLE(3, 2, 2, 1)),
                                                               _MM_SHUFFLE(3, 2, 1, 1)),
                                           _MM_SHUFFLE(3, 3, 2, 1));
    return {u8x16(u16x8(s0) * m0), u8x16(u16x8(s1) * m1), u8x16(u16x8(s2) * m2)};
#else
    return {u8x16(u16x8(__builtin_shufflevector(lo, lo, 0, 1, 1, 2, 3, 3, 4, 5)) * m0),
            u8x16(u16x8(__builtin_shufflevector(lo, hi, 5, 6, 7, 7, 8, 9, 9, 10)) * m1),
            u8x16(u16x8(__builtin_shufflevector(hi, hi, 3, 3, 4, 5, 5, 6, 7, 7)) * m2)};
#endif
}

// (v, v, v) per pixel: the pairs, and the pairs one byte later.
inline engine::Spread3 spreadTriples(engine::u8x16 v) {
    using namespace engine;
    const Spread3 p = spreadPairs(v);
#if defined(INTRO_VECTORS_SSE2)
    auto later = [](u8x16 x, u8x16 before) {
        return u8x16(_mm_or_si128(_mm_slli_si128(__m128i(x), 1), _mm_srli_si128(__m128i(before), 15)));
    };
#else
    auto later = [](u8x16 x, u8x16 before) {
        return __builtin_shufflevector(before, x, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
    };
#endif
    return {p.a | later(p.a, u8x16{}), p.b | later(p.b, p.a), p.c | later(p.c, p.b)};
}

}  // namespace effects
