#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/texture.h"
#include "engine/triangle.h"
#include "video/video.h"

using namespace engine;

namespace {

constexpr int guard = 4096;
constexpr int px = video::pixelBytes;
constexpr int stride = video::frameStride;

// The start-up frame with guards on both sides; RowTable points into it.
struct Picture {
    std::vector<uint8_t> bytes;
    uint8_t* frame;
    explicit Picture(uint8_t fill = 0) : bytes(video::frameBytes + 2 * guard, fill) {
        frame = bytes.data() + guard;
        buildRowTable(frame);
    }
    uint8_t* at(int x, int y) { return frame + y * stride + x * px; }
    bool guardsHold(uint8_t fill = 0) const {
        for (int i = 0; i < guard; ++i)
            if (bytes[i] != fill || bytes[bytes.size() - 1 - i] != fill) return false;
        return true;
    }
    bool painted(int x, int y) { return at(x, y)[0] || at(x, y)[1] || at(x, y)[2]; }
    int paintedCount() {
        int n = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) n += painted(x, y);
        return n;
    }
};

MeshVertex vertex(int32_t x, int32_t y, uint16_t u = 0, uint16_t v = 0) {
    MeshVertex m;
    m.screenX = x;
    m.screenY = y;
    m.u = u;
    m.v = v;
    return m;
}

std::vector<uint32_t> flatTexture(uint32_t texel) { return std::vector<uint32_t>(textureTexels, texel); }

// Blue tells the texture column: 2 x (column mod 64); green the row the same way.
std::vector<uint32_t> coordinateTexture() {
    std::vector<uint32_t> t(textureTexels);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) t[v * 256 + u] = uint32_t((2 * (v & 63)) << 8 | (2 * (u & 63)));
    return t;
}

}  // namespace

TEST(Triangle, FlatTopTriangleCoversFiftyFivePixels) {
    for (bool clipped : {false, true}) {
        Picture p;
        auto tex = flatTexture(0x020202);
        const MeshVertex top = vertex(10, 10), right = vertex(20, 10), left = vertex(10, 20);
        (clipped ? drawTriangleClipped : drawTriangle)(top, right, left, tex.data());
        EXPECT_EQ(p.paintedCount(), 55) << clipped;
        for (int k = 0; k < 10; ++k) {
            EXPECT_TRUE(p.painted(10, 10 + k)) << clipped;
            EXPECT_TRUE(p.painted(19 - k, 10 + k)) << clipped;   // rows shrink from the right
            EXPECT_FALSE(p.painted(20 - k, 10 + k)) << clipped;
        }
        for (int x = 0; x < 320; ++x) EXPECT_FALSE(p.painted(x, 20)) << clipped;
        for (int y = 0; y < 240; ++y) EXPECT_FALSE(p.painted(20, y)) << clipped;
    }
}

TEST(Triangle, BlendsHalfAndHalfWithoutSaturation) {
    struct Case {
        uint8_t picture, texel, expected;
    } cases[] = {{201, 100, 200}, {255, 126, 253}, {0, 126, 126}, {1, 0, 0}};
    for (const Case& c : cases)
        for (bool clipped : {false, true}) {
            Picture p(c.picture);
            auto tex = flatTexture(uint32_t(c.texel) * 0x010101);
            (clipped ? drawTriangleClipped : drawTriangle)(vertex(10, 10), vertex(20, 10), vertex(10, 20), tex.data());
            for (int b = 0; b < 3; ++b) EXPECT_EQ(p.at(12, 12)[b], c.expected) << int(c.picture) << " " << clipped;
            EXPECT_EQ(p.at(30, 30)[0], c.picture);
        }
}

TEST(Triangle, OnlyTheUnclippedRasterizerTouchesTheByteAfterThePixel) {
    for (bool clipped : {false, true}) {
        Picture p(0xFF);
        auto tex = flatTexture(0);
        // Rows 10..19, spans from column 10 to 19 - k.
        (clipped ? drawTriangleClipped : drawTriangle)(vertex(10, 10), vertex(20, 10), vertex(10, 20), tex.data());
        const uint8_t after = clipped ? 0xFF : 0xFE;
        if (px == 4) {
            EXPECT_EQ(p.at(12, 12)[3], after);  // the pixel's fourth byte
            EXPECT_EQ(p.at(19, 10)[3], after);
        } else {
            // Only the byte just after the span keeps a lasting mark: the next pixel's blue.
            EXPECT_EQ(p.at(20, 10)[0], after);
            EXPECT_EQ(p.at(20, 10)[1], 0xFF);
            EXPECT_EQ(p.at(10, 10)[0], 0x7F);
        }
        EXPECT_EQ(p.at(9, 10)[px - 1], 0xFF);
    }
}

TEST(Triangle, TextureWrapsAcrossTheEdgeOfTheImage) {
    // Right side steps u by 0x80 per row over 20 rows, the left side stays: du/dx = 0x80.
    Picture p;
    auto tex = coordinateTexture();
    drawTriangle(vertex(10, 0, 0xFFC0), vertex(30, 20, 0x09C0), vertex(10, 20, 0xFFC0), tex.data());
    EXPECT_EQ(EdgeTables.uGradient, 0x80);
    // Row 10 starts at u = 0xFFC0 (column 255), then 0x0040 (column 0), 0x00C0 (column 0), 0x0140.
    EXPECT_EQ(p.at(10, 10)[0], 2 * (255 & 63));
    EXPECT_EQ(p.at(11, 10)[0], 0);
    EXPECT_EQ(p.at(12, 10)[0], 0);
    EXPECT_EQ(p.at(13, 10)[0], 2);
}

