// The scenes of parts 0, 1 and 3 driven by the real soundtrack timeline, one tick per frame as at
// 60 fps. With INTRO_FRAME_DIR set, frames at chosen show times are written there as PNG files to
// look at; without it the test runs a shorter stretch and checks the frame's guards only.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/flare.h"
#include "effects/logoscene.h"
#include "effects/rayscene.h"
#include "effects/scenes.h"
#include "effects/textwriter.h"
#include "engine/math.h"
#include "frame/main.h"
#include "machine/memory.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "synth/synth.h"
#include "video/video.h"

namespace {

constexpr int guard = 8192;

bool writePng(const std::string& path, const uint8_t* frame) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 320, 240, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(320 * 3);
    for (int y = 0; y < 240; ++y) {
        const uint8_t* p = frame + y * video::frameStride;
        for (int x = 0; x < 320; ++x, p += video::pixelBytes) {
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

struct ShowFrames : ::testing::Test {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(video::frameBytes + 2 * guard, 0x5A);
    uint8_t* frame = bytes.data() + guard;

    void SetUp() override {
        machine::memory::configure(0x90000, 64u << 20);
        synth::resetSynth();
        synth::precomputeInstruments();
        engine::RandomState = {};
        effects::RayScene = {};
        effects::LogoScene = {};
        std::memset(frame, 0, video::frameBytes);
        video::WorkBuffer = frame;
        ASSERT_TRUE(effects::buildFlareSprites());
        engine::buildRowTable(frame);
        engine::buildSineTable();
        ASSERT_TRUE(effects::buildGlowBrushes());
        ASSERT_TRUE(effects::initTextWriter());
        ASSERT_TRUE(effects::decodeLogo());
        frame::SizeMap = static_cast<uint8_t*>(platform::allocate(effects::sizeMapBytes));
        ASSERT_NE(frame::SizeMap, nullptr);
        effects::setLogoMosaic(effects::LogoScene.logoImage, frame, frame::SizeMap);
        ASSERT_TRUE(effects::buildRayScene());
    }

    bool guardsClean() const {
        for (int i = 0; i < guard; ++i)
            if (bytes[i] != 0x5A || bytes[bytes.size() - 1 - i] != 0x5A) return false;
        return true;
    }

    // One tick of the soundtrack, then the frame of the current part if it is one of ours.
    int tick() {
        for (int i = 0; i < 735; ++i) synth::renderSample();
        frame::partIndex = int32_t(std::lrint(synth::SyncBlock.currentPart.load()));
        frame::partTime = int32_t(std::lrint(synth::SyncBlock.partClock[frame::partIndex].load()));
        if (frame::partIndex == 0 || frame::partIndex == 1 || frame::partIndex == 3)
            frame::SceneTable[frame::partIndex]();
        return frame::partIndex;
    }
};

TEST_F(ShowFrames, ScenesStayInsideTheFrame) {
    const char* dir = std::getenv("INTRO_FRAME_DIR");
    // Show seconds to look at; without a directory the first part-0 passage is enough.
    std::vector<double> shots = {2, 10, 14, 20, 28, 30, 32, 36, 44, 48, 56, 58, 60, 70, 80, 100, 120, 130, 185, 200, 212};
    double end = dir ? 213 : 37;
    int next = 0;
    for (int f = 1; f <= int(end * 60); ++f) {
        int part = tick();
        ASSERT_EQ(video::WorkBuffer, frame) << "frame " << f;
        if (next < int(shots.size()) && f == int(shots[next] * 60)) {
            if (dir) {
                char name[256];
                std::snprintf(name, sizeof name, "%s/%d_part%d_t%d.png", dir, int(shots[next]), part, frame::partTime);
                ASSERT_TRUE(writePng(name, frame)) << name;
            }
            ++next;
        }
    }
    EXPECT_TRUE(guardsClean());
}

}  // namespace
