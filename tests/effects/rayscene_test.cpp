#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "effects/scenes.h"
#include "scene2d_setup.h"

using namespace effects;

namespace {

std::set<std::pair<int, int>> scan(int x0, int y0, int x1, int y1, int x2, int y2) {
    std::set<std::pair<int, int>> covered;
    int last = -1;
    scanTriangle(x0, y0, x1, y1, x2, y2, [&](int x, int y) {
        EXPECT_GE(y * 320 + x, last) << "scan order";
        last = y * 320 + x;
        covered.insert({x, y});
    });
    return covered;
}

// Partial time giving a light column e.
int32_t timeForLight(int e) {
    for (int32_t t = 0;; ++t)
        if ((t >> 1) - (t >> 2) == e) return t;
}

}  // namespace

TEST(RayScene, TriangleScanRowsAndThirdEdge) {
    // Top (10, 0), right (20, 10), left (0, 10): row y covers 10 - y .. 10 + y - 1.
    auto a = scan(20, 10, 10, 0, 0, 10);
    EXPECT_EQ(a.size(), 90u);  // 2y pixels in row y
    EXPECT_EQ(a.count({10, 0}), 0u);  // row 0: xr = xl, nothing
    EXPECT_EQ(a.count({9, 1}), 1u);
    EXPECT_EQ(a.count({10, 1}), 1u);
    EXPECT_EQ(a.count({11, 1}), 0u);
    EXPECT_EQ(a.count({0, 9}), 0u);
    EXPECT_EQ(a.count({1, 9}), 1u);
    // The right edge goes on from P0 to a lower P2, and the left edge from P2 to a lower P0.
    auto b = scan(10, 4, 0, 0, 0, 8);
    auto c = scan(10, 8, 0, 0, 0, 4);
    EXPECT_EQ(b.count({4, 4}), 1u);
    EXPECT_EQ(b.count({0, 7}), 1u);
    EXPECT_EQ(b.count({0, 8}), 0u);
    EXPECT_EQ(c.count({0, 3}), 1u);
    EXPECT_EQ(c.count({7, 7}), 1u);  // row 7: left 7.5, right 8.75
    EXPECT_EQ(c.count({8, 7}), 0u);
    // A triangle drawn the wrong way round (left of right) covers nothing.
    EXPECT_TRUE(scan(0, 10, 10, 0, 20, 10).empty());
}

TEST(RayScene, StartUpTables) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    // The mask: only inside the word's box, and the word is there.
    int covered = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t m = RayScene.shapeMask[y * 320 + x];
            ASSERT_LE(m, 1);
            if (m) {
                ++covered;
                ASSERT_TRUE(x >= 35 && x <= 289 && y >= 78 && y <= 185) << x << "," << y;
            }
        }
    EXPECT_GT(covered, 8000);
    // The ray table draws four outputs per record from the scene's own generator.
    uint32_t state = 35156753;
    auto next = [&] {
        state = state * 1107030247u + 97177u;
        return state >> 16;
    };
    for (int i = 0; i < rayCount; ++i) {
        uint32_t q1 = next(), q2 = next(), q3 = next(), q4 = next();
        const RayRecord& r = RayScene.rayTable[i];
        ASSERT_EQ(r.a1, q1 & 0x3FFF);
        ASSERT_EQ(r.r1, q2 % 21);
        ASSERT_EQ(r.a2, (q3 & 0x7F) + r.a1);
        ASSERT_EQ(r.r2, (q4 & 0x0F) + r.r1 + 15);
    }
    EXPECT_EQ(RayScene.sparkleRandom, state);
    // The hole: black in the middle, about 250 in the middle of the sides, 255 in the corners.
    auto hole = [](int i, int j) { return RayScene.holeTable[(j + 50) * holeWidth + i + 100]; };
    EXPECT_EQ(hole(0, 0), 0);
    EXPECT_EQ(hole(-100, 0), 250);
    EXPECT_EQ(hole(0, -50), 250);
    EXPECT_EQ(hole(-100, -50), 255);
    EXPECT_EQ(hole(99, 49), 255);
    EXPECT_EQ(hole(50, 0), 16);  // (1/4)^2 x 4000 / 16 = 15.6
}

TEST(RayScene, LightOffAtTheEndsOfItsPath) {
    for (int e : {29, 491}) {
        Scene2dSetup s;
        ASSERT_TRUE(s.ok);
        synth::SyncBlock.sparkleEnable.store(0.0f);
        std::fill_n(RayScene.sparkleLayer, video::frameBytes, 40);
        std::fill_n(RayScene.rayLayer, video::frameBytes, 100);
        frame::partTime = timeForLight(e);
        drawRayScene();
        for (int i = 0; i < video::frameBytes; ++i) {
            ASSERT_EQ(RayScene.rayLayer[i], 75) << "e " << e << " byte " << i;  // only faded
            ASSERT_EQ(RayScene.sparkleLayer[i], 40);                           // frozen
            ASSERT_EQ(s.frame[i], 115);
        }
        EXPECT_EQ(video::WorkBuffer, s.frame);
    }
}

