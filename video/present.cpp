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
            // The row's two halves go side by side in the two lanes of a vector, so that one
            // shift or mask serves both.
            typedef uint64_t u64x2 __attribute__((vector_size(16)));
            constexpr int half = frameWidth / 16;  // groups of eight pixels in half a row
            static_assert(frameWidth % 16 == 0);
            for (int g = 0; g < half; ++g) {
                const uint8_t* a = s + 24 * g;
                const uint8_t* b = a + 24 * half;
                auto in = [&](int at) { return u64x2{load64(a + at), load64(b + at)}; };
                const u64x2 w0 = in(0), w1 = in(8), w2 = in(16);
                constexpr uint64_t m = 0xFFFFFF;
                auto twice = [](u64x2 p) { return p | p << 24; };
                const u64x2 d0 = twice(w0 & m), d1 = twice(w0 >> 24 & m), d2 = twice((w0 >> 48 | w1 << 16) & m);
                const u64x2 d3 = twice(w1 >> 8 & m), d4 = twice(w1 >> 32 & m), d5 = twice((w1 >> 56 | w2 << 8) & m);
                const u64x2 d6 = twice(w2 >> 16 & m), d7 = twice(w2 >> 40);
                uint8_t* t = top + 48 * g;
                uint8_t* u = t + 48 * half;
                auto out = [&](int at, u64x2 v) {
                    store64(t + at, v[0]);
                    store64(u + at, v[1]);
                };
                out(0, d0 | d1 << 48);
                out(8, d1 >> 16 | d2 << 32);
                out(16, d2 >> 32 | d3 << 16);
                out(24, d4 | d5 << 48);
                out(32, d5 >> 16 | d6 << 32);
                out(40, d6 >> 32 | d7 << 16);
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
