#include "engine/glowline.h"

#include <cstdlib>
#include <utility>

#include "video/video.h"

namespace engine {

namespace {

constexpr int pixel = video::pixelBytes;
constexpr int stride = video::frameStride;

// Column strip first (x + 3, rows y..y + 5), then row strip (row y + 3, columns x..x + 5).
inline void stamp(uint8_t* corner, const uint32_t* columnProfile, const uint32_t* rowProfile) {
    uint8_t* p = corner + 3 * pixel;
    for (int i = 0; i < 6; ++i, p += stride) addSaturatedPixel(p, columnProfile[i]);
    p = corner + 3 * stride;
    for (int i = 0; i < 6; ++i, p += pixel) addSaturatedPixel(p, rowProfile[i]);
}

template <bool clipped>
void drawLine(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const uint32_t* cross = brush.profile[crossProfile];
    uint8_t* frame = video::WorkBuffer;
    auto inside = [](int32_t x, int32_t y) {
        return uint32_t(x) < uint32_t(stampColumns) && uint32_t(y) < uint32_t(stampRows);
    };
    if (dx > dy) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        int32_t minor = y1 >= y0 ? 1 : -1;
        const uint32_t* slope = brush.profile[int64_t(16) * dy / dx];
        int32_t e = -(dx / 2);
        int32_t x = x0, y = y0;
        for (int32_t n = x1 - x0; n > 0; --n) {
            if (!clipped || inside(x, y)) stamp(frame + y * stride + x * pixel, cross, slope);
            e += dy;
            if (e >= 0) {
                y += minor;
                e -= dx;
            }
            ++x;
        }
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        if (dy == 0) return;
        int32_t minor = x1 >= x0 ? 1 : -1;
        const uint32_t* slope = brush.profile[int64_t(16) * dx / dy];
        int32_t e = -(dy / 2);
        int32_t x = x0, y = y0;
        for (int32_t n = y1 - y0; n > 0; --n) {
            if (!clipped || inside(x, y)) stamp(frame + y * stride + x * pixel, slope, cross);
            e += dx;
            if (e >= 0) {
                x += minor;
                e -= dy;
            }
            ++y;
        }
    }
}

}  // namespace

void drawGlowLine(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Every stamp lies in the box of the two end points, so testing them keeps a caller's slip
    // from writing outside the frame; a line that breaks the rule is drawn clipped.
    bool inside = uint32_t(x0) < uint32_t(stampColumns) && uint32_t(y0) < uint32_t(stampRows) &&
                  uint32_t(x1) < uint32_t(stampColumns) && uint32_t(y1) < uint32_t(stampRows);
    if (inside)
        drawLine<false>(brush, x0, y0, x1, y1);
    else
        drawLine<true>(brush, x0, y0, x1, y1);
}

void drawGlowLineClipped(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    drawLine<true>(brush, x0, y0, x1, y1);
}

}  // namespace engine
