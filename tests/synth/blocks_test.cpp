// The building blocks of the instruments.
#include <gtest/gtest.h>

#include <vector>

#include "synth/blocks.h"

namespace {

using namespace synth;

// The product needs 30 bits: single precision would lose the low bits of the largest values.
TEST(Blocks, NextNoiseIsExactWithFullPeriod) {
    const struct {
        float x, next;
    } cases[] = {{0, 1}, {1, 15626}, {34623, 17464}, {32767, 17144}, {30000, 3761}};
    for (const auto& c : cases) EXPECT_EQ(nextNoise(c.x), c.next) << c.x;

    std::vector<bool> seen(32768);
    float x = 0;
    for (int i = 0; i < 32768; ++i) {
        ASSERT_FALSE(seen[static_cast<int>(x)]) << "repeats after " << i;
        seen[static_cast<int>(x)] = true;
        x = nextNoise(x);
    }
    EXPECT_EQ(x, 0.0f);
}

TEST(Blocks, SvfStepOrderAndZeroFrequency) {
    StateVariableFilter s{0.25f, 0.5f};
    SvfOutput out = svfStep(s, 1.0, 0.0, 0.3);
    EXPECT_EQ(s.low, 0.25f);
    EXPECT_EQ(s.band, 0.5f);
    EXPECT_EQ(out.low, 0.25f);
    EXPECT_EQ(out.high, static_cast<float>(1.0 - 0.25 - 0.3 * 0.5));

    // low uses the old band, high the new low, band the new high.
    s = {0.25f, 0.5f};
    out = svfStep(s, 1.0, 0.5, 0.3);
    EXPECT_EQ(out.low, 0.5f);
    EXPECT_EQ(out.high, static_cast<float>(1.0 - 0.5 - 0.15));
    EXPECT_EQ(s.band, static_cast<float>(0.5 * out.high + 0.5));
}

TEST(Blocks, CombDelaysByItsLengthAndBlends) {
    DampedComb<10> comb;
    std::vector<double> out;
    for (int i = 1; i <= 25; ++i) out.push_back(combStep(comb, 10.0, 0.8, static_cast<float>(i)));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0) << i;
    // The first pass wrote (1 - g) x input; the second pass returns that.
    for (int i = 10; i < 20; ++i) EXPECT_NEAR(out[i], 0.2 * (i - 9), 1e-6) << i;
    EXPECT_NEAR(out[20], 0.8 * 0.2 * 1 + 0.2 * 11, 1e-6);

    // A length that shrinks below the index is brought back into range by the remainder.
    DampedComb<100> flanger;
    flanger.index = 59.0f;
    combStep(flanger, 20.0, 0.0, 1.0f);
    EXPECT_EQ(flanger.index, 0.0f);
}

TEST(Blocks, AdvanceIndexAndIndexRounding) {
    const struct {
        float index, length, next;
    } cases[] = {{15, 16, 0}, {3, 16, 4}, {0, 1308, 1}, {1307, 1308, 0}, {60, 40, 21}};
    for (const auto& c : cases) {
        float i = c.index;
        advanceIndex(i, c.length);
        EXPECT_EQ(i, c.next) << c.index << " / " << c.length;
    }
    // Ties go to even.
    const struct {
        double v;
        int i;
    } rounding[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {439.5, 440}, {438.5, 438}, {439.49, 439}, {7999.6, 8000}};
    for (const auto& r : rounding) EXPECT_EQ(roundIndex(r.v), r.i) << r.v;
}

}  // namespace
