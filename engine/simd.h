// 16-byte vectors for the pixel loops. The arithmetic is written with the compilers' vector
// extensions, which g++ and clang (and so the browser build) both take; the few operations they
// cannot say well go through SSE2 or wasm SIMD intrinsics, with a plain form for anything else.
#pragma once

#include <cstdint>
#include <cstring>

// INTRO_PLAIN_VECTORS keeps to the plain forms below, so that tests can check them on any machine.
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
#define INTRO_VECTORS_SSE2 1
#include <emmintrin.h>
#elif defined(__wasm_simd128__) && !defined(INTRO_PLAIN_VECTORS)
#define INTRO_VECTORS_WASM 1
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace engine {

#if defined(INTRO_VECTORS_SSE2)
// Two doubles truncated to 32 bits in the low lanes, the upper lanes 0, as cvttpd2dq does: out of
// range and NaN give INT_MIN. The browser's SSE2 header takes each lane through a library call.
inline __m128i truncateDoubles(__m128d v) {
#if defined(__wasm_simd128__)
    const v128_t fits = wasm_f64x2_lt(wasm_f64x2_abs(v128_t(v)), wasm_f64x2_splat(2147483648.0));
    const v128_t lanes = wasm_i32x4_shuffle(fits, wasm_i32x4_splat(-1), 0, 2, 4, 4);
    return __m128i(wasm_v128_bitselect(wasm_i32x4_trunc_sat_f64x2_zero(v128_t(v)), wasm_i32x4_splat(INT32_MIN), lanes));
#else
    return _mm_cvttpd_epi32(v);
#endif
}
// Two pairs of doubles rounded to 32 bits as cvtpd2dq rounds them in the default mode (to nearest,
// ties to even; out of range and NaN INT_MIN), into the four lanes lo0 lo1 hi0 hi1.
inline __m128i roundDoublePairs(__m128d lo, __m128d hi) {
#if defined(__wasm_simd128__)
    // Adding 1.5 * 2^52 rounds to nearest, ties to even, and leaves the whole number modulo 2^32 in
    // the low word, for |v| < 2^51. A v with |v| < 2^31 rounds into [-2^31, 2^31], whose low words
    // are the lane values (2^31 gives INT_MIN, as the processor's out-of-range value); larger, and
    // NaN, are set to INT_MIN. Fewer steps than the browser's conversion with its saturation.
    const v128_t bias = wasm_f64x2_splat(6755399441055744.0), limit = wasm_f64x2_splat(2147483648.0);
    const v128_t l = v128_t(lo), h = v128_t(hi);
    const v128_t words = wasm_i32x4_shuffle(wasm_f64x2_add(l, bias), wasm_f64x2_add(h, bias), 0, 2, 4, 6);
    const v128_t fits = wasm_i32x4_shuffle(wasm_f64x2_lt(wasm_f64x2_abs(l), limit), wasm_f64x2_lt(wasm_f64x2_abs(h), limit),
                                           0, 2, 4, 6);
    return __m128i(wasm_v128_bitselect(words, wasm_i32x4_splat(INT32_MIN), fits));
#else
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(lo), _mm_cvtpd_epi32(hi));
#endif
}
#endif

typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef int8_t i8x16 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef int16_t i16x8 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint64_t u64x2 __attribute__((vector_size(16)));

template <typename V = u8x16>
inline V load16(const void* p) {
    V v;
    std::memcpy(&v, p, 16);
    return v;
}
template <typename V>
inline void store16(void* p, V v) {
    std::memcpy(p, &v, 16);
}
inline u64x2 load8(const void* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return u64x2{w, 0};
}
inline void store8(void* p, u64x2 v) {
    uint64_t w = v[0];
    std::memcpy(p, &w, 8);
}

inline u8x16 splat8(uint8_t b) { return u8x16{} + b; }