TEST(RayScene, LightOnDrawsRaysAndTheDisc) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    frame::partTime = timeForLight(250);  // cx = 150
    for (int f = 0; f < 10; ++f) drawRayScene();
    EXPECT_EQ(video::WorkBuffer, s.frame);
    // Rays fill the frame around the light; the sparkles light the word.
    int lit = 0;
    for (int i = 0; i < video::frameBytes; ++i) lit += RayScene.rayLayer[i] != 0;
    EXPECT_GT(lit, video::frameBytes / 4);
    // The disc darkens the sparkle layer around the light: nothing left at its centre.
    const uint8_t* centre = RayScene.sparkleLayer + 120 * video::frameStride + 150 * video::pixelBytes;
    EXPECT_EQ(centre[0] | centre[1] | centre[2], 0);
    int sparkles = 0;
    for (int y = 78; y < 186; ++y)
        for (int x = 35; x < 80; ++x) sparkles += RayScene.sparkleLayer[y * video::frameStride + x * video::pixelBytes] != 0;
    EXPECT_GT(sparkles, 500);
    EXPECT_TRUE(s.guardsHold());
    // The final frame is the saturated sum of the two layers.
    for (int i = 0; i < video::frameBytes; ++i)
        ASSERT_EQ(s.frame[i], std::min(255, RayScene.sparkleLayer[i] + RayScene.rayLayer[i])) << i;
}

TEST(RayScene, DiscIsClippedToTheFrame) {
    const struct { int cx, first, last; } cases[] = {{390, 290, 319}, {-70, 0, 29}, {150, 50, 249}};
    for (auto c : cases) {
        Scene2dSetup s;
        ASSERT_TRUE(s.ok);
        std::fill_n(s.frame, video::frameBytes, 200);
        darkenDisc(c.cx);
        EXPECT_TRUE(s.guardsHold());
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                bool inside = y >= 70 && y < 170 && x >= c.first && x <= c.last;
                uint8_t v = RayScene.holeTable[(y - 70) * holeWidth + x - (c.cx - 100)];
                uint8_t expected = inside ? uint8_t((200 * v) >> 8) : 200;
                ASSERT_EQ(s.at(x, y)[0], expected) << c.cx << ": " << x << "," << y;
                ASSERT_EQ(s.at(x, y)[2], expected);
            }
    }
}

TEST(RayScene, RayStartingOnTheWordDrawsNothing) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    video::WorkBuffer = RayScene.rayLayer;
    // Every record the same ray: start 10 to the right of the light, end further out.
    for (int i = 0; i < rayCount; ++i) RayScene.rayTable[i] = {4096, 10, 4096, 30};  // a quarter turn
    const int cx = 150;
    int32_t x1 = ((engine::SineTable[1024] * 10) >> 14) + cx, y1 = ((engine::SineTable[2048] * 10) >> 14) + 120;
    int m = (y1 + 3) * 320 + (x1 + 3);
    RayScene.shapeMask[m] = 1;
    drawRays(0, cx);
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(RayScene.rayLayer[i], 0) << i;
    RayScene.shapeMask[m] = 0;
    drawRays(0, cx);
    int lit = 0;
    for (int i = 0; i < video::frameBytes; ++i) lit += RayScene.rayLayer[i] != 0;
    EXPECT_GT(lit, 100);
    // The ray runs right along row 120 + 3 from the start, clipped at the frame edge.
    EXPECT_NE(RayScene.rayLayer[123 * video::frameStride + 300 * video::pixelBytes], 0);
    EXPECT_EQ(RayScene.rayLayer[123 * video::frameStride + 100 * video::pixelBytes], 0);
}

// One output of the scene's generator per covered pixel of every triangle, whatever the three
// tests decide, and each test that holds adds its flare at its place.
TEST(RayScene, SparklesTakeOneNumberPerCoveredPixel) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    long visits = 0;
    for (int i = 0; i < shapeTriangleCount; ++i) {
        const ShapeTriangle& t = ShapeTriangles[i];
        const ShapePoint &p0 = ShapePoints[t.v[0]], &p1 = ShapePoints[t.v[1]], &p2 = ShapePoints[t.v[2]];
        scanTriangle(p0.x + 35, p0.y + 78, p1.x + 35, p1.y + 78, p2.x + 35, p2.y + 78, [&](int, int) { ++visits; });
    }
    uint32_t state = RayScene.sparkleRandom;
    for (long k = 0; k < visits; ++k) state = state * 1107030247u + 97177u;
    video::WorkBuffer = RayScene.sparkleLayer;
    drawSparkles();
    EXPECT_EQ(RayScene.sparkleRandom, state);
    // About a quarter of the covered pixels start a small flare: the word is lit, its box only.
    int lit = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = RayScene.sparkleLayer + y * video::frameStride + x * video::pixelBytes;
            if (p[0] | p[1] | p[2]) {
                ++lit;
                ASSERT_TRUE(x >= 35 - 20 && x < 290 + 20 && y >= 78 - 12 && y < 186 + 12) << x << "," << y;
            }
        }
    EXPECT_GT(lit, visits / 2);
    video::WorkBuffer = s.frame;
}
