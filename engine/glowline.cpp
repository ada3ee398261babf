#include "engine/glowline.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "video/video.h"

namespace engine {

namespace {

constexpr int pixel = video::pixelBytes;
constexpr int stride = video::frameStride;

// The row strip's six pixel values as frame bytes: in 3-byte frames packed, with a zero byte
// behind them (the byte after the last pixel loses its lowest bit).
struct RowStrip {
    uint8_t bytes[6 * 4 + 1] = {};
    static constexpr int count = pixel == 4 ? 24 : 19;  // fixed, so the adds unroll
};

RowStrip packRowStrip(const uint32_t* profile) {
    RowStrip r;
    if constexpr (pixel == 4) {
        std::memcpy(r.bytes, profile, 24);
    } else {
        for (int i = 0; i < 6; ++i) std::memcpy(r.bytes + 3 * i, profile + i, 4);
    }
    return r;
}

// The column strip's six values held apart from the frame, so that they stay in registers across
// the frame writes of a line.
struct ColumnStrip {
    uint32_t v0, v1, v2, v3, v4, v5;
    explicit ColumnStrip(const uint32_t* p) : v0(p[0]), v1(p[1]), v2(p[2]), v3(p[3]), v4(p[4]), v5(p[5]) {}
};

// Column strip first (x + 3, rows y..y + 5), then row strip (row y + 3, columns x..x + 5).
__attribute__((always_inline)) inline void stamp(uint8_t* corner, const ColumnStrip& column, const RowStrip& row) {
    uint8_t* p = corner + 3 * pixel;
    addSaturatedPixel(p, column.v0);
    addSaturatedPixel(p + stride, column.v1);
    addSaturatedPixel(p + 2 * stride, column.v2);
    addSaturatedPixel(p + 3 * stride, column.v3);
    addSaturatedPixel(p + 4 * stride, column.v4);
    addSaturatedPixel(p + 5 * stride, column.v5);
    addEvenBytes(corner + 3 * stride, row.bytes, row.count);
}

// One line along its major axis: n stamps from (a, b), a growing by one per step, b moving by
// sign whenever the error term e turns non-negative (e += minorDelta; then -= major).
struct Walk {
    int32_t a, b, n, e;
    int32_t major, minorDelta, sign;

    // k >= 1 steps at once, as many as the stepping would make. Once e lies in [-major, 0), or
    // from its start value -floor(major / 2) with more than one stamp, the minor steps taken are
    // floor((e + k minorDelta) / major) + 1.
    void skip(int64_t k) {
        int64_t t = int64_t(e) + k * minorDelta;
        int64_t m = (t >= 0 ? t / major : -((-t + major - 1) / major)) + 1;
        e = int32_t(t - m * major);
        a += int32_t(k);
        b += sign * int32_t(m);
        n -= int32_t(k);
    }
};

// The clipped stepping skips what cannot be drawn: a and b are monotonic, so the stamps inside
// the limits are one unbroken run; the steps before it are jumped over and the line ends when a
// coordinate has passed its far limit.
template <bool clipped, typename Stamp>
void walk(Walk w, int32_t aLimit, int32_t bLimit, Stamp stamp) {
    if constexpr (clipped) {
        if (w.a < 0) {
            if (-int64_t(w.a) >= w.n) return;
            w.skip(-int64_t(w.a));
        }
        bool before = w.sign > 0 ? w.b < 0 : w.b >= bLimit;
        bool after = w.sign > 0 ? w.b >= bLimit : w.b < 0;
        if (after) return;
        if (before) {
            if (w.minorDelta == 0) return;
            int64_t m = w.sign > 0 ? -int64_t(w.b) : int64_t(w.b) - (bLimit - 1);  // minor steps to enter
            int64_t k = ((m - 1) * w.major - w.e + w.minorDelta - 1) / w.minorDelta;
            if (k < 1) k = 1;
            if (k >= w.n) return;
            w.skip(k);
        }
    }
    for (; w.n > 0; --w.n) {
        if constexpr (clipped) {
            if (w.a >= aLimit || (w.sign > 0 ? w.b >= bLimit : w.b < 0)) return;
        }
        stamp(w.a, w.b);
        w.e += w.minorDelta;
        if (w.e >= 0) {
            w.b += w.sign;
            w.e -= w.major;
        }
        ++w.a;
    }
}

template <bool clipped>
void drawLine(const GlowBrush& brush, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const uint32_t* cross = brush.profile[crossProfile];
    uint8_t* frame = video::WorkBuffer;
    if (dx > dy) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const RowStrip slope = packRowStrip(brush.profile[int64_t(16) * dy / dx]);
        const ColumnStrip across(cross);
        Walk w{x0, y0, x1 - x0, -(dx / 2), dx, dy, y1 >= y0 ? 1 : -1};
        walk<clipped>(w, stampColumns, stampRows,
                      [&](int32_t x, int32_t y) { stamp(frame + y * stride + x * pixel, across, slope); });
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        if (dy == 0) return;
        const ColumnStrip slope(brush.profile[int64_t(16) * dx / dy]);
        const RowStrip across = packRowStrip(cross);
        Walk w{y0, x0, y1 - y0, -(dy / 2), dy, dx, x1 >= x0 ? 1 : -1};
        walk<clipped>(w, stampRows, stampColumns,
                      [&](int32_t y, int32_t x) { stamp(frame + y * stride + x * pixel, slope, across); });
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
