/*
 * Checks the flare sprites and glow brushes that the builders compute, and the blending routines
 * that put such images into a frame. The Sprites fixture rebuilds both tables before each of its
 * tests, while the Blends tests use small hand-made images or whole synthetic frames and need no
 * tables. Sprite tests establish that colour bytes are even and the top byte is zero, which the
 * word-wise add in addFlare depends on. The blit test then joins the two halves by comparing real
 * sprites drawn into a noisy frame with a slow reference loop. Pixel size is a build setting, so
 * some cases exist only for 4-byte or only for 3-byte frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/flare.h"
#include "effects/swarmscene.h"
#include "engine/math.h"
#include "machine/memory.h"
#include "video/video.h"

using namespace effects;

namespace {

struct Sprites : ::testing::Test {
    void SetUp() override {
        machine::memory::configure(0x90000, 64u << 20);
        // Set before the builders run, so memory they leave unwritten still reads 0xAB;
        // BlockLayoutAndUntouchedTail relies on that.
        machine::memory::setFillByte(0xAB);
        engine::RandomState = {};
        // A fatal failure here in SetUp keeps the test body from running on half-built tables.
        ASSERT_TRUE(buildFlareSprites());
        ASSERT_TRUE(buildGlowBrushes());
    }
};

uint32_t pixelAt(const uint32_t* image, int n, int x, int y) { return image[y * n + x]; }

}  // namespace

TEST_F(Sprites, BlockLayoutAndUntouchedTail) {
    const uint32_t* base = FlareSprites.block;
    for (int s = 0; s < flareStyles; ++s) {
        // Sizes are packed by ascending n with no gaps, so image n starts after the sum of the
        // smaller squares. Size 0 takes no pixels and shares its address with size 1.
        uint32_t offset = s * flareStylePixels;
        for (int n = 0; n < flareSizes; ++n) {
            EXPECT_EQ(flareImage(s, n), base + offset) << s << "/" << n;
            offset += n * n;
        }
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(base);
    // 78400 bytes is four styles of 4900 four-byte pixels, 4900 being the sum of n * n for n from
    // 1 to 24.
    for (uint32_t i = 78400; i < flareBlockBytes; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
}

TEST_F(Sprites, EvenBytesBlackSizeOneAndCentreValues) {
    for (int s = 0; s < flareStyles; ++s) {
        EXPECT_EQ(*flareImage(s, 1), 0u) << "style " << s;
        for (int n = 1; n < flareSizes; ++n)
            for (int i = 0; i < n * n; ++i) ASSERT_EQ(flareImage(s, n)[i] & 0xFF010101u, 0u);
    }
    // At the centre r = 1: each channel is n times the style's scale.
    EXPECT_EQ(pixelAt(flareImage(0, 24), 24, 12, 12), 0x606060u);  // 96
    // The fraction is dropped: 182.4 becomes 182, or 0xB6, which is already even.
    EXPECT_EQ(pixelAt(flareImage(1, 24), 24, 12, 12), 0xB6B6B6u);  // 182.4
    EXPECT_EQ(pixelAt(flareImage(0, 2), 2, 1, 1), 0x080808u);
    // Corner pixel of an even size has r = 0.
    EXPECT_EQ(pixelAt(flareImage(3, 24), 24, 0, 0), 0u);
}

// Only style 2 has angular rays; the others are round, so mirroring across the diagonal through
// the centre pixel changes nothing.
TEST_F(Sprites, OnlyStyleTwoHasRays) {
    for (int s = 0; s < flareStyles; ++s) {
        const uint32_t* img = flareImage(s, 24);
        bool symmetric = true;
        // Starts at 1 because pixels 1 to 23 lie evenly around the centre at 12; row and column 0
        // have no counterpart on the far side.
        for (int y = 1; y < 24; ++y)
            for (int x = 1; x < 24; ++x) symmetric &= pixelAt(img, 24, x, y) == pixelAt(img, 24, y, x);
        // Works both ways: style 2 fails if it turns out symmetric, the others if they do not.
        EXPECT_EQ(symmetric, s != 2) << "style " << s;
    }
}

TEST_F(Sprites, GlowBrushes) {
    for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(GlowBrushes[b].profile[0][j], 0u);
    EXPECT_EQ(GlowBrushes[0].profile[31][3], 0x20202Eu);  // blue-white
    EXPECT_EQ(GlowBrushes[1].profile[31][3], 0x2E2020u);  // red-white
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < 32; ++i)
            for (int j = 0; j < 6; ++j) {
                uint32_t v = GlowBrushes[b].profile[i][j];
                ASSERT_EQ(v & 0xFF010101u, 0u);
                // Column 3 is the brightest, so the low byte, blue, may only rise or stay level
                // over columns 0 to 3.
                if (j < 3) {
                    ASSERT_LE(v & 0xFF, GlowBrushes[b].profile[i][j + 1] & 0xFF);  // brighter to the centre
                }
            }
    EXPECT_GT(GlowBrushes[0].profile[20][2] & 0xFF, GlowBrushes[0].profile[10][2] & 0xFF);
}

TEST(Blends, FlareOfEvenBytesSaturatesAt254) {
    std::vector<uint8_t> frame(video::frameBytes + 64, 0);
    const uint8_t start[] = {0, 1, 100, 255};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) frame[i * video::pixelBytes + c] = start[i];
    std::vector<uint32_t> image(4, 0xFEFEFEu);
    addFlare(image.data(), 2, frame.data());
    // Starting bytes 0 and 1 both give 254, because the lowest bit of the frame byte is dropped
    // before 254 is added.
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(frame[i * video::pixelBytes + c], 254);
    // A black image only clears the lowest bits.
    std::vector<uint32_t> black(4, 0);
    // First byte of the second row, so this also shows that the image's rows advance by
    // frameStride.
    frame[video::frameStride] = 0x37;
    addFlare(black.data(), 2, frame.data());
    EXPECT_EQ(frame[video::frameStride], 0x36);
}

#if INTRO_PIXEL_BYTES == 4
TEST(Blends, RotatedVariantsMapChannelsAndSaturateAt255) {
    const struct { FlareVariant variant; uint8_t expect[8]; } cases[] = {
        {FlareVariant::plain, {12, 14, 18, 1, 1, 1, 1, 1}},
        {FlareVariant::shifted, {1, 12, 14, 1, 18, 1, 1, 1}},
        {FlareVariant::rotated, {14, 18, 12, 1, 1, 1, 1, 1}},
    };
    // Odd values on purpose: these adds work byte by byte and keep the lowest bit, so 1 + 11 gives
    // 12, where addFlare would give even results.
    const uint32_t image = 0x110D0Bu;  // blue 11, green 13, red 17
    for (auto& c : cases) {
        uint8_t px[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        addFlareRotated(c.variant, &image, 1, px);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i], c.expect[i]) << "variant " << int(c.variant) << " byte " << i;
    }
    uint8_t px[4] = {250, 251, 0, 0};
    // Blue and green are both 10, so 250 + 10 and 251 + 10 pass 255 and must clamp without
    // carrying into the next byte.
    const uint32_t big = 0x000A0A;
    addFlareRotated(FlareVariant::plain, &big, 1, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 255);
}
#else
TEST(Blends, MovedFlareShiftsChannelsInThreeBytePixels) {
    uint8_t px[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const uint32_t image = 0x100C0Au;  // blue 10, green 12, red 16
    addFlare(&image, 1, px + 1);
    // The four-byte word covers bytes 1 to 4. Byte 4 gets nothing from the image's zero top byte
    // but loses its lowest bit, going from 1 to 0; bytes outside the word stay 1.
    const uint8_t expect[8] = {1, 10, 12, 16, 0, 1, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i], expect[i]) << "byte " << i;
}
#endif

// Every size of every style blitted onto a random picture gives the bytes of the rule applied
// pixel by pixel: addFlare as one word-wise add per pixel (in 3-byte frames reaching the next
// pixel's blue), the intro32 variants as per-byte adds at 255 with the channels moved.
TEST_F(Sprites, BlitsMatchThePixelByPixelRule) {
    constexpr int pixel = video::pixelBytes, stride = video::frameStride;
    std::vector<uint8_t> start(video::frameBytes);
    uint32_t seed = 99;
    // A fixed seed gives the same noise in each run, so a mismatch can be reproduced.
    for (uint8_t& b : start) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    for (int s = 0; s < flareStyles; ++s)
        for (int n = 1; n < flareSizes; ++n) {
            const uint32_t* img = flareImage(s, n);
            uint8_t* at = nullptr;
            std::vector<uint8_t> got = start, want = start;
            const int offset = (40 + 3 * n) * stride + (50 + 7 * s) * pixel;
            addFlare(img, n, got.data() + offset + s);  // moved by s bytes, as the sparkles do
            at = want.data() + offset + s;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    uint8_t* p = at + y * stride + x * pixel;
                    uint32_t d;
                    // Copied with memcpy because the address may be unaligned. Pixels must go left
                    // to right: in 3-byte frames each word overlaps the next pixel's first byte,
                    // which is read again with this result in it.
                    std::memcpy(&d, p, 4);
                    uint32_t t = (d & 0xFEFEFEFEu) + img[y * n + x];
                    // With even bytes on both sides, a byte's overflow lands in the empty lowest
                    // bit of the byte above. Subtracting k >> 8 turns that carry into 0xFF over
                    // the byte that overflowed. For 200 + 100 the sum is 0x12C, k is 0x100, the
                    // fill is 0xFF, and the final mask leaves 254.
                    uint32_t k = t & 0x01010100u;
                    t = (t | (k - (k >> 8))) & 0xFEFEFEFEu;
                    std::memcpy(p, &t, 4);
                }
            ASSERT_EQ(got, want) << "addFlare style " << s << " size " << n;
#if INTRO_PIXEL_BYTES == 4
            auto saturate = [](uint8_t* p, uint32_t v) { *p = uint8_t(std::min<uint32_t>(255, *p + v)); };
            for (FlareVariant v : {FlareVariant::plain, FlareVariant::shifted, FlareVariant::rotated}) {
                // Both buffers go back to the noise, or the previous variant's light would still
                // be in them.
                got = want = start;
                addFlareRotated(v, img, n, got.data() + offset);
                at = want.data() + offset;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        uint8_t* p = at + y * stride + x * pixel;
                        uint32_t w = img[y * n + x], b = w & 0xFF, g = w >> 8 & 0xFF, r = w >> 16 & 0xFF;
                        uint8_t* to[3] = {p, p + 1, p + 2};  // destinations of blue, green, red
                        // Skips p + 3, the pixel's fourth byte, so red lands on the blue of the
                        // pixel to the right.
                        if (v == FlareVariant::shifted) to[0] = p + 1, to[1] = p + 2, to[2] = p + 4;
                        if (v == FlareVariant::rotated) to[0] = p + 2, to[1] = p, to[2] = p + 1;
                        saturate(to[0], b);
                        saturate(to[1], g);
                        saturate(to[2], r);
                    }
                ASSERT_EQ(got, want) << "variant " << int(v) << " style " << s << " size " << n;
            }
#endif
        }
}

TEST(Blends, WholeFrameFades) {
    std::vector<uint8_t> a(video::frameBytes), b(video::frameBytes), out(video::frameBytes);
    for (int i = 0; i < video::frameBytes; ++i) a[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> h = a;
    // Eight halvings are the fewest that bring 255 down to 0; after seven it is still 1.
    for (int k = 0; k < 8; ++k) halveFrame(h.data());
    for (uint8_t v : h) ASSERT_EQ(v, 0);

    std::vector<uint8_t> q = a;
    threeQuarterFrame(q.data());
    // The division comes first and drops the remainder: 255 gives 3 * 63 = 189, not 191.
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(q[i], 3 * (a[i] / 4)) << i;

    quarterCopyFrame(a.data(), out.data());
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(out[i], a[i] / 4) << i;

    // Runs against the pattern in a, so sums fall on both sides of the limit: 11 + 255 clamps at i
    // = 0, while 14 + 164 = 178 at i = 7 does not.
    for (int i = 0; i < video::frameBytes; ++i) b[i] = uint8_t(255 - i * 13);
    saturatingAddFrame(a.data(), b.data(), out.data());
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(out[i], std::min(255, a[i] + b[i])) << i;
}
