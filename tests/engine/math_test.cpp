/*
 * Pins the numeric helpers the engine builds on: sine table, row pointers, power, random
 * generator, matrices and camera pose. The tables and the generator's state are globals, so a test
 * that reads one builds, resets or seeds it first instead of leaning on another test. Integer
 * results are compared exactly, rounded float results within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/math.h"
#include "video/video.h"

using namespace engine;

TEST(SineTable, TellingEntries) {
    buildSineTable();
    // A turn is 4096 entries and 16384 stands for 1. Entry 256 is 16384 x sin 22.5 degrees =
    // 6269.9, so 6270 also shows that values are rounded, not cut.
    const struct { int index; int32_t value; } cases[] = {
        {0, 0}, {1, 25}, {256, 6270}, {512, 11585}, {1024, 16384}, {3072, -16384}, {4095, -25}, {5119, 16384},
    };
    for (auto c : cases) EXPECT_EQ(SineTable[c.index], c.value) << "entry " << c.index;
    // The tail repeats the first quarter, so a masked index plus the cosine offset stays in range.
    for (int i = 4096; i < sineEntries; ++i) EXPECT_EQ(SineTable[i], SineTable[i - 4096]) << i;
    EXPECT_EQ(sineOf(angleTurn), sineOf(0));
    // One entry short of a full turn is index 4095; the cosine offset of 1024 makes it 5119, the
    // highest a lookup reaches.
    EXPECT_EQ(cosineOf(angleTurn - (1u << 16)), 16384);
}

TEST(RowTable, FollowsTheStride) {
    std::vector<uint8_t> frame(video::frameBytes);
    buildRowTable(frame.data());
    EXPECT_EQ(RowTable[0], frame.data());
    EXPECT_EQ(RowTable[239] - frame.data(), 239 * video::pixelBytes * 320);
}

TEST(Power, ZeroBaseAndOrdinaryValues) {
    EXPECT_EQ(power(0.0, 2.5), 0.0);
    // std::pow gives infinity and 1 for these two; here a zero base gives 0 for both.
    EXPECT_EQ(power(0.0, -1.0), 0.0);
    EXPECT_EQ(power(0.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(power(2.0, 10.0), 1024.0);
    EXPECT_NEAR(power(0.5, 3.5), std::pow(0.5, 3.5), 1e-15);
    EXPECT_NEAR(power(7.3, -0.4), std::pow(7.3, -0.4), 1e-14);
}

TEST(Random, FirstDrawsAfterSeeding) {
    RandomState = {};
    EXPECT_EQ(RandomState.state, 19299);
    seedRandom(19299);
    // 34454 as a signed 16-bit number is -31082, and -31082 / 65536 is exactly this draw, so no
    // tolerance is needed.
    EXPECT_EQ(randomUniform(), -0.474273681640625f);
    EXPECT_EQ(RandomState.state, 34454);
    // The sum of n draws is exactly the draws added.
    seedRandom(19299);
    float a = randomUniform(), b = randomUniform(), c = randomUniform();
    seedRandom(19299);
    EXPECT_EQ(randomSum(3), a + b + c);
}

TEST(Random, CycleFromTheSeedAvoidsZero) {
    seedRandom(19299);
    // The limit below ends the loop if the seed never returns; the count then misses 16384 and the
    // test fails.
    int period = 0;
    do {
        randomUniform();
        ASSERT_NE(RandomState.state, 0);
        ++period;
    } while (RandomState.state != 19299 && period < 70000);
    EXPECT_EQ(period, 16384);
}

static void expectMatrixNear(const Matrix3& a, const Matrix3& b, float tolerance = 1e-6f) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

TEST(Matrix3, RotationQuarterTurnZeroAngleAndAxisLength) {
    Matrix3 q = rotationFromAxisAngle(float(M_PI / 2), 0, 0, 1);
    Vector3 p = transform3(q, {1, 0, 0});
    EXPECT_NEAR(p.x, 0.0f, 1e-7f);
    EXPECT_NEAR(p.y, 1.0f, 1e-7f);
    EXPECT_NEAR(p.z, 0.0f, 1e-7f);
    expectMatrixNear(rotationFromAxisAngle(0.0f, 3, -1, 2), Matrix3{});
    expectMatrixNear(rotationFromAxisAngle(0.7f, 0, 0, 5), rotationFromAxisAngle(0.7f, 0, 0, 1));
    expectMatrixNear(rotationFromAxisAngle(1.3f, 2, 4, 4), rotationFromAxisAngle(1.3f, 1.0f / 3, 2.0f / 3, 2.0f / 3));
}

TEST(Matrix3, ProductDeterminantInverse) {
    Matrix3 a{{2, 0, 1, 1, 3, 0, 0, 1, 4}};
    Matrix3 b{{1, 2, 0, 0, 1, 1, 3, 0, 1}};
    Matrix3 ab = matMul3(a, b);
    // Elements run row by row: the first is 2 x 1 + 0 x 0 + 1 x 3 = 5. Swapped factors would give
    // 4.
    expectMatrixNear(ab, Matrix3{{5, 4, 1, 1, 5, 3, 12, 1, 5}});
    EXPECT_FLOAT_EQ(determinant3(a), 25.0f);
    expectMatrixNear(matMul3(a, inverse3(a)), Matrix3{});
    expectMatrixNear(matMul3(inverse3(a), a), Matrix3{});
}

TEST(LookAt, MapsEyeToOriginAndTargetAlongDepth) {
    Vector3 eye{3, -4, 2}, target{-1, 2, 0.5f};
    CameraPose pose = lookAt(eye, target);
    auto camera = [&](Vector3 p) {
        Vector3 v = transform3(pose.rotation, p);
        return Vector3{v.x + pose.translation.x, v.y + pose.translation.y, v.z + pose.translation.z};
    };
    Vector3 e = camera(eye);
    EXPECT_NEAR(e.x, 0, 1e-5f);
    EXPECT_NEAR(e.y, 0, 1e-5f);
    EXPECT_NEAR(e.z, 0, 1e-5f);
    Vector3 t = camera(target);
    // Eye to target is (-4, 6, -1.5), so the distance is sqrt(54.25), about 7.37, and must appear
    // as positive depth.
    float distance = std::sqrt(16.0f + 36.0f + 2.25f);
    EXPECT_NEAR(t.x, 0, 1e-5f);
    EXPECT_NEAR(t.y, 0, 1e-5f);
    EXPECT_NEAR(t.z, distance, 1e-5f);
    // World up shows as up on the picture, whose rows grow downward: camera y falls.
    Vector3 above = camera({target.x, target.y, target.z + 1});
    EXPECT_LT(above.y, 0.0f);
}