// Interleaves the low or high halves of a and b: a0 b0 a1 b1 ...
inline u8x16 zipLo8(u8x16 a, u8x16 b) {
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline u8x16 zipHi8(u8x16 a, u8x16 b) {
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}
inline u16x8 zipLo16(u16x8 a, u16x8 b) { return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11); }
inline u16x8 zipHi16(u16x8 a, u16x8 b) { return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15); }
inline u32x4 zipLo32(u32x4 a, u32x4 b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
inline u32x4 zipHi32(u32x4 a, u32x4 b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }

// Bytes widened to 16 bits.
inline u16x8 widenLo(u8x16 v) { return u16x8(zipLo8(v, u8x16{})); }
inline u16x8 widenHi(u8x16 v) { return u16x8(zipHi8(v, u8x16{})); }

// min(255, a + b) per byte.
inline u8x16 addSaturated(u8x16 a, u8x16 b) {
#if defined(INTRO_VECTORS_SSE2)
    return u8x16(_mm_adds_epu8(__m128i(a), __m128i(b)));
#elif defined(INTRO_VECTORS_WASM)
    return u8x16(wasm_u8x16_add_sat(v128_t(a), v128_t(b)));
#else
    u8x16 s = a + b;
    return s | u8x16(s < a);
#endif
}

// max(0, a - b) per byte.
inline u8x16 subSaturated(u8x16 a, u8x16 b) {
#if defined(INTRO_VECTORS_SSE2)
    return u8x16(_mm_subs_epu8(__m128i(a), __m128i(b)));
#elif defined(INTRO_VECTORS_WASM)
    return u8x16(wasm_u8x16_sub_sat(v128_t(a), v128_t(b)));
#else
    return u8x16(a > b) & (a - b);
#endif
}

// (a + b + 1) >> 1 per byte.
inline u8x16 averageUp(u8x16 a, u8x16 b) {
#if defined(INTRO_VECTORS_SSE2)
    return u8x16(_mm_avg_epu8(__m128i(a), __m128i(b)));
#elif defined(INTRO_VECTORS_WASM)
    return u8x16(wasm_u8x16_avgr(v128_t(a), v128_t(b)));
#else
    return (a | b) - ((a ^ b) >> 1);
#endif
}

inline u8x16 minBytes(u8x16 a, u8x16 b) {
#if defined(INTRO_VECTORS_SSE2)
    return u8x16(_mm_min_epu8(__m128i(a), __m128i(b)));
#elif defined(INTRO_VECTORS_WASM)
    return u8x16(wasm_u8x16_min(v128_t(a), v128_t(b)));
#else
    return a < b ? a : b;
#endif
}

// Two vectors of signed 16-bit values narrowed to bytes, each clamped to 0..255.
inline u8x16 narrowSaturated(i16x8 lo, i16x8 hi) {
#if defined(INTRO_VECTORS_SSE2)
    return u8x16(_mm_packus_epi16(__m128i(lo), __m128i(hi)));
#elif defined(INTRO_VECTORS_WASM)
    return u8x16(wasm_u8x16_narrow_i16x8(v128_t(lo), v128_t(hi)));
#else
    const i16x8 zero{}, top = zero + 255;
    lo = lo < zero ? zero : lo > top ? top : lo;
    hi = hi < zero ? zero : hi > top ? top : hi;
    return __builtin_shufflevector(u8x16(lo), u8x16(hi), 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
#endif
}

// Bit i set where byte i is not 0.
inline uint32_t nonZeroBits(u8x16 v) {
#if defined(INTRO_VECTORS_SSE2)
    return ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(__m128i(v), _mm_setzero_si128()))) & 0xFFFF;
#elif defined(INTRO_VECTORS_WASM)
    return uint32_t(wasm_i8x16_bitmask(wasm_i8x16_ne(v128_t(v), wasm_i8x16_splat(0))));
#else
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint32_t(v[i] != 0) << i;
    return bits;
#endif
}

// Four vectors of 32-bit values 0..127 narrowed to bytes.
inline u8x16 narrowSmall(i32x4 a, i32x4 b, i32x4 c, i32x4 d) {
#if defined(INTRO_VECTORS_SSE2)
    return u8x16(_mm_packus_epi16(_mm_packs_epi32(__m128i(a), __m128i(b)), _mm_packs_epi32(__m128i(c), __m128i(d))));
#elif defined(INTRO_VECTORS_WASM)
    return u8x16(wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(v128_t(a), v128_t(b)),
                                         wasm_i16x8_narrow_i32x4(v128_t(c), v128_t(d))));
#else
    const u8x16 ab = __builtin_shufflevector(u8x16(a), u8x16(b), 0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    const u8x16 cd = __builtin_shufflevector(u8x16(c), u8x16(d), 0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    return __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
#endif
}

// Sixteen byte values spread over the 48 bytes of sixteen 3-byte pixels by 16-bit lane shuffles
// and multiplies: a pixel's pair (v, v) is a lane times 0x101, a byte on its own a lane times 1 or
// 0x100.
struct Spread3 {
    u8x16 a, b, c;
};

// (v, v, 0) per pixel.
inline Spread3 spreadPairs3(u8x16 v) {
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
inline Spread3 spreadTriples3(u8x16 v) {
    const Spread3 p = spreadPairs3(v);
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

#if defined(__wasm__)
// v as it is, but clang cannot look through it: it neither narrows the operation that made v to
// the lanes used later nor folds it into the next one or merges it with the shuffles around it,
// where that would give V8 a slower form (V8 runs the usual interleaves as one instruction each,
// but builds the mask of any other byte shuffle anew at every use).
template <typename V>
inline V opaque(V v) {
    __asm__("" : "+r"(v));
    return v;
}
#endif

#if defined(__wasm_simd128__)
// The bits of a where mask is set, of b elsewhere, as one bit select: with a fixed mask clang
// would make a byte shuffle of it.
inline u8x16 selectBits(u8x16 mask, u8x16 a, u8x16 b) {
    return u8x16(wasm_v128_bitselect(v128_t(a), v128_t(b), v128_t(mask)));
}
#endif

}  // namespace engine
