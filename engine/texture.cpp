#include "engine/texture.h"

#include <algorithm>
#include <cmath>

#include "engine/simd.h"
#include "platform/platform.h"

namespace engine {

uint32_t* TextureSet[textureCount] = {};
uint8_t* NoiseMap = nullptr;
PaletteColor Palette[256] = {};

namespace {

constexpr RampSegment rampP0[] = {
    {1088, 1088, 2816, 8}, {482, 366, 325, 88}, {0, 0, 0, 8},      {179, -793, -537, 50},
    {0, 0, 0, 16},         {-436, 1134, 610, 44}, {0, 0, 0, 4},    {-1075, -1416, -955, 30},
    {-1024, -1024, -2752, 8}, {0, 0, 0, 0},
};
constexpr RampSegment rampP1[] = {
    {8704, 30208, 8704, 1}, {420, 247, 420, 95}, {0, 0, 0, 8},    {-947, -384, -486, 50},
    {0, 0, 0, 16},          {1309, -320, 145, 44}, {0, 0, 0, 4},  {-819, 68, -733, 30},
    {-3200, 960, 0, 8},     {0, 0, 0, 0},
};
// P0 with green and red exchanged; texture 3 uses the same ramp again.
constexpr RampSegment rampP2[] = {
    {1088, 2816, 1088, 8}, {482, 325, 366, 88}, {0, 0, 0, 8},      {179, -537, -793, 50},
    {0, 0, 0, 16},         {-436, 610, 1134, 44}, {0, 0, 0, 4},    {-1075, -955, -1416, 30},
    {-1024, -2752, -1024, 8}, {0, 0, 0, 0},
};
constexpr RampSegment rampP4[] = {
    {64, 112, 346, 48}, {2176, 1888, 2944, 8}, {0, 0, 0, 64},   {3200, 3200, 2496, 8},
    {0, 0, 0, 16},      {-457, -457, -539, 56}, {0, 0, 0, 48}, {-2560, -2560, -3744, 8},
    {0, 0, 0, 0},
};

inline uint8_t noiseAt(int x, int y) { return NoiseMap[((y & 255) << 8) | (x & 255)]; }

// |v - 127.5| / 127.5, the per-octave deviation of a noise byte.
struct DeviationTable {
    double value[256];
    DeviationTable() {
        for (int v = 0; v < 256; ++v) value[v] = std::fabs(v - 127.5) / 127.5;
    }
};
const DeviationTable deviation;

// The texel holds the palette colour with its two low bits dropped and halved.
inline uint32_t texelOf(int index) {
    const PaletteColor& c = Palette[index];
    return uint32_t((c.red & 0xFC) >> 1) << 16 | uint32_t((c.green & 0xFC) >> 1) << 8 |
           uint32_t((c.blue & 0xFC) >> 1);
}

// Nearest integer, ties to even, of a value well inside +-2^51: adding and taking away 1.5 * 2^52
// rounds in the current (nearest) mode, as lrint does, without the library call.
inline int roundNearest(double v) {
    constexpr double bias = 6755399441055744.0;
    return int((v + bias) - bias);
}

// The octave terms of one turbulence, deviation / scale for every noise byte, worked out once: the
// same quotients, added in the same order, as turbulence() forms them texel by texel. Count is the
// number of scales from startScale that doubling keeps below turbulence()'s limit.
template <int Count>
struct Octaves {
    double term[Count][256];
    explicit Octaves(double startScale) {
        double s = startScale;
        for (int k = 0; k < Count; ++k, s = 2 * s)
            for (int v = 0; v < 256; ++v) term[k][v] = deviation.value[v] / s;
    }
    // The turbulence at (u, v) for every u, or with across false at (v, u): each octave reads one
    // row (or column) of the map at doubled coordinates.
    void line(int v, bool across, int* out) const {
        const uint8_t* base[Count];
        for (int k = 0; k < Count; ++k) base[k] = NoiseMap + (across ? ((v << k) & 255) << 8 : (v << k) & 255);
        const int step = across ? 1 : 256;
        for (int u = 0; u < 256; ++u) {
            double sum = 0.0;
#pragma GCC unroll 8
            for (int k = 0; k < Count; ++k) sum = sum + term[k][base[k][((u << k) & 255) * step]];
            out[u] = roundNearest(sum * 255);
        }
    }
};

// The 256 texels of the current palette.
struct Texels {
    uint32_t of[256];
    Texels() {
        for (int i = 0; i < 256; ++i) of[i] = texelOf(i);
    }
};

int sineIndex(int t, float rate, int w) {
    const double angle = double(0.004f) * t + double(rate) * w;
    return roundNearest(127.0 * (1.0 + std::sin(angle)));
}

// sineIndex for t below 1024 and w below 256, the sine taken by the angle-sum rule from tables of
// sin and cos of 0.004 t and of rate x w. Both products are exact in double
// (a float times a 10- or 8-bit whole number), so against the sine of the rounded angle the sum
// is off by a few units in the last place, far below 1e-9; only a value that close to a rounding
// boundary takes the sine of the angle itself.
struct SineGrid {
    double sinT[1024], cosT[1024], sinW[256], cosW[256];
    float rate;
    SineGrid(float rate, int tCount) : rate(rate) {
        for (int t = 0; t < tCount; ++t) {
            sinT[t] = std::sin(double(0.004f) * t);
            cosT[t] = std::cos(double(0.004f) * t);
        }
        for (int w = 0; w < 256; ++w) {
            sinW[w] = std::sin(double(rate) * w);
            cosW[w] = std::cos(double(rate) * w);
        }
    }
    int at(int t, int w) const {
        const double v = 127.0 * (1.0 + (sinT[t] * cosW[w] + cosT[t] * sinW[w]));
        const double r = double(roundNearest(v));
        if (std::fabs(std::fabs(v - r) - 0.5) < 1e-9) return sineIndex(t, rate, w);
        return int(r);
    }
};

// The long start-up loops below run a row per call: the browser's engine runs each call in the
// code it began in, and a function it has compiled optimised serves only the calls after that,
// so one call over all the rows would stay in its baseline code to the end.
[[gnu::noinline]] void texture0Row(uint32_t* row, int v, const Octaves<5>& octaves, const SineGrid& sine,
                                   const Texels& texel) {
    int t[256];
    octaves.line(v, true, t);
    for (int u = 0; u < textureSize; ++u) row[u] = texel.of[sine.at(t[u], u)];
}

void buildTexture0(uint32_t* texels) {
    const Octaves<5> octaves(0.5);  // 0.5 .. 8, below 16
    const SineGrid sine(0.097f, 989);  // the octaves add up to at most 3.875 x 255
    const Texels texel;
    for (int v = 0; v < textureSize; ++v) texture0Row(texels + v * textureSize, v, octaves, sine, texel);
}

[[gnu::noinline]] void texture1Row(uint32_t* row, int v, const Octaves<4>& across, const Octaves<3>& down,
                                   const Texels& texel) {
    int a[256], b[256];
    across.line(v, true, a);
    down.line(v, false, b);
    for (int u = 0; u < textureSize; ++u) row[u] = texel.of[((u + ((a[u] & 255) >> 3)) & 255) ^ ((v + (b[u] >> 3)) & 255)];
}

void buildTexture1(uint32_t* texels) {
    const Octaves<4> across(1.5);  // 1.5 .. 12, below 16
    const Octaves<3> down(1);      // 1 .. 4, below 8
    const Texels texel;
    for (int v = 0; v < textureSize; ++v) texture1Row(texels + v * textureSize, v, across, down, texel);
}

// Textures 2 and 3 share their palette indices; only the palettes differ.
[[gnu::noinline]] void texture2IndexRow(uint8_t* row, int v, const Octaves<5>& octaves) {
    int t[256];
    octaves.line(v, true, t);
    for (int u = 0; u < textureSize; ++u) {
        const int shift = (t[u] & 255) >> 3;
        row[u] = uint8_t(((u + shift) & 255) | ((v + shift) & 255));
    }
}

void texture2Indices(uint8_t* indices) {
    const Octaves<5> octaves(1);  // 1 .. 16, below 32
    for (int v = 0; v < textureSize; ++v) texture2IndexRow(indices + v * textureSize, v, octaves);
}

void buildFromIndices(uint32_t* texels, const uint8_t* indices) {
    const Texels texel;
    for (int i = 0; i < textureTexels; ++i) texels[i] = texel.of[indices[i]];
}

[[gnu::noinline]] void texture4Row(uint32_t* row, int v, const Octaves<1>& octaves, const SineGrid& sine,
                                   const Texels& texel) {
    int t[256];
    octaves.line(v, true, t);
    for (int u = 0; u < textureSize; ++u) row[u] = texel.of[sine.at(t[u], v)];
}

void buildTexture4(uint32_t* texels) {
    const Octaves<1> octaves(1);  // one octave: t is 0..255
    const SineGrid sine(0.03f, 256);
    const Texels texel;
    for (int v = 0; v < textureSize; ++v) texture4Row(texels + v * textureSize, v, octaves, sine, texel);
}

}  // namespace

const RampSegment* const TextureRamps[textureCount] = {rampP0, rampP1, rampP2, rampP2, rampP4};

void seedNoiseMap() {
    uint32_t state = 588743222u;
    for (int i = 0; i < textureTexels; ++i) {
        state = state * 1107030247u + 97177u;
        NoiseMap[i] = uint8_t(state >> 24);
    }
}

namespace {

// x / 25 for x from 0 to 6,903 (27 x 255 + 18). With SSE2 the upper half of the 16-bit product by
// 20,972 (2^19 / 25 rounded up), shifted by 3, which is exact below 43,699: WebAssembly has no
// vector division, and clang divides lane by lane.
inline i16x8 over25(i16x8 x) {
#if defined(INTRO_VECTORS_SSE2)
    return i16x8(_mm_srli_epi16(_mm_mulhi_epu16(__m128i(x), _mm_set1_epi16(20972)), 3));
#else
    return x / 25;
#endif
}

}  // namespace

// lrint((v - 122) x 1.08 + 122) clamped to 0..255. 1.08 is 27/25 to within 1e-16, and
// 27 (v - 122) / 25 is never within 0.02 of a half, so this is round(27 (v - 122) / 25) + 122,
// which is floor((27 v + 18) / 25) - 10 in whole numbers; the narrowing clamps.
void contrastBytes(const uint8_t* in, uint8_t* out, int count) {
    for (int i = 0; i < count; i += 16) {
        const u8x16 v = load16(in + i);
        const i16x8 lo = i16x8(widenLo(v)), hi = i16x8(widenHi(v));
        store16(out + i, narrowSaturated(over25(27 * lo + 18) - 10, over25(27 * hi + 18) - 10));
    }
}

#if defined(__wasm_simd128__) && !defined(INTRO_PLAIN_VECTORS)
#define INTRO_WASM_GROUP_LANES 1
// Lane j of each group of four from a, b, c or d. clang makes a product by constant powers of
// two into a shift per lane, which WebAssembly does not have and so does lane by lane: the
// browser build shifts whole vectors and picks the lanes.
inline u16x8 byGroupLane(u16x8 a, u16x8 b, u16x8 c, u16x8 d) {
    const v128_t lane0 = v128_t(u16x8{0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0});
    const v128_t lane1 = v128_t(u16x8{0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0});
    const v128_t lane2 = v128_t(u16x8{0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0});
    const v128_t cd = wasm_v128_bitselect(v128_t(c), v128_t(d), lane2);
    return u16x8(wasm_v128_bitselect(v128_t(a), wasm_v128_bitselect(v128_t(b), cd, lane1), lane0));
}
#endif

// k x 1, 4, 16 and 64 in the lanes of each group of four.
inline u16x8 weighGroups(u16x8 k) {
#if defined(INTRO_WASM_GROUP_LANES)
    return byGroupLane(k, k << 2, k << 4, k << 6);
#else
    return k * u16x8{1, 4, 16, 64, 1, 4, 16, 64};
#endif
}

// (v + left) >> 2, >> 4, >> 6 and >> 8 in the lanes of each group of four: with SSE2 the high
// half of the product by 2^14, 2^12, 2^10 and 2^8.
inline u16x8 shiftGroups(u16x8 v) {
#if defined(INTRO_WASM_GROUP_LANES)
    return byGroupLane(v >> 2, v >> 4, v >> 6, v >> 8);
#elif defined(INTRO_VECTORS_SSE2)
    return u16x8(_mm_mulhi_epu16(__m128i(v), _mm_setr_epi16(1 << 14, 1 << 12, 1 << 10, 1 << 8, 1 << 14, 1 << 12, 1 << 10, 1 << 8)));
#else
    return v >> u16x8{2, 4, 6, 8, 2, 4, 6, 8};
#endif
}

namespace {

// One of the 32 passes of buildNoiseMap, a call each (see texture0Row).
[[gnu::noinline]] void smoothAndContrast() {
    // The pass smooths in place (left and upper neighbours are already this pass's values), then
    // maps every byte through the contrast stretch. The map takes the contrasted bytes at once;
    // the smoothed ones that this pass still reads (the row above, row 0 for the last row) are
    // kept aside. Everything but the left neighbour is known before a row starts: summed sixteen
    // at a time.
    //
    // Four steps from one left value n: floor((k' + floor((k + n) / 4)) / 4) is
    // floor((4k' + k + n) / 16), so cell j of a group of four is (q_j + n) >> 2(j + 1), with q_j
    // the sum of 4^i k_i over i <= j (at most 85 x 765, so q_j + n fits 16 bits). Only the
    // groups' left values chain, one add and one shift a group; the cells follow sixteen at a time.
    alignas(16) uint8_t smoothed[3][256];  // row 0, and the row above and this row by turns
    for (int y = 0; y < 256; ++y) {
        uint8_t* row = NoiseMap + (y << 8);
        auto smoothedRow = [&](int r) { return r == 0 ? smoothed[0] : smoothed[1 + (r & 1)]; };
        const uint8_t* up = y == 0 ? NoiseMap + (255 << 8) : smoothedRow(y - 1);
        const uint8_t* down = y == 255 ? smoothed[0] : row + 256;
        uint8_t* out = smoothedRow(y);
        alignas(16) uint16_t known[256];
        for (int x = 0; x < 240; x += 16) {
            const u8x16 r = load16(row + x + 1), d = load16(down + x), u = load16(up + x);
            store16(known + x, widenLo(r) + widenLo(d) + widenLo(u));
            store16(known + x + 8, widenHi(r) + widenHi(d) + widenHi(u));
        }
        for (int x = 240; x < 255; ++x) known[x] = uint16_t(row[x + 1] + down[x] + up[x]);
        known[255] = 0;  // cell 255 wraps to cell 0: worked out on its own below

        alignas(16) uint16_t q[256];
        for (int x = 0; x < 256; x += 8) {
            u64x2 p = u64x2(weighGroups(load16<u16x8>(known + x)));
            p += p << 16;  // the group's running sums, within each 64-bit group
            p += p << 32;
            store16(q + x, p);
        }
        alignas(16) uint64_t lefts[64];  // each group's left value, in its four lanes
        uint32_t left = row[255];
        for (int g = 0; g < 64; ++g) {
            lefts[g] = left * 0x0001000100010001ull;
            left = (q[4 * g + 3] + left) >> 8;
        }
        for (int x = 0; x < 256; x += 16) {
            const u16x8 a = shiftGroups(load16<u16x8>(q + x) + load16<u16x8>(lefts + x / 4));
            const u16x8 b = shiftGroups(load16<u16x8>(q + x + 8) + load16<u16x8>(lefts + x / 4 + 2));
            store16(out + x, narrowSaturated(i16x8(a), i16x8(b)));
        }
        out[255] = uint8_t((out[0] + out[254] + down[255] + up[255]) >> 2);
        contrastBytes(out, row, 256);
    }
}

}  // namespace

void buildNoiseMap() {
    seedNoiseMap();
    for (int pass = 0; pass < 32; ++pass) smoothAndContrast();
}

void buildPalette(const RampSegment* ramp) {
    uint16_t blue = 0, green = 0, red = 0;
    int left = ramp->count;
    for (int e = 0; e < 256; ++e) {
        blue = uint16_t(blue + ramp->blue);
        green = uint16_t(green + ramp->green);
        red = uint16_t(red + ramp->red);
        if (--left == 0 && e < 255) left = (++ramp)->count;
        Palette[e] = {uint8_t(blue >> 8), uint8_t(green >> 8), uint8_t(red >> 8)};
    }
}

int turbulence(int x, int y, double startScale, double limit) {
    double sum = 0.0;
    double s = startScale;
    do {
        sum = sum + deviation.value[noiseAt(x, y)] / s;
        x = (2 * x) & 255;
        y = (2 * y) & 255;
        s = 2 * s;
    } while (s < limit);
    return int(std::lrint(sum * 255));
}

bool buildTextures() {
    for (auto& texture : TextureSet) {
        texture = static_cast<uint32_t*>(platform::allocate(textureTexels * 4));
        if (!texture) return false;
    }
    NoiseMap = static_cast<uint8_t*>(platform::allocate(textureTexels));
    if (!NoiseMap) return false;

    buildNoiseMap();
    buildTexturesFromNoise();
    return true;
}

void buildTexturesFromNoise() {
    buildPalette(TextureRamps[0]);
    buildTexture0(TextureSet[0]);
    buildPalette(TextureRamps[1]);
    buildTexture1(TextureSet[1]);
    // Texture 3's indices wait in its own memory, which the palette lookup then overwrites.
    uint8_t* indices = reinterpret_cast<uint8_t*>(TextureSet[3]) + 3 * textureTexels;
    texture2Indices(indices);
    buildPalette(TextureRamps[2]);
    buildFromIndices(TextureSet[2], indices);
    buildPalette(TextureRamps[4]);
    buildTexture4(TextureSet[4]);
    buildPalette(TextureRamps[3]);
    buildFromIndices(TextureSet[3], indices);
}

}  // namespace engine
