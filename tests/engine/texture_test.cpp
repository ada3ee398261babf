#include <gtest/gtest.h>

#include <cstring>

#include "engine/texture.h"
#include "machine/memory.h"
#include "platform/platform.h"

using namespace engine;

namespace {

struct Color {
    int blue, green, red;
};

Color entry(int e) { return {Palette[e].blue, Palette[e].green, Palette[e].red}; }

// Fresh memory pools for every test, whatever ran before in the process.
struct Texture : ::testing::Test {
    void SetUp() override { machine::memory::configure(0xA0000, uint64_t(64) << 20); }
};

}  // namespace

TEST_F(Texture, RawNoiseStartsWithTheGeneratorsTopBytes) {
    NoiseMap = static_cast<uint8_t*>(platform::allocate(textureTexels));
    ASSERT_NE(NoiseMap, nullptr);
    seedNoiseMap();
    EXPECT_EQ(NoiseMap[0], 21);
    EXPECT_EQ(NoiseMap[1], 92);
    EXPECT_EQ(NoiseMap[2], 2);
    EXPECT_EQ(NoiseMap[3], 31);
}

TEST_F(Texture, PaletteRampsWrapInSixteenBits) {
    struct Case {
        int ramp, entry;
        Color expected;
    } cases[] = {
        {0, 0, {4, 4, 11}},      // the first step, not black
        {0, 95, {199, 159, 199}},
        {0, 255, {1, 1, 1}},
        {1, 0, {34, 118, 34}},   // one big jump
        {2, 0, {4, 11, 4}},      // green and red exchanged
    };
    for (const Case& c : cases) {
        buildPalette(TextureRamps[c.ramp]);
        const Color got = entry(c.entry);
        EXPECT_EQ(got.blue, c.expected.blue) << "ramp " << c.ramp << " entry " << c.entry;
        EXPECT_EQ(got.green, c.expected.green) << "ramp " << c.ramp << " entry " << c.entry;
        EXPECT_EQ(got.red, c.expected.red) << "ramp " << c.ramp << " entry " << c.entry;
    }
    // The red accumulator of the last ramp steps below zero on its very last step.
    buildPalette(TextureRamps[4]);
    EXPECT_EQ(entry(255).red, 255);
}

TEST_F(Texture, TurbulenceTakesAtLeastOneOctave) {
    NoiseMap = static_cast<uint8_t*>(platform::allocate(textureTexels));
    ASSERT_NE(NoiseMap, nullptr);
    std::memset(NoiseMap, 0, textureTexels);  // every byte 127.5 away: deviation 1 per octave
    EXPECT_EQ(turbulence(3, 4, 1, 2), 255);          // one octave, scale 1
    EXPECT_EQ(turbulence(3, 4, 1, 1), 255);          // the limit is tested after the first octave
    EXPECT_EQ(turbulence(3, 4, 0.5, 16), 988);       // 2 + 1 + 1/2 + 1/4 + 1/8
    EXPECT_EQ(turbulence(3, 4, 1.5, 16), 319);       // 1/1.5 + 1/3 + 1/6 + 1/12
    // Each octave reads the map at doubled coordinates, wrapping: a flat cell at (6, 8) mutes the second.
    NoiseMap[8 * 256 + 6] = 128;
    EXPECT_EQ(turbulence(3, 4, 1, 8), 319);          // 1 + (0.5 / 127.5) / 2 + 1/4
    EXPECT_EQ(turbulence(131, 132, 1, 8), 319);      // 262 and 264 wrap to 6 and 8
    std::memset(NoiseMap, 128, textureTexels);
    EXPECT_EQ(turbulence(0, 0, 1, 32), 2);           // 0.5 / 127.5 x (1 + ... + 1/16) x 255
}

TEST_F(Texture, BuildsFiveEvenHalvedTextures) {
    ASSERT_TRUE(buildTextures());
    for (int t = 0; t < textureCount; ++t) {
        ASSERT_NE(TextureSet[t], nullptr);
        uint32_t orBytes = 0;
        for (int i = 0; i < textureTexels; ++i) {
            const uint32_t texel = TextureSet[t][i];
            orBytes |= texel;
            for (int b = 0; b < 3; ++b) {
                const uint32_t byte = (texel >> (8 * b)) & 0xFF;
                ASSERT_EQ(byte & 1, 0u) << "texture " << t << " texel " << i;
                ASSERT_LE(byte, 126u) << "texture " << t << " texel " << i;
            }
            ASSERT_EQ(texel >> 24, 0u) << "texture " << t << " texel " << i;
        }
        EXPECT_NE(orBytes, 0u) << "texture " << t << " is black";
    }
    EXPECT_EQ(std::memcmp(TextureSet[3], TextureSet[2], textureTexels * 4), 0);
    EXPECT_NE(std::memcmp(TextureSet[0], TextureSet[1], textureTexels * 4), 0);
    // The blob's texture never selects the wrapped last entry of its ramp (red 255 -> 126).
    for (int i = 0; i < textureTexels; ++i) ASSERT_NE((TextureSet[4][i] >> 16) & 0xFF, 126u);
}

TEST_F(Texture, FailsWhenMemoryRunsOut) {
    // Room for the five textures but not for the noise field.
    machine::memory::configure(0, 5 * textureTexels * 4);
    EXPECT_FALSE(buildTextures());
    machine::memory::configure(0, 0);
    EXPECT_FALSE(buildTextures());
}
