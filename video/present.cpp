#include <cstring>

#include "platform/platform.h"
#include "video/video.h"

namespace video {

namespace {

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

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
        uint8_t* bottom = top + doubledStride;
        if constexpr (pixelBytes == 4) {
            for (int x = 0; x < frameWidth; ++x) {
                const uint32_t p = load32(s + 4 * x);
                store32(top + 8 * x, p);
                store32(top + 8 * x + 4, p);
                store32(bottom + 8 * x, p);
                store32(bottom + 8 * x + 4, p);
            }
        } else {
            // Four 3-byte pixels are three words in and six words out on each row.
            for (int g = 0; g < frameWidth / 4; ++g) {
                const uint32_t w0 = load32(s + 12 * g);
                const uint32_t w1 = load32(s + 12 * g + 4);
                const uint32_t w2 = load32(s + 12 * g + 8);
                const uint32_t p0 = w0 & 0xFFFFFF;
                const uint32_t p1 = (w0 >> 24) | ((w1 & 0xFFFF) << 8);
                const uint32_t p2 = (w1 >> 16) | ((w2 & 0xFF) << 16);
                const uint32_t p3 = w2 >> 8;
                const uint32_t o0 = p0 | (p0 << 24), o1 = (p0 >> 8) | (p1 << 16), o2 = (p1 >> 16) | (p1 << 8);
                const uint32_t o3 = p2 | (p2 << 24), o4 = (p2 >> 8) | (p3 << 16), o5 = (p3 >> 16) | (p3 << 8);
                uint8_t* t = top + 24 * g;
                uint8_t* b = bottom + 24 * g;
                store32(t, o0), store32(t + 4, o1), store32(t + 8, o2);
                store32(t + 12, o3), store32(t + 16, o4), store32(t + 20, o5);
                store32(b, o0), store32(b + 4, o1), store32(b + 8, o2);
                store32(b + 12, o3), store32(b + 16, o4), store32(b + 20, o5);
            }
        }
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
