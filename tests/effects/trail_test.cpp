/*
 * Checks the trail scene: the blending of four quarter-strength frames, the camera, the net's
 * vertices and lines, and whole frames drawn over a stretch of time. Each test but the camera's
 * builds a fresh SceneSetup, which resets the globals the scene works on. drawTrailScene takes its
 * time from frame::partTime and its finale switch from SyncBlock, so both are set before the call,
 * and it moves trailSlot on by one each time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/scenes.h"
#include "trail_ring_setup.h"

using namespace effects;

TEST(TrailScene, FinaleOnlyFadesAndBlendsTheTrail) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    synth::SyncBlock.finaleFlag.store(1.0f);
    std::memset(s.frame, 255, video::frameBytes);
    drawTrailScene();  // halved to 127, a quarter of that over three black slots
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(s.frame[i], 31) << i;
    EXPECT_EQ(TrailScene.trailSlot, 1);
    // The picture does not sink at once: the second frame halves 31 to 15 and stores 15 / 4 = 3,
    // but shows 31 + 3 = 34 while the first slot is still in the sum. Rounding down then brings
    // every byte to exactly 0.
    for (int n = 0; n < 40; ++n) drawTrailScene();
    EXPECT_EQ(s.litPixels(), 0);  // the picture has died away
    EXPECT_TRUE(s.guardsHold());
}

TEST(TrailScene, TrailSlotCyclesWhateverIsDrawn) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    const int32_t expected[] = {1, 2, 3, 0, 1, 2, 3, 0};
    for (int n = 0; n < 8; ++n) {
        // Calls 0, 3 and 6 take the finale's path and the others draw the scene. The slot must
        // advance on both, or the blend would keep an outdated quarter.
        synth::SyncBlock.finaleFlag.store(n % 3 == 0 ? 1.0f : 0.0f);
        frame::partTime = 600 + n;
        drawTrailScene();
        EXPECT_EQ(TrailScene.trailSlot, expected[n]) << n;
    }
}

TEST(TrailScene, TheFrameIsTheSumOfTheFourQuarterFrames) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    for (int k = 0; k < 4; ++k) std::memset(frame::TrailBuffers[k], 10 * (k + 1), video::frameBytes);
    std::memset(s.frame, 203, video::frameBytes);
    TrailScene.trailSlot = 2;
    blendTrail();  // slot 2 becomes 203 / 4 = 50
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(s.frame[i], 10 + 20 + 50 + 40) << i;
    EXPECT_EQ(frame::TrailBuffers[2][0], 50);
    EXPECT_EQ(TrailScene.trailSlot, 3);
}

TEST(TrailScene, CameraStartsOnTheXAxisLookingAtTheNet) {
    const TrailCamera c = trailCamera(0);
    EXPECT_FLOAT_EQ(c.eye.x, 2.0f);
    EXPECT_FLOAT_EQ(c.eye.y, 0.0f);
    EXPECT_FLOAT_EQ(c.eye.z, 0.0f);
    EXPECT_FLOAT_EQ(c.target.x, 0.0f);
    EXPECT_FLOAT_EQ(c.target.y, 1.5f);
    EXPECT_FLOAT_EQ(c.target.z, 0.0f);
}

TEST(TrailScene, NetIsAGridWithSparksOnItsNodes) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    const engine::Mesh* net = TrailScene.net;
    // 400 grid nodes in 20 rows of 20, then 200 sparks from index 400 on.
    ASSERT_EQ(net->vertexCount, 600u);
    EXPECT_EQ(net->faceCount, 0u);
    EXPECT_EQ(net->vertices[0].x, -2560);
    EXPECT_EQ(net->vertices[0].y, -2560);
    EXPECT_EQ(net->vertices[21].x, -2304);  // rows run along x
    EXPECT_EQ(net->vertices[21].y, -2304);
    EXPECT_EQ(net->vertices[399].x, 2304);
    for (uint32_t n = 0; n < 600; ++n) {
        const engine::MeshVertex& v = net->vertices[n];
        ASSERT_EQ(v.z, 128);
        ASSERT_EQ(v.x % 256, 0);
        ASSERT_EQ(v.y % 256, 0);
        ASSERT_GE(v.x, -2560);
        // The nodes end at -2560 + 19 * 256 = 2304, but a spark may lie one step further out, at
        // 2560.
        ASSERT_LE(v.x, 2560);
        ASSERT_GE(v.y, -2560);
        ASSERT_LE(v.y, 2560);
    }
    // The first spark: the state 19,222 moves to 8,139 (x) and then to 51,306 (y).
    TrailScene.sparkRandomState = 19222;
    // Setting the state back replays the draw that placed vertex 400 during setup, so the same
    // value must lead to its x.
    const float r1 = netSparkRandom();
    EXPECT_EQ(TrailScene.sparkRandomState, uint16_t(19222 * 5031 + 1));
    EXPECT_EQ(net->vertices[400].x, int32_t(std::lrint(20.0 * r1)) * 256);
}

TEST(TrailScene, NetLineToAHiddenPointRunsToItsLastPosition) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    engine::Mesh* net = TrailScene.net;
    // Any set flag hides a vertex. With all of them hidden first, the one cleared below is the
    // only point seen.
    for (uint32_t n = 0; n < 600; ++n) net->vertices[n].clipFlags = ~0u;
    engine::MeshVertex& hidden = net->vertices[0];
    hidden.screenX = 100;  // where it was last seen
    hidden.screenY = 100;
    engine::MeshVertex& seen = net->vertices[1];
    seen.clipFlags = 0;
    seen.screenX = 43;
    seen.screenY = 53;
    // Every profile gets the same colour, so a line lights its pixels whatever its slope.
    std::vector<engine::GlowBrush> brushes(2);
    for (auto& b : brushes)
        for (auto& profile : b.profile)
            for (auto& p : profile) p = 0x202020;
    engine::GlowBrush* saved = GlowBrushes;
    GlowBrushes = brushes.data();
    drawNet(net);
    // Put back before the local brushes are destroyed, as the global would otherwise point at
    // freed memory.
    GlowBrushes = saved;
    // A stamp's centre lies 3 right and 3 down from its corner, hence 43 - 3 and 53 - 3. A hidden
    // point is not shifted, and its old position serves as the corner as it stands.
    EXPECT_EQ(seen.screenX, 40);  // moved to its brush corner
    EXPECT_EQ(seen.screenY, 50);
    EXPECT_EQ(hidden.screenX, 100);
    EXPECT_NE(s.at(43, 53)[0], 0);      // the first stamp, centred on the seen point
    EXPECT_NE(s.at(100, 100)[0], 0);    // the line reaches the hidden point's corner
    EXPECT_EQ(s.at(103, 106)[0], 0);    // which gets no stamp of its own
    EXPECT_TRUE(s.guardsHold());
}

TEST(TrailScene, DrawsTheNetAndObjectsInsideTheFrame) {
    SceneSetup s;
    ASSERT_TRUE(s.ok);
    // A stretch of the part, the camera close to the objects at times.
    int most = 0;
    // 73 frames, from 0 to 6984. The guards are checked after each, so a failure names the time at
    // which it happened.
    for (int32_t T = 0; T < 7000; T += 97) {
        frame::partTime = T;
        drawTrailScene();
        most = std::max(most, s.litPixels());
        ASSERT_TRUE(s.guardsHold()) << T;
    }
    // Over a quarter of the 320 x 240 pixels must be lit in at least one frame, which rules out a
    // scene that stays inside the frame by drawing next to nothing.
    EXPECT_GT(most, 20000);
}
