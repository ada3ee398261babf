#include <cstring>

#include "platform/platform.h"
#include "video/video.h"

namespace video {

namespace {

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The window is moved before every chunk; a remainder of exactly one window is the last chunk.
void bankedCopy(const uint8_t* source, uint32_t count) {
    uint32_t position = 0;
    for (;;) {
        setWindowPosition(position);
        if (count > VideoState.windowSize) {
            std::memcpy(VideoState.windowBase, source, VideoState.windowSize);
            source += VideoState.windowSize;
            position += VideoState.windowStep;
            count -= VideoState.windowSize;
        } else {
            std::memcpy(VideoState.windowBase, source, count);
            return;
        }
    }
}

}  // namespace

void doubleFrame(const uint8_t* source, uint8_t* dest) {
    for (int y = 0; y < frameHeight; ++y) {
        const uint8_t* s = source + y * frameStride;
        uint8_t* top = dest + 2 * y * doubledStride;
        if constexpr (pixelBytes == 4) {
            typedef uint32_t u32x4 __attribute__((vector_size(16)));
            for (int x = 0; x < frameWidth; x += 4) {
                u32x4 p;
                std::memcpy(&p, s + 4 * x, 16);
                const u32x4 lo = __builtin_shufflevector(p, p, 0, 0, 1, 1);
                const u32x4 hi = __builtin_shufflevector(p, p, 2, 2, 3, 3);
                std::memcpy(top + 8 * x, &lo, 16);
                std::memcpy(top + 8 * x + 16, &hi, 16);
            }
        } else {
            // Eight 3-byte pixels are three words in and six out: each pixel doubled is 48 bits.
            for (int g = 0; g < frameWidth / 8; ++g) {
                const uint64_t w0 = load64(s + 24 * g), w1 = load64(s + 24 * g + 8), w2 = load64(s + 24 * g + 16);
                constexpr uint64_t m = 0xFFFFFF;
                auto twice = [](uint64_t p) { return p | p << 24; };
                const uint64_t d0 = twice(w0 & m), d1 = twice(w0 >> 24 & m), d2 = twice((w0 >> 48 | w1 << 16) & m);
                const uint64_t d3 = twice(w1 >> 8 & m), d4 = twice(w1 >> 32 & m), d5 = twice((w1 >> 56 | w2 << 8) & m);
                const uint64_t d6 = twice(w2 >> 16 & m), d7 = twice(w2 >> 40);
                uint8_t* t = top + 48 * g;
                store64(t, d0 | d1 << 48);
                store64(t + 8, d1 >> 16 | d2 << 32);
                store64(t + 16, d2 >> 32 | d3 << 16);
                store64(t + 24, d4 | d5 << 48);
                store64(t + 32, d5 >> 16 | d6 << 32);
                store64(t + 40, d6 >> 32 | d7 << 16);
            }
        }
        // The row below is the same: copied while the row above is still in the first-level cache.
        std::memcpy(top + doubledStride, top, doubledStride);
    }
}

void setWindowPosition(uint32_t position) {
    platform::RealModeRegisters r{};
    r.eax = 0x4F05;
    r.ebx = VideoState.windowNumber;  // subfunction 0: set the position
    r.edx = position & 0xFFFF;
    platform::realModeInterrupt(0x10, r);
}

void presentFrame() {
    if (VideoState.modeKind == 1) {
        bankedCopy(WorkBuffer, frameBytes);
    } else {
        doubleFrame(WorkBuffer, VideoState.doubledFrame);
        bankedCopy(VideoState.doubledFrame, doubledBytes);
    }
    platform::displayFrame();
}

}  // namespace video
