#include <gtest/gtest.h>

#include <algorithm>

#include "effects/scenes.h"
#include "scene2d_setup.h"

using namespace effects;

TEST(LogoScene, StreamDecodesToTheWholePicture) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    int total = 0;
    for (int i = 0; i < logoStreamSize; ++i) total += (LogoStream[i] >> 3) + 1;
    EXPECT_EQ(total, logoBytes);
    // Every value is a grey of the table, and the picture uses the bright ones.
    int bright = 0;
    for (int i = 0; i < logoBytes; ++i) {
        ASSERT_TRUE(std::count(GreyTable, GreyTable + 8, LogoScene.logoImage[i])) << i;
        bright += LogoScene.logoImage[i] == 132;
    }
    EXPECT_GT(bright, 200);
}

TEST(LogoScene, SizeMapFollowsTheTwoSines) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    const int32_t* S = engine::SineTable;
    for (int32_t t : {0, 1, 777, 7261}) {
        buildSizeMap(t, frame::SizeMap);
        int32_t p = S[(t >> 1) & 4095];
        int32_t q = S[((uint32_t(t >> 2) * 52627570u) >> 16) & 4095];
        for (int r = 0; r < 240; ++r)
            for (int k = 0; k < 320; ++k) {
                int32_t a = S[((p * (240 - r)) >> 8) & 4095], b = S[((q * (320 - k)) >> 11) & 4095];
                uint8_t v = frame::SizeMap[r * 320 + k];
                ASSERT_EQ(v, ((a + b) >> 13) + 6) << t << ": " << r << "," << k;
                ASSERT_TRUE(v >= 2 && v <= 10);
            }
    }
}

namespace {

// A flat grey picture, a size map of 2 everywhere, the frame filled with a marker.
struct Mosaic : Scene2dSetup {
    std::vector<uint8_t> logo = std::vector<uint8_t>(logoBytes, 132);
    Mosaic() {
        setLogoMosaic(logo.data(), frame, frame::SizeMap);
        std::fill_n(frame::SizeMap, sizeMapBytes, 2);
        std::fill_n(frame, video::frameBytes, 0x77);
    }
};

}  // namespace

TEST(LogoScene, BrightnessRampAtItsEnds) {
    const struct { float brightness; uint8_t grey; } cases[] = {{0.0f, 0}, {255.0f, 132}, {256.0f, 0}, {128.0f, 66}};
    for (auto c : cases) {
        Mosaic m;
        ASSERT_TRUE(m.ok);
        synth::SyncBlock.logoBrightness.store(c.brightness);
        drawLogoMosaic();
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 160; ++x) ASSERT_EQ(m.at(x, y)[1], c.grey) << c.brightness << ": " << x << "," << y;
    }
}

TEST(LogoScene, RightHalfBlackAndLastRowBlocksOfHeightOne) {
    Mosaic m;
    ASSERT_TRUE(m.ok);
    synth::SyncBlock.logoBrightness.store(255.0f);
    std::fill_n(frame::SizeMap, sizeMapBytes, 10);  // blocks from rows 0, 10, ..., 230 reach row 239
    drawLogoMosaic();
    EXPECT_TRUE(m.guardsHold());
    for (int y = 0; y < 240; ++y)
        for (int x = 160; x < 320; ++x)
            for (int b = 0; b < video::pixelBytes; ++b) ASSERT_EQ(m.at(x, y)[b], 0) << x << "," << y;
    // A block of height 1 at the last row: map bytes of rows above it untouched by it.
    Mosaic one;
    ASSERT_TRUE(one.ok);
    synth::SyncBlock.logoBrightness.store(255.0f);
    std::fill_n(frame::SizeMap, sizeMapBytes, 0);
    frame::SizeMap[239 * 160 + 40] = 7;
    drawLogoMosaic();
    EXPECT_TRUE(one.guardsHold());
    for (int x = 0; x < 160; ++x) EXPECT_EQ(one.at(x, 239)[0], x >= 40 && x < 47 ? 132 : 0x77) << x;
    EXPECT_EQ(one.at(40, 238)[0], 0x77);
    for (int x = 40; x < 47; ++x) EXPECT_EQ(frame::SizeMap[239 * 160 + x], 0);
}

// A block that starts near column 159 clears the first map bytes of the rows below it, so the
// first pixels of those rows keep what the frame held.
TEST(LogoScene, OverhangingBlockSkipsTheStartOfTheNextRows) {
    Mosaic m;
    ASSERT_TRUE(m.ok);
    synth::SyncBlock.logoBrightness.store(255.0f);
    frame::SizeMap[158] = 10;  // row 0: covers columns 158..167, rows 0..9
    drawLogoMosaic();
    for (int x = 0; x < 160; ++x) {
        EXPECT_EQ(m.at(x, 10)[0], x < 8 ? 0x77 : 132) << x;  // row 10 starts with 8 skipped pixels
        EXPECT_EQ(m.at(x, 12)[0], 132) << x;
    }
    EXPECT_EQ(m.at(159, 9)[0], 132);
    EXPECT_EQ(m.at(160, 0)[0], 0);  // the overhang itself is blackened with the right half
}

TEST(LogoScene, SceneDrawsTheLogoAndTheText) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    synth::SyncBlock.logoBrightness.store(178.0f);
    for (int f = 0; f < 60; ++f) {
        frame::partTime = f;
        if (f % 12 == 0) synth::addTextEvent();
        drawLogoScene();
    }
    EXPECT_TRUE(s.guardsHold());
    EXPECT_EQ(TextWriter.revealedCount, 5);
    int logo = 0, text = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = s.at(x, y);
            if (x < 160 && p[2] > 40) ++logo;
            if (x >= 160 && p[2] > 100) ++text;  // only the text adds red on the right
        }
    EXPECT_GT(logo, 2000);
    EXPECT_GT(text, 100);
}
