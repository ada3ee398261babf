// The five textures of the 3D objects, computed at start-up from a seeded noise field.
#pragma once

#include <cstdint>

namespace engine {

constexpr int textureSize = 256;
constexpr int textureTexels = textureSize * textureSize;
constexpr int textureCount = 5;

// Texel of column u, row v at v * 256 + u: blue, green, red, 0. Colour bytes are stored halved
// (even, 0..126) because the rasterizer blends them half-and-half over the picture.
// 0, 1, 2: the rings; 3: the torus; 4: the blob.
extern uint32_t* TextureSet[textureCount];
// 256 x 256 bytes, coordinates wrapping; only used while the textures are built.
extern uint8_t* NoiseMap;

// One segment of a colour ramp: 8.8 deltas added per palette entry, for count entries.
struct RampSegment {
    int16_t blue, green, red;
    uint16_t count;
};

struct PaletteColor {
    uint8_t blue, green, red;
};
extern PaletteColor Palette[256];

// Allocates the five textures and the noise field and builds them; false when memory runs out.
bool buildTextures();

// The steps of buildTextures, for tests and tools. seedNoiseMap only fills the raw noise;
// buildNoiseMap also runs the 32 smoothing and contrast passes.
void seedNoiseMap();
void buildNoiseMap();
// The five textures from the noise field as it is (allocated, like the textures).
void buildTexturesFromNoise();
// The contrast stretch of the smoothing passes, count a multiple of 16 bytes.
void contrastBytes(const uint8_t* in, uint8_t* out, int count);
void buildPalette(const RampSegment* ramp);
int turbulence(int x, int y, double startScale, double limit);
// The ramps of the five textures, each ending with a zero-count segment.
extern const RampSegment* const TextureRamps[textureCount];

}  // namespace engine
