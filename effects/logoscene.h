// Part 1: a grey logo as a mosaic of wandering block sizes on the left half, the ripple text writer
// over the whole frame.
#pragma once

#include <cstdint>

namespace effects {

constexpr int logoWidth = 80;
constexpr int logoHeight = 120;
constexpr int logoBytes = logoWidth * logoHeight;  // 9,600
constexpr uint32_t sizeMapBytes = 320 * 240;       // one byte per frame pixel

extern const uint8_t GreyTable[8];
// Run-length stream: each byte repeats GreyTable[byte & 7] (byte >> 3) + 1 times.
extern const uint8_t* const LogoStream;
extern const int logoStreamSize;

struct LogoSceneRecord {
    uint8_t* logoImage = nullptr;  // 120 rows of 80 greys
    // The three pointers of the mosaic, handed over at start-up.
    const uint8_t* mosaicLogo = nullptr;
    uint8_t* mosaicFrame = nullptr;
    uint8_t* sizeMap = nullptr;
    uint8_t brightnessRamp[256] = {};
};
extern LogoSceneRecord LogoScene;

// Takes 9,600 bytes and decodes the stream into them. False when memory runs out.
bool decodeLogo();
// Hands the mosaic its logo, its frame and its 76,800-byte size map.
void setLogoMosaic(const uint8_t* logoImage, uint8_t* frame, uint8_t* sizeMap);

// Block sizes 2..10 for every frame pixel, moving with partTime.
void buildSizeMap(int32_t partTime, uint8_t* sizeMap);
void drawLogoMosaic();
// The mosaic with the ripple step of the text writer folded in: the same frame, map and fields as
// drawLogoMosaic followed by stepRipple on the mosaic's frame.
void drawLogoMosaicAndRipple();

}  // namespace effects
