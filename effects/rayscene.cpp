#include "effects/rayscene.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "effects/flare.h"
#include "effects/scenes.h"
#include "engine/glowline.h"
#include "engine/math.h"
#include "engine/simd.h"
#include "frame/main.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "video/video.h"

namespace effects {

RaySceneRecord RayScene;

namespace {

constexpr int pixel = video::pixelBytes;
constexpr int stride = video::frameStride;

#include "effects/content/shape.inc"

constexpr bool shapeIsValid() {
    for (auto& p : shapePointData)
        if (p[0] > 254 || p[1] > 107) return false;
    for (auto& t : shapeTriangleData) {
        for (int k = 0; k < 3; ++k)
            if (t[k] >= std::size(shapePointData)) return false;
        int y0 = shapePointData[t[0]][1], y1 = shapePointData[t[1]][1], y2 = shapePointData[t[2]][1];
        if (y1 > y0 || y1 > y2) return false;  // the second vertex is the top
        // Seen from the top, the first vertex lies to the right of the third.
        int x0 = shapePointData[t[0]][0], x1 = shapePointData[t[1]][0], x2 = shapePointData[t[2]][0];
        if ((x0 - x1) * (y2 - y1) - (y0 - y1) * (x2 - x1) <= 0) return false;
    }
    return true;
}
static_assert(shapeIsValid(), "shape points within 255 x 108, top vertex second, right edge first");
static_assert(std::size(shapePointData) == 186 && std::size(shapeTriangleData) == 180, "the word's tables");

template <typename Visit>
__attribute__((always_inline)) inline void scanShapeTriangle(const ShapeTriangle& t, Visit visit) {
    const ShapePoint& p0 = ShapePoints[t.v[0]];
    const ShapePoint& p1 = ShapePoints[t.v[1]];
    const ShapePoint& p2 = ShapePoints[t.v[2]];
    scanTriangle(p0.x + shapeLeft, p0.y + shapeTop, p1.x + shapeLeft, p1.y + shapeTop, p2.x + shapeLeft,
                 p2.y + shapeTop, visit);
}

template <typename T>
T* take(uint32_t bytes) {
    return static_cast<T*>(platform::allocate(bytes));
}

#if INTRO_PIXEL_BYTES == 4
void blit(FlareVariant variant, const uint32_t* image, int n, uint8_t* dest) {
    addFlareRotated(variant, image, n, dest);
}
#endif

}  // namespace

const ShapePoint* const ShapePoints = reinterpret_cast<const ShapePoint*>(shapePointData);
const int shapePointCount = int(std::size(shapePointData));
const ShapeTriangle* const ShapeTriangles = reinterpret_cast<const ShapeTriangle*>(shapeTriangleData);
const int shapeTriangleCount = int(std::size(shapeTriangleData));
static_assert(sizeof(ShapePoint) == 2 && sizeof(ShapeTriangle) == 3);

bool buildRayScene() {
    RayScene.shapeMask = take<uint8_t>(shapeMaskBytes);
    if (!RayScene.shapeMask) return false;
    std::memset(RayScene.shapeMask, 0, shapeMaskBytes);
    for (int i = 0; i < shapeTriangleCount; ++i)
        scanShapeTriangle(ShapeTriangles[i], [](int x, int y) { RayScene.shapeMask[y * 320 + x] = 1; });

    RayScene.rayTable = take<RayRecord>(rayCount * sizeof(RayRecord));
    if (!RayScene.rayTable) return false;
    for (int i = 0; i < rayCount; ++i) {
        uint32_t q1 = nextSparkleRandom(), q2 = nextSparkleRandom(), q3 = nextSparkleRandom(),
                 q4 = nextSparkleRandom();
        RayRecord& r = RayScene.rayTable[i];
        r.a1 = uint16_t(q1 & 0x3FFF);
        r.r1 = uint16_t(q2 % 21);
        r.a2 = uint16_t((q3 & 0x7F) + r.a1);
        r.r2 = uint16_t((q4 & 0x0F) + r.r1 + 15);
    }

    RayScene.holeTable = take<uint8_t>(holeWidth * holeHeight);
    if (!RayScene.holeTable) return false;
    for (int j = -50; j < 50; ++j) {
        for (int i = -100; i < 100; ++i) {
            double u = i / 200.0, v = j / 100.0;
            double d = u * u + v * v;
            // Nearest, ties to even, as lrint rounds, without the library call (d * d * 4000 < 2^51).
            constexpr double bias = 6755399441055744.0;
            long value = long((d * d * 4000.0 + bias) - bias);
            RayScene.holeTable[(j + 50) * holeWidth + (i + 100)] = uint8_t(value > 255 ? 255 : value);
        }
    }

    RayScene.sparkleLayer = take<uint8_t>(video::frameBytes);
    if (!RayScene.sparkleLayer) return false;
    RayScene.rayLayer = take<uint8_t>(video::frameBytes);
    if (!RayScene.rayLayer) return false;
    std::memset(RayScene.sparkleLayer, 0, video::frameBytes);
    std::memset(RayScene.rayLayer, 0, video::frameBytes);
    return true;
}

namespace {

// The small and middle flares of the word are gathered while the scan runs and added after it,
// neighbours apart: flares next to each other overlap, and one that reads what the flare just
// before it wrote waits for those stores. The adds saturate and commute, so any order gives the
// same layer.
constexpr int sparkleQueueSize = 4096;
constexpr int sparkleSpread = 8;  // queued flares this far apart are drawn one after the other
uint32_t smallSparkles[sparkleQueueSize];  // offsets in the layer
uint32_t midSparkles[sparkleQueueSize];

// The word's pixels in the scan's order, as byte offsets into a frame. The scan is the same in
// every frame, so it is worked out once; its count and rows when the program is compiled, the
// offsets at the first frame (as a table in the program they would weigh 46 KB).
template <typename Visit>
constexpr void scanShape(Visit visit) {
    for (const auto& t : shapeTriangleData) {
        const auto &p0 = shapePointData[t[0]], &p1 = shapePointData[t[1]], &p2 = shapePointData[t[2]];
        scanTriangle(p0[0] + shapeLeft, p0[1] + shapeTop, p1[0] + shapeLeft, p1[1] + shapeTop, p2[0] + shapeLeft,
                     p2[1] + shapeTop, visit);
    }
}
constexpr int shapePixels = [] {
    int count = 0;
    scanShape([&](int, int) { ++count; });
    return count;
}();
const uint32_t* shapeOffsets() {
    static uint32_t offset[shapePixels];
    static const bool filled = [] {
        int i = 0;
        scanShape([&](int x, int y) { offset[i++] = uint32_t(y * stride + x * pixel); });
        return true;
    }();
    (void)filled;
    return offset;
}

// The rows that the word's flares reach: the big ones from 12 rows above their pixel to 11 below.
// The sparkle layer stays 0 outside them (it starts so, and the disc only darkens it).
constexpr int sparkleRowsFirst = [] {
    int first = video::frameHeight;
    scanShape([&](int, int y) { first = y < first ? y : first; });
    return first - 12;
}();
constexpr int sparkleRowsEnd = [] {
    int last = 0;
    scanShape([&](int, int y) { last = y > last ? y : last; });
    return last + 12;
}();
static_assert(sparkleRowsFirst >= 0 && sparkleRowsEnd <= video::frameHeight);

// k steps of the sparkle generator as one: state * a + c.
struct Leap {
    uint32_t a, c;
};
constexpr Leap leap(int k) {
    Leap l{1, 0};
    for (int i = 0; i < k; ++i) l = {l.a * sparkleMultiplier, l.c * sparkleMultiplier + sparkleIncrement};
    return l;
}

void drawQueuedSparkles(uint8_t* layer, long smallCount, long midCount) {
#if INTRO_PIXEL_BYTES == 4
    addBlockFlaresRotated(FlareVariant::rotated, 1, 8, layer, smallSparkles, int(smallCount), sparkleSpread);
    addBlockFlaresRotated(FlareVariant::shifted, 3, 12, layer, midSparkles, int(midCount), sparkleSpread);
#else
    addBlockFlares(1, 8, layer, smallSparkles, int(smallCount), sparkleSpread);
    addBlockFlares(3, 12, layer, midSparkles, int(midCount), sparkleSpread);
#endif
}

}  // namespace

void drawSparkles() {
    uint8_t* layer = video::WorkBuffer;
    const uint32_t* big = flareImage(2, 24);
    // The generator's state and the queue counts in registers for the whole word, not in memory
    // between the pixels.
    uint32_t state = RayScene.sparkleRandom;
    long smallCount = 0, midCount = 0;  // as wide as the addresses: no widening per pixel
    // One pixel, with the generator's state that it draws: its output is the state's upper 16 bits,
    // so its bits are tested where they lie in the state.
    auto visit = [&](uint32_t s, uint32_t at) __attribute__((always_inline)) {
        if ((s & 0xFF0000u) == 0) [[unlikely]] {
            int j = (s >> 24) & 15;
            uint8_t* dest = layer + at - 12 * stride + (j - 20) * pixel;
            int m = j & 3;
#if INTRO_PIXEL_BYTES == 4
            static constexpr FlareVariant byShift[4] = {FlareVariant::plain, FlareVariant::rotated,
                                                        FlareVariant::shifted, FlareVariant::plain};
            blit(byShift[m], big, 24, dest);
#else
            addFlare(big, 24, dest + m);
#endif
        }
        // Queued without a branch: the slot is written either way, kept when the test holds.
        constexpr int smallShift = pixel == 4 ? 0 : 1, midShift = pixel == 4 ? 0 : 2;
        smallSparkles[smallCount] = at - 4 * stride - 4 * pixel - smallShift;
        smallCount += (s & 0x180u << 16) == 0;
        midSparkles[midCount] = at - 6 * stride - 6 * pixel - midShift;
        midCount += (s & 0x7800u << 16) == 0;
    };
    constexpr Leap one = leap(1), two = leap(2), three = leap(3), four = leap(4);
    const uint32_t* offset = shapeOffsets();
    // Chunks that cannot fill a queue that has room for them.
    constexpr int chunk = 1024;
    static_assert(chunk <= sparkleQueueSize);
    for (int start = 0; start < shapePixels; start += chunk) {
        if (smallCount > sparkleQueueSize - chunk || midCount > sparkleQueueSize - chunk) {
            drawQueuedSparkles(layer, smallCount, midCount);
            smallCount = midCount = 0;
        }
        const int end = start + chunk < shapePixels ? start + chunk : shapePixels;
        int i = start;
        // Four states a step, each straight from the one before the step: one multiply and add
        // between steps instead of four in a chain.
        for (; i + 4 <= end; i += 4) {
            const uint32_t s1 = state * one.a + one.c, s2 = state * two.a + two.c;
            const uint32_t s3 = state * three.a + three.c, s4 = state * four.a + four.c;
            visit(s1, offset[i]);
            visit(s2, offset[i + 1]);
            visit(s3, offset[i + 2]);
            visit(s4, offset[i + 3]);
            state = s4;
        }
        for (; i < end; ++i) {
            state = state * one.a + one.c;
            visit(state, offset[i]);
        }
    }
    drawQueuedSparkles(layer, smallCount, midCount);
    RayScene.sparkleRandom = state;
}

void darkenDisc(int cx) {
    using namespace engine;
    uint8_t* frame = video::WorkBuffer;
    int left = cx - 100;
    int i0 = left < 0 ? -left : 0;
    int i1 = left + holeWidth > 320 ? 320 - left : holeWidth;
    // (c * m) >> 8 on 16-bit lanes, never above 254, so the narrowing keeps it. With SSE2 the
    // bytes c go to the lanes' upper halves, and the upper half of (256 c) * m is the result: one
    // multiply and no shift.
    auto scaleLanes = [](u8x16 d, u16x8 factorsLo, u16x8 factorsHi) {
#if defined(INTRO_VECTORS_SSE2)
        const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(_mm_setzero_si128(), __m128i(d)), __m128i(factorsLo));
        const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(_mm_setzero_si128(), __m128i(d)), __m128i(factorsHi));
        return u8x16(_mm_packus_epi16(lo, hi));
#else
        const u16x8 lo = (widenLo(d) * factorsLo) >> 8, hi = (widenHi(d) * factorsHi) >> 8;
        return narrowSaturated(i16x8(lo), i16x8(hi));
#endif
    };
    auto scale = [&](u8x16 d, u8x16 factors) { return scaleLanes(d, widenLo(factors), widenHi(factors)); };
    for (int j = 0; j < holeHeight; ++j) {
        const uint8_t* v = RayScene.holeTable + j * holeWidth;
        uint8_t* row = frame + (70 + j) * stride;
        int i = i0;
        if constexpr (pixel == 4) {
            // Sixteen pixels a step, their factors spread from one load; the fourth bytes keep
            // their value.
            const u8x16 keep = u8x16(u32x4{} + 0xFF000000u);
            auto darken4 = [&](uint8_t* p, u16x8 pairs) {  // pairs: factors a a b b c c d d
                const u16x8 first = u16x8(zipLo32(u32x4(pairs), u32x4(pairs)));
                const u16x8 second = u16x8(zipHi32(u32x4(pairs), u32x4(pairs)));
                const u8x16 d = load16(p);
                store16(p, (d & keep) | (scaleLanes(d, first, second) & ~keep));
            };
            for (; i + 16 <= i1; i += 16) {
                uint8_t* p = row + (left + i) * pixel;
                const u8x16 f = load16(v + i);
                const u16x8 lo = widenLo(f), hi = widenHi(f);
                darken4(p, zipLo16(lo, lo));
                darken4(p + 16, zipHi16(lo, lo));
                darken4(p + 32, zipLo16(hi, hi));
                darken4(p + 48, zipHi16(hi, hi));
            }
            for (; i + 4 <= i1; i += 4) {
                uint8_t* p = row + (left + i) * pixel;
                const u8x16 d = load16(p);
                u32x4 m = u32x4{v[i], v[i + 1], v[i + 2], v[i + 3]};
                m |= m << 8 | m << 16;
                store16(p, (d & keep) | (scale(d, u8x16(m)) & ~keep));
            }
        } else {
            // Sixteen packed pixels a step, every byte a colour byte.
            for (; i + 16 <= i1; i += 16) {
                uint8_t* p = row + (left + i) * pixel;
                const Spread3 f = spreadTriples3(load16(v + i));
                store16(p, scale(load16(p), f.a));
                store16(p + 16, scale(load16(p + 16), f.b));
                store16(p + 32, scale(load16(p + 32), f.c));
            }
        }
        for (; i < i1; ++i) {
            uint8_t* p = row + (left + i) * pixel;
            unsigned m = v[i];
            p[0] = uint8_t((p[0] * m) >> 8);
            p[1] = uint8_t((p[1] * m) >> 8);
            p[2] = uint8_t((p[2] * m) >> 8);
        }
    }
}

