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
// same quotients, added in the same order, as turbulence() forms them texel by texel.
struct Octaves {
    int count = 0;
    double term[8][256];
    Octaves(double startScale, double limit) {
        double s = startScale;
        do {
            for (int v = 0; v < 256; ++v) term[count][v] = deviation.value[v] / s;
            ++count;
            s = 2 * s;
        } while (s < limit);
    }
    int at(int x, int y) const {
        double sum = 0.0;
        for (int k = 0; k < count; ++k) {
            sum = sum + term[k][noiseAt(x, y)];
            x = (2 * x) & 255;
            y = (2 * y) & 255;
        }
        return roundNearest(sum * 255);
    }
};

int sineIndex(int t, float rate, int w) {
    const double angle = double(0.004f) * t + double(rate) * w;
    return roundNearest(127.0 * (1.0 + std::sin(angle)));
}

void buildTexture0(uint32_t* texels) {
    const Octaves octaves(0.5, 16);
    for (int v = 0; v < textureSize; ++v)
        for (int u = 0; u < textureSize; ++u)
            texels[v * textureSize + u] = texelOf(sineIndex(octaves.at(u, v), 0.097f, u));
}

void buildTexture1(uint32_t* texels) {
    const Octaves across(1.5, 16), down(1, 8);
    for (int v = 0; v < textureSize; ++v)
        for (int u = 0; u < textureSize; ++u) {
            const int a = (u + ((across.at(u, v) & 255) >> 3)) & 255;
            const int b = (v + (down.at(v, u) >> 3)) & 255;
            texels[v * textureSize + u] = texelOf(a ^ b);
        }
}

// Textures 2 and 3 share their palette indices; only the palettes differ.
void texture2Indices(uint8_t* indices) {
    const Octaves octaves(1, 32);
    for (int v = 0; v < textureSize; ++v)
        for (int u = 0; u < textureSize; ++u) {
            const int shift = (octaves.at(u, v) & 255) >> 3;
            const int a = (u + shift) & 255;
            const int b = (v + shift) & 255;
            indices[v * textureSize + u] = uint8_t(a | b);
        }
}

void buildFromIndices(uint32_t* texels, const uint8_t* indices) {
    uint32_t texel[256];
    for (int i = 0; i < 256; ++i) texel[i] = texelOf(i);
    for (int i = 0; i < textureTexels; ++i) texels[i] = texel[indices[i]];
}

void buildTexture4(uint32_t* texels) {
    const Octaves octaves(1, 2);  // one octave: t is 0..255, and a row has few different ones
    for (int v = 0; v < textureSize; ++v) {
        int16_t known[256];
        std::fill_n(known, 256, int16_t(-1));
        for (int u = 0; u < textureSize; ++u) {
            const int t = octaves.at(u, v);
            if (known[t] < 0) known[t] = int16_t(sineIndex(t, 0.03f, v));
            texels[v * textureSize + u] = texelOf(known[t]);
        }
    }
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

void buildNoiseMap() {
    seedNoiseMap();
    uint8_t contrast[256];
    for (int v = 0; v < 256; ++v) {
        const long c = std::lrint((v - 122) * 1.08 + 122);
        contrast[v] = uint8_t(c < 0 ? 0 : c > 255 ? 255 : c);
    }
    // Each pass smooths in place (left and upper neighbours are already this pass's values), then
    // maps every byte through the contrast table. The map takes the contrasted bytes at once; the
    // smoothed ones that this pass still reads (the row above, row 0 for the last row) are kept
    // aside. Everything but the left neighbour is known before a row starts: summed sixteen at a
    // time, the left neighbour then carried along the row in a register.
    alignas(16) uint8_t smoothed[3][256];  // row 0, and the row above and this row by turns
    for (int pass = 0; pass < 32; ++pass) {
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
            // Four steps from one left value: floor((k + floor((k' + n) / 4)) / 4) is
            // floor((4k + k' + n) / 16), so the chain from cell to cell is one add and one shift.
            uint32_t left = row[255];
            int x = 0;
            for (; x + 4 <= 255; x += 4) {
                const uint32_t q1 = known[x], q2 = 4 * known[x + 1] + q1, q3 = 16 * known[x + 2] + q2,
                               q4 = 64 * known[x + 3] + q3;
                const uint32_t n1 = (q1 + left) >> 2, n2 = (q2 + left) >> 4, n3 = (q3 + left) >> 6;
                left = (q4 + left) >> 8;
                out[x] = uint8_t(n1), out[x + 1] = uint8_t(n2), out[x + 2] = uint8_t(n3), out[x + 3] = uint8_t(left);
                row[x] = contrast[n1], row[x + 1] = contrast[n2], row[x + 2] = contrast[n3], row[x + 3] = contrast[left];
            }
            for (; x < 255; ++x) {
                left = (known[x] + left) >> 2;
                out[x] = uint8_t(left);
                row[x] = contrast[left];
            }
            out[255] = uint8_t((out[0] + left + down[255] + up[255]) >> 2);
            row[255] = contrast[out[255]];
        }
    }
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
    return true;
}

}  // namespace engine
