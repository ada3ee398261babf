/*
 * Checks the ring scene from its arithmetic up to whole frames: the integer root, the wave mesh's
 * points, the colours of its lines, finished pictures and building without memory. Tests that use
 * the mesh construct a SceneSetup first and stop if its ok is false, since they reach the mesh
 * through the global RingScene. Time enters through frame::partTime, which has to be set before
 * the mesh update or the draw that reads it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/scenes.h"
#include "trail_ring_setup.h"

using namespace effects;

namespace {

// Vertices lie meridian after meridian, so with 30 points each, point(30, 15) is vertex 915. The
// mesh must be built first.
const engine::MeshVertex& point(int meridian, int j) { return RingScene.wave->vertices[meridian * wavePoints + j]; }

}  // namespace

TEST(RingScene, IntegerSquareRoot) {
    // Roots round down: 65535 squared is 0xFFFE0001, so one less already gives 65534.
    const struct {
        uint32_t v, root;
    } cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9}, {100, 10}, {1u << 30, 32768},
                 {1072693248, 32751}, {0xFFFFFFFFu, 65535}, {0xFFFE0001u, 65535}, {0xFFFE0000u, 65534}};
    for (const auto& c : cases) EXPECT_EQ(isqrt(c.v), c.root) << c.v;
}

TEST(RingScene, SphereShapeFollowsItsFormulas) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(RingScene.wave->vertexCount, 1800u);
    // One x per point index, expected unchanged on every meridian and at every tested time.
    const int32_t xs[30] = {-128, -119, -110, -102, -93, -84, -75, -66, -57, -49, -40, -31, -22, -13, -4,
                            4,    13,   22,   31,   40,  49,  57,  66,  75,  84,  93,  102, 110, 119, 128};
    for (int32_t T : {0, 1, 57, 537, 4095}) {
        frame::partTime = T;
        updateWaveMesh(RingScene.wave);
        for (int i = 0; i < waveMeridians; ++i) {
            for (int j = 0; j < wavePoints; ++j) ASSERT_EQ(point(i, j).x, xs[j]) << T << " " << i << " " << j;
            // The ends have no half chord: they stay on the x axis.
            for (int j : {0, 29}) {
                EXPECT_EQ(point(i, j).y, 0) << T << " " << i;
                EXPECT_EQ(point(i, j).z, 0) << T << " " << i;
            }
        }
    }
    frame::partTime = 0;
    updateWaveMesh(RingScene.wave);
    // Meridian m = 0, step b = 0: x = 4 and the radius three times the half chord's share.
    const int32_t r = (21 * int32_t(isqrt((16384 - 16) * 65536))) >> 6;
    // isqrt gives 32751, so r = 687771 >> 6 = 10746 and y = (16384 * 32238) >> 22 = 125, cut down
    // from 125.9.
    EXPECT_EQ(point(30, 15).y, (16384 * (3 * r)) >> 22);
    EXPECT_EQ(point(30, 15).z, 0);
    // The shift floors negative values: meridian m = -30 reaches -126.
    EXPECT_EQ(point(0, 15).y, -126);
}

TEST(RingScene, MeridiansAlternateRedAndBlueBrushes) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    engine::Mesh* wave = RingScene.wave;
    // Setting all clip flags hides every point, so only the two segments cleared below can leave
    // pixels.
    for (uint32_t n = 0; n < wave->vertexCount; ++n) wave->vertices[n].clipFlags = ~0u;
    // Meridian 0 and meridian 59, each with one visible segment, far apart.
    for (int j : {0, 1}) {
        engine::MeshVertex& a = wave->vertices[0 * wavePoints + j];
        a.clipFlags = 0;
        a.screenX = 50 + 10 * j;
        a.screenY = 50;
        engine::MeshVertex& b = wave->vertices[59 * wavePoints + j];
        b.clipFlags = 0;
        b.screenX = 200 + 10 * j;
        b.screenY = 150;
    }
    std::vector<engine::GlowBrush> brushes(2);
    for (int k = 0; k < 2; ++k)
        for (auto& profile : brushes[k].profile)
            for (auto& p : profile) p = k == 0 ? 0x000020u : 0x200000u;  // 0 blue, 1 red
    // The test brushes live in a local vector, so the global pointer must be put back before they
    // are destroyed.
    engine::GlowBrush* saved = GlowBrushes;
    GlowBrushes = brushes.data();
    drawWaveLines(wave);
    GlowBrushes = saved;
    // Byte 0 of a pixel is blue and byte 2 is red.
    const uint8_t* first = s.at(50, 50);    // meridian 0: brush 1
    EXPECT_NE(first[2], 0);
    EXPECT_EQ(first[0], 0);
    const uint8_t* last = s.at(200, 150);   // meridian 59: brush 0
    EXPECT_NE(last[0], 0);
    EXPECT_EQ(last[2], 0);
    EXPECT_TRUE(s.guardsHold());
}

TEST(RingScene, DrawsRingsAndSphereInsideTheFrame) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    // Starts at the full pixel count, the upper limit, and keeps the darkest frame's count.
    int least = 320 * 240;
    for (int32_t T = 0; T < 1300; T += 37) {
        frame::partTime = T;
        drawRingScene();
        least = std::min(least, s.litPixels());
        ASSERT_TRUE(s.guardsHold()) << T;
    }
    EXPECT_GT(least, 20000);  // rings and sphere fill much of the picture all the time
}

TEST(RingScene, WaveMeshNeedsMemory) {
    // With no memory configured, both builders must report failure through their result.
    machine::memory::configure(0, 0);
    EXPECT_FALSE(buildWaveMesh());
    EXPECT_FALSE(buildNetMesh());
}