TEST(Triangle, EdgeStepsTakeTheShortWayAcrossTheWrap) {
    Picture p;
    auto tex = coordinateTexture();
    // The left edge runs u from 60,074 to 0 over 10 rows; the ends share a row, so it is the
    // left side's last edge.
    drawTriangle(vertex(50, 50, 60074, 0), vertex(80, 60, 0, 0), vertex(50, 60, 0, 0), tex.data());
    EXPECT_EQ(EdgeTables.uStepLeft, 546);
    EXPECT_EQ(EdgeTables.leftU[55], uint16_t(60074 + 5 * 546));
    EXPECT_EQ(EdgeTables.uStepRight, 546);
}

TEST(Triangle, ClippedTopMatchesTheUnclippedStepping) {
    auto tex = coordinateTexture();
    const auto shape = [](int dy) {
        return std::vector<MeshVertex>{vertex(100, -10 + dy, 0x1234, 0x0100), vertex(170, 5 + dy, 0x8000, 0x3000),
                                       vertex(40, 30 + dy, 0xF000, 0x9000)};
    };
    Picture low;
    auto s = shape(30);
    drawTriangleClipped(s[0], s[1], s[2], tex.data());
    Picture clipped;
    auto c = shape(0);
    drawTriangleClipped(c[0], c[1], c[2], tex.data());
    // Rows 0..29 of the clipped one are rows 30..59 of the same triangle drawn 30 rows lower.
    for (int y = 0; y < 30; ++y)
        EXPECT_EQ(std::memcmp(clipped.at(0, y), low.at(0, y + 30), stride), 0) << "row " << y;
    for (int y = 30; y < 240; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_FALSE(clipped.painted(x, y)) << x << "," << y;
    EXPECT_GT(clipped.paintedCount(), 1000);
}

TEST(Triangle, ClippedColumnsStepTheTextureFromTheLeftEdge) {
    auto tex = coordinateTexture();
    const auto shape = [](int dx) {
        return std::vector<MeshVertex>{vertex(-50 + dx, 10, 0x0000, 0x0000), vertex(60 + dx, 60, 0x7000, 0x2000),
                                       vertex(-80 + dx, 90, 0x1000, 0x6000)};
    };
    Picture right;  // each picture points RowTable at itself
    auto s = shape(100);
    drawTriangleClipped(s[0], s[1], s[2], tex.data());
    Picture clipped;
    auto c = shape(0);
    drawTriangleClipped(c[0], c[1], c[2], tex.data());
    for (int y = 0; y < 240; ++y)
        EXPECT_EQ(std::memcmp(clipped.at(0, y), right.at(100, y), (320 - 100) * px), 0) << "row " << y;
    EXPECT_GT(clipped.paintedCount(), 1000);
}

TEST(Triangle, NothingWhenEveryRowIsAboveThePicture) {
    Picture p;
    auto tex = flatTexture(0x7E7E7E);
    drawTriangleClipped(vertex(50, -40), vertex(90, -10), vertex(20, 0), tex.data());
    EXPECT_EQ(p.paintedCount(), 0);
    drawTriangleClipped(vertex(50, 240), vertex(90, 260), vertex(20, 300), tex.data());
    EXPECT_EQ(p.paintedCount(), 0);
}

// Far-off triangles of the clipping rasterizer, and broken preconditions of the other one: nothing
// is written outside the picture, and a triangle that still crosses it is drawn inside it.
TEST(Triangle, FarOffTrianglesNeverWriteOutsideThePicture) {
    struct Case {
        MeshVertex top, right, left;
    } cases[] = {
        {vertex(160, -100000), vertex(100000, 120), vertex(-100000, 200)},
        {vertex(160, INT_MIN), vertex(INT_MAX, INT_MAX), vertex(INT_MIN, INT_MAX)},
        {vertex(-32768, -32768), vertex(32767, 5), vertex(-32768, 32767)},
        {vertex(10, 10), vertex(32767, 11), vertex(-32768, 12)},
        {vertex(0, 0), vertex(319, 0), vertex(0, 239)},
        {vertex(160, 0), vertex(1000, 239), vertex(-1000, 239)},
        {vertex(-5, -5), vertex(330, 100), vertex(-5, 250)},
        {vertex(100, 100), vertex(100, 100000000), vertex(99, 100000001)},
        {vertex(160, INT_MIN), vertex(300, 100), vertex(10, INT_MAX)},
        {vertex(319, -1), vertex(319, 239), vertex(0, 240)},
        {vertex(5, 5), vertex(6, 5), vertex(5, 6)},
        {vertex(200, 50), vertex(100, 60), vertex(300, 70)},  // counter-clockwise
    };
    auto tex = flatTexture(0x7E7E7E);
    for (const Case& c : cases) {
        for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
            Picture p(fill);
            drawTriangleClipped(c.top, c.right, c.left, tex.data());
            drawTriangle(c.top, c.right, c.left, tex.data());
            EXPECT_TRUE(p.guardsHold(fill)) << c.top.screenX << "," << c.top.screenY;
        }
    }
    // A huge triangle around the whole picture paints every pixel.
    Picture p;
    drawTriangleClipped(vertex(160, -20000), vertex(20000, 20000), vertex(-20000, 20000), tex.data());
    EXPECT_EQ(p.paintedCount(), 320 * 240);
    EXPECT_TRUE(p.guardsHold());
}