void drawRays(int32_t partTime, int cx) {
    const int32_t* S = engine::SineTable;
    engine::GlowPen pen;
    engine::prepareGlowPen(pen, GlowBrushes[0]);
    int32_t turn = -16 * partTime;
    for (int k = 0; k < rayCount; ++k) {
        const RayRecord& r = RayScene.rayTable[k];
        int i1 = ((r.a1 + turn) & 0x3FFC) / 4;
        int32_t x1 = ((S[i1] * int32_t(r.r1)) >> 14) + cx;
        int32_t y1 = ((S[i1 + 1024] * int32_t(r.r1)) >> 14) + 120;
        // The mask is read as one array: a start beyond a side edge tests the neighbouring row.
        int32_t m = (y1 + 3) * 320 + (x1 + 3);
        if (uint32_t(m) < shapeMaskBytes && RayScene.shapeMask[m]) continue;
        int i2 = ((r.a2 + turn) & 0x3FFC) / 4;
        int32_t x2 = ((S[i2] * int32_t(r.r2)) >> 14) + cx;
        int32_t y2 = ((S[i2 + 1024] * int32_t(r.r2)) >> 14) + 120;
        engine::drawGlowLineClipped(pen, x1, y1, x2 + 32 * (x2 - x1), y2 + 32 * (y2 - y1));
    }
}

void drawRayScene() {
    uint8_t* real = video::WorkBuffer;
    int32_t t = frame::partTime;
    int e = (t >> 1) - (t >> 2);
    int cx = e - 100;
    bool lightOn = e >= 30 && e <= 490;
    if (std::lrint(synth::SyncBlock.sparkleEnable.load(std::memory_order_relaxed)) != 0) {
        video::WorkBuffer = RayScene.sparkleLayer;
        // Halving keeps the zeros outside the rows that the flares reach.
        halveRows(video::WorkBuffer, sparkleRowsFirst, sparkleRowsEnd - sparkleRowsFirst);
        drawSparkles();
        if (lightOn) darkenDisc(cx);
    }
    video::WorkBuffer = RayScene.rayLayer;
    threeQuarterFrame(video::WorkBuffer);
    if (lightOn) drawRays(t, cx);
    video::WorkBuffer = real;
    saturatingAddFrame(RayScene.sparkleLayer, RayScene.rayLayer, real);
}

}  // namespace effects
