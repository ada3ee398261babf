// The frame every drawing routine writes, and its way to the screen.
#pragma once

#include <cstdint>

#ifndef INTRO_PIXEL_BYTES
#error "INTRO_PIXEL_BYTES (3 or 4) selects the deliverable"
#endif

namespace video {

constexpr int pixelBytes = INTRO_PIXEL_BYTES;
static_assert(pixelBytes == 3 || pixelBytes == 4);

constexpr int frameWidth = 320;
constexpr int frameHeight = 240;
constexpr int frameStride = frameWidth * pixelBytes;     // 1,280 or 960
constexpr int frameBytes = frameStride * frameHeight;    // 307,200 or 230,400
constexpr int doubledStride = 2 * frameWidth * pixelBytes;
constexpr int doubledBytes = 4 * frameBytes;             // 1,228,800 or 921,600

struct VideoStateRecord {
    uint8_t modeKind = 0;  // 0 none, 1 = 320 x 240, 2 = 640 x 480
    uint16_t modeNumber = 0;
    uint32_t windowNumber = 0;
    uint8_t* windowBase = nullptr;
    uint32_t windowSize = 0;
    uint32_t windowStep = 0;
    uint8_t* doubledFrame = nullptr;
};

extern VideoStateRecord VideoState;

// The frame being drawn; a scene may point it at a layer of its own while it draws.
extern uint8_t* WorkBuffer;

bool selectDisplayMode();
void presentFrame();
void setWindowPosition(uint32_t position);
// The 2 x 2 doubling of a 320 x 240 frame into a 640 x 480 one.
void doubleFrame(const uint8_t* source, uint8_t* dest);

}  // namespace video
