#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "effects/scenes.h"
#include "effects/swarmscene.h"
#include "scene2d_setup.h"

using namespace effects;

TEST(Swarm, SpawnKindsByCounter) {
    std::map<SpawnKind, int> count;
    for (int n = 1; n <= swarmCount; ++n) ++count[spawnKindOf(n)];
    EXPECT_EQ(count[SpawnKind::shell], 2499);
    EXPECT_EQ(count[SpawnKind::disc], 1867);
    EXPECT_EQ(count[SpawnKind::ring], 100);
    EXPECT_EQ(count[SpawnKind::burst], 34);
    EXPECT_EQ(spawnKindOf(2500), SpawnKind::disc);   // 2,500 is not a multiple of 15
    EXPECT_EQ(spawnKindOf(2505), SpawnKind::ring);   // 15 x 167
    EXPECT_EQ(spawnKindOf(2520), SpawnKind::burst);  // 15 x 168
}

TEST(Swarm, BuiltFromTheSeededGenerator) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    const Particle* p = Swarm.particle;
    for (int i = 0; i < swarmCount; ++i) {
        int n = swarmCount - i;
        ASSERT_EQ(p[i].spawnKind, spawnKindOf(n));
        ASSERT_FALSE(p[i].x == 0 && p[i].y == 0 && p[i].z == 0) << i;
        switch (p[i].spawnKind) {
            case SpawnKind::shell:
                ASSERT_NEAR(std::sqrt(p[i].x * p[i].x + p[i].y * p[i].y + p[i].z * p[i].z), 8.0f, 1e-4f);
                ASSERT_EQ(p[i].style, 75);
                break;
            case SpawnKind::burst:
                ASSERT_TRUE(p[i].vz == 0.05f || p[i].vz == -0.05f);
                ASSERT_TRUE(p[i].delay >= 0 && p[i].delay <= 64);
                ASSERT_EQ(p[i].life, 64);
                ASSERT_TRUE(std::isinf(p[i].massFactor));
                break;
            case SpawnKind::ring:
                ASSERT_EQ(p[i].style, n % 11 == 0 ? 75 : 25);
                ASSERT_NEAR(std::hypot(p[i].x, p[i].z), 4.0f / 3.0f, 1e-5f);
                break;
            case SpawnKind::disc:
                ASSERT_EQ(p[i].style, n % 37 == 0 ? 50 : n % 31 == 0 ? 25 : 0);
                ASSERT_EQ(p[i].vz, 0.0f);
                break;
        }
    }
    // The first particle (counter 4,500 = 15 x 300, 300 a multiple of 4) is a burst, drawn first
    // from the generator just seeded with 19,299.
    engine::seedRandom(19299);
    float x = float(0.001 * engine::randomUniform());
    EXPECT_EQ(p[0].x, x);
}

TEST(Swarm, ProjectionAndWholeFlaresOnly) {
    int32_t sx, sy, s;
    EXPECT_FALSE(projectToScreen(0.1f, 0.1f, 0.0f, 24, sx, sy, s));   // in the camera plane
    EXPECT_FALSE(projectToScreen(0.1f, 0.1f, -0.5f, 24, sx, sy, s));  // behind it
    ASSERT_TRUE(projectToScreen(0.0f, 0.0f, 2.0f, 24, sx, sy, s));
    EXPECT_EQ(sx, 160);
    EXPECT_EQ(sy, 120);
    EXPECT_EQ(s, 17);  // w = 64: (64 >> 2) + 1
    ASSERT_TRUE(projectToScreen(0.0f, 0.0f, 2.0f, 5, sx, sy, s));
    EXPECT_EQ(s, 5);
    // Corner at 320 - s or 240 - s is out; one less is in.
    const struct { float x, y; bool drawn; } cases[] = {
        {(319 - 17 - 160) / 64.0f, 0, true},  {(320 - 17 - 160) / 64.0f, 0, false},
        {0, (222 - 120) / 64.0f, true},        {0, (223 - 120) / 64.0f, false},
        {-160 / 64.0f, 0, true},               {-161 / 64.0f, 0, false},
    };
    for (auto c : cases) EXPECT_EQ(projectToScreen(c.x, c.y, 2.0f, 24, sx, sy, s), c.drawn) << c.x << "," << c.y;
    // A position too large for 32 bits is no position.
    EXPECT_FALSE(projectToScreen(1.0f, 0.0f, 1e-9f, 24, sx, sy, s));
}

TEST(Swarm, FlareSizeGrowsWithPartTime) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    frame::partTime = 0;
    for (int f = 0; f < 5; ++f) drawSwarmScene();  // every flare of size 1 is black
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(s.frame[i], 0) << i;
    frame::partTime = 184;
    drawSwarmScene();
    EXPECT_TRUE(s.guardsHold());
    int lit = 0;
    for (int i = 0; i < video::frameBytes; ++i) lit += s.frame[i] != 0;
    EXPECT_GT(lit, video::frameBytes / 10);
}

TEST(Swarm, BurstRespawnsOnItsSixtyFourthActiveFrameUnseen) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    Particle& burst = Swarm.particle[0];
    ASSERT_EQ(burst.spawnKind, SpawnKind::burst);
    // Everything else waits, so only the burst can draw.
    for (int i = 1; i < swarmCount; ++i) Swarm.particle[i].delay = 1 << 30;
    burst.delay = 0;
    burst.life = 2;
    burst.x = burst.y = 0.01f;
    burst.z = 0.0f;
    burst.vx = burst.vy = burst.vz = 0.0f;
    frame::partTime = 400;
    drawSwarmScene();  // life 1: drawn
    int lit = 0;
    for (int i = 0; i < video::frameBytes; ++i) lit += s.frame[i] != 0;
    EXPECT_GT(lit, 0);
    std::fill_n(s.frame, video::frameBytes, 0);
    drawSwarmScene();  // life 0: spawned anew, not drawn
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(s.frame[i], 0) << i;
    EXPECT_EQ(burst.life, 64);
    EXPECT_TRUE(burst.delay >= 0 && burst.delay <= 64);
}

// One particle held in front of the camera, near enough for a flare larger than 24: what the
// frame shows is exactly one flare of the size limit, 23 just before partTime 184 and 24 from it,
// at the centre of the picture.
TEST(Swarm, NearParticleShowsTheLargestFlareAllowed) {
    const struct { int32_t t, size; } cases[] = {{183, 23}, {184, 24}, {900, 24}};
    for (auto c : cases) {
        Scene2dSetup s;
        ASSERT_TRUE(s.ok);
        for (int i = 1; i < swarmCount; ++i) Swarm.particle[i].delay = 1 << 30;
        float a = float(c.t * 0.0025);
        engine::Matrix3 m = engine::rotationFromAxisAngle(a + 2.0f, float(8.0 * std::sin(a)), float(2.0 * std::cos(a)), 1.0f);
        Particle& p = Swarm.particle[0];
        p = {};
        p.spawnKind = SpawnKind::shell;
        p.massFactor = std::numeric_limits<float>::infinity();
        p.life = -1;
        // Against the camera's depth axis: depth 2 - 0.8, w = 128 / 1.2, a size of 27 uncapped.
        p.x = -0.8f * m.m[6], p.y = -0.8f * m.m[7], p.z = -0.8f * m.m[8];
        frame::partTime = c.t;
        drawSwarmScene();
        std::vector<uint8_t> expected(video::frameBytes, 0);
        addFlare(flareImage(0, c.size), c.size, expected.data() + 120 * video::frameStride + 160 * video::pixelBytes);
        EXPECT_EQ(s.snapshot(), expected) << "partTime " << c.t;
    }
}
