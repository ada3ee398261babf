// The texture builders against their plain forms: texel by texel through turbulence() and the
// sine, on the show's own noise field and on random and flat ones (the flat ones give the
// largest and smallest turbulence).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/texture.h"
#include "machine/memory.h"
#include "platform/platform.h"

using namespace engine;

namespace {

// Clearing the low two bits before the halving leaves each channel even and at most 126: 255
// becomes 252, then 126. Red ends in bits 16 to 23, and the top byte stays zero.
uint32_t plainTexel(int index) {
    const PaletteColor& c = Palette[index];
    return uint32_t((c.red & 0xFC) >> 1) << 16 | uint32_t((c.green & 0xFC) >> 1) << 8 | uint32_t((c.blue & 0xFC) >> 1);
}

// The sine term spans 0 to 2, so the result stays within 0 to 254 and can index the palette
// directly. Both rates are floats widened to double; a double literal 0.004 would shift the phase
// slightly.
int plainSine(int t, float rate, int w) {
    return int(std::lrint(127.0 * (1.0 + std::sin(double(0.004f) * t + double(rate) * w))));
}

// Palette is shared and each buildPalette overwrites it, so a texture's texels must all be looked
// up before the next ramp is built.
std::vector<uint32_t> plainTextures() {
    std::vector<uint32_t> out(size_t(textureCount) * textureTexels);
    auto at = [&](int t, int u, int v) -> uint32_t& { return out[size_t(t) * textureTexels + v * textureSize + u]; };
    buildPalette(TextureRamps[0]);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) at(0, u, v) = plainTexel(plainSine(turbulence(u, v, 0.5, 16), 0.097f, u));
    buildPalette(TextureRamps[1]);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            // The mask comes before the shift, which limits the offset to 0..31: turbulence 988
            // gives 220, then 27.
            const int a = (u + ((turbulence(u, v, 1.5, 16) & 255) >> 3)) & 255;
            // Here u and v are exchanged and the turbulence is not masked first: 319 gives 39,
            // where masking would give 7.
            const int b = (v + (turbulence(v, u, 1, 8) >> 3)) & 255;
            at(1, u, v) = plainTexel(a ^ b);
        }
    // Textures 2 and 3 share these indices and differ only in their ramp.
    std::vector<uint8_t> indices(textureTexels);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            const int shift = (turbulence(u, v, 1, 32) & 255) >> 3;
            indices[v * 256 + u] = uint8_t(((u + shift) & 255) | ((v + shift) & 255));
        }
    for (int t : {2, 3}) {
        buildPalette(TextureRamps[t]);
        for (int i = 0; i < textureTexels; ++i) at(t, i & 255, i >> 8) = plainTexel(indices[i]);
    }
    buildPalette(TextureRamps[4]);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) at(4, u, v) = plainTexel(plainSine(turbulence(u, v, 1, 2), 0.03f, v));
    return out;
}

}  // namespace

TEST(TextureReference, BuildersEqualTheTexelByTexelForms) {
    machine::memory::configure(0xA0000, uint64_t(64) << 20);
    ASSERT_TRUE(buildTextures());
    struct Field {
        const char* name;
        int fill;  // -1: the show's own, -2: random
    } fields[] = {{"show", -1}, {"random", -2}, {"all 0", 0}, {"all 255", 255}, {"all 128", 128}};
    std::mt19937 rng(11);
    // The show's field must come first, since the later cases overwrite the noise that
    // buildTextures left in NoiseMap.
    for (const Field& f : fields) {
        if (f.fill == -2) {
            for (int i = 0; i < textureTexels; ++i) NoiseMap[i] = uint8_t(rng());
        } else if (f.fill >= 0) {
            std::memset(NoiseMap, f.fill, textureTexels);
        }
        buildTexturesFromNoise();
        const std::vector<uint32_t> plain = plainTextures();
        for (int t = 0; t < textureCount; ++t)
            EXPECT_EQ(std::memcmp(TextureSet[t], plain.data() + size_t(t) * textureTexels, textureTexels * 4), 0)
                << f.name << " field, texture " << t;
    }
}

TEST(TextureReference, ContrastStretchOfEveryByte) {
    alignas(16) uint8_t in[256], out[256];
    for (int v = 0; v < 256; ++v) in[v] = uint8_t(v);
    contrastBytes(in, out, 256);
    for (int v = 0; v < 256; ++v) {
        // Values spread away from 122, which maps to itself: 100 gives 98, while 0 gives -10 and
        // 255 gives 266, both clamped.
        const long c = std::lrint((v - 122) * 1.08 + 122);
        ASSERT_EQ(out[v], c < 0 ? 0 : c > 255 ? 255 : c) << v;
    }
}
