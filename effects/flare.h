// Flare sprites, glow brushes and the whole-frame blends the scenes share.
#pragma once

#include <cstdint>

#include "engine/glowline.h"

namespace effects {

constexpr int flareStyles = 4;
constexpr int flareSizes = 25;  // sizes 0..24; size 0 has no pixels
constexpr uint32_t flareBlockBytes = 120000;
constexpr uint32_t flareStylePixels = 4900;  // 1 + 4 + ... + 576
constexpr uint32_t glowBrushBlockBytes = 2 * sizeof(engine::GlowBrush);

// n x n packed pixels per (style, size), every colour byte even, all in one block.
struct FlareSpritesRecord {
    uint32_t* block = nullptr;
    const uint32_t* image[flareStyles * flareSizes] = {};
};
extern FlareSpritesRecord FlareSprites;

// Brush 0 blue-white, brush 1 red-white; nullptr until built.
extern engine::GlowBrush* GlowBrushes;

inline const uint32_t* flareImage(int style, int size) { return FlareSprites.image[style * flareSizes + size]; }

// Seeds the shared random generator, builds the flares, then the swarm of the particle scene.
// False when memory runs out.
bool buildFlareSprites();
bool buildGlowBrushes();

// Adds an n x n image with its top-left at dest (an address in the frame); each colour byte becomes
// min(254, (d & 0xFE) + s). No clipping. In 3-byte frames the byte after each pixel loses its
// lowest bit, and dest may sit at any byte to move the image's channels. An image of the block adds
// as whole groups of sixteen bytes a row: each row may read and write back unchanged up to 15 bytes
// past its end, which must lie in the same frame (as they do for a flare that ends above its last row).
void addFlare(const uint32_t* image, int n, uint8_t* dest);

// addFlare of the block's image of a style and size 1 to 24, without looking the image up; with
// the same room past the rows.
void addBlockFlare(int style, int n, uint8_t* dest);

// addBlockFlare of one image at frame + places[i] for each of count places, taken from spread runs
// of consecutive places in turn, so that overlapping neighbours are not drawn one right after the
// other.
void addBlockFlares(int style, int n, uint8_t* frame, const uint32_t* places, int count, int spread);

#if INTRO_PIXEL_BYTES == 4
// Plain per-byte saturation at 255 with the image's channels mapped: plain B->B G->G R->R,
// shifted B->G G->R R->blue of the next pixel, rotated B->R G->B R->G.
enum class FlareVariant { plain, shifted, rotated };
// An image of the block takes the room past its rows as addFlare does.
void addFlareRotated(FlareVariant variant, const uint32_t* image, int n, uint8_t* dest);
// addFlareRotated of the block's image of a style and size 1 to 24 at each of count places, in
// runs and with the room past the rows as addBlockFlares takes them.
void addBlockFlaresRotated(FlareVariant variant, int style, int n, uint8_t* frame, const uint32_t* places, int count,
                           int spread);
#endif

// Whole-frame operations over every byte of the frame (the fourth byte of 4-byte pixels included).
void halveFrame(uint8_t* frame);                                   // b / 2
void halveRows(uint8_t* frame, int first, int count);              // halveFrame of rows first to first + count
void threeQuarterFrame(uint8_t* frame);                            // 3 (b / 4)
void quarterCopyFrame(const uint8_t* source, uint8_t* dest);       // b / 4 into another frame
void saturatingAddFrame(const uint8_t* a, const uint8_t* b, uint8_t* out);  // min(255, a + b)

}  // namespace effects
