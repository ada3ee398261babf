/*
 * Checks how a display mode is chosen and how a finished frame reaches video memory, run against a
 * simulated machine instead of real hardware. Each test resets the machine and the global
 * VideoState and WorkBuffer, offers a set of VESA modes, runs the selection and then inspects
 * those globals or the simulated display. The drawing tests go on to fill WorkBuffer, call
 * presentFrame and compare the display's pixels and its log of window moves. Selection has to
 * succeed before anything is presented, because it sets the window and allocates the buffers that
 * presentFrame uses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/vesa.h"
#include "platform/platform.h"
#include "video/video.h"

using machine::vesa::Mode;
using video::VideoState;

namespace {

constexpr uint8_t ownBits = video::pixelBytes * 8;
// The pixel size this build does not use: 24 bits when pixels take 4 bytes, otherwise 32.
constexpr uint8_t otherBits = video::pixelBytes == 4 ? 24 : 32;

// Fields not set here keep Mode's defaults, which the tests count on to describe a usable mode
// with a writable window A.
Mode mode(uint16_t number, uint16_t width, uint16_t height, uint8_t bits = ownBits) {
    Mode m;
    m.number = number;
    m.width = width;
    m.height = height;
    m.bitsPerPixel = bits;
    return m;
}

// Works on its own copy, so a case can spoil one field inside an initialiser list; the lambdas
// passed in must capture nothing to convert to a function pointer.
Mode with(Mode m, void (*change)(Mode&)) {
    change(m);
    return m;
}

class Video : public ::testing::Test {
protected:
    // Also called in the middle of tests, because the selection leaves its results in globals that
    // would carry over into the next case.
    void SetUp() override {
        machine::buildTestMachine();
        VideoState = {};
        video::WorkBuffer = nullptr;
    }

    bool select(std::vector<Mode> modes) {
        machine::vesa::setModes(std::move(modes));
        return video::selectDisplayMode();
    }

    // A frame in which every byte says where it is, the fourth byte of a pixel included.
    void fillPattern() {
        // The row term keeps rows apart: with 1280-byte rows, 7 * 1280 is a multiple of 256, so i
        // * 7 alone would repeat on every row and hide a copy that is off by whole rows.
        for (int i = 0; i < video::frameBytes; ++i)
            video::WorkBuffer[i] = static_cast<uint8_t>(i * 7 + i / video::frameStride * 13 + 1);
    }
};

}  // namespace

TEST_F(Video, ModeSearch) {
    struct Case {
        const char* what;
        std::vector<Mode> modes;
        bool found;
        // 0 when no mode matched, 1 for 320x240 shown directly, 2 for 640x480 shown doubled.
        uint8_t kind;
        uint16_t number;
    };
    // Kind and number are checked on failure too. With no writable window they stay 1 and 0x121,
    // since the search records the mode before the windows are examined.
    const Case cases[] = {
        {"320x240 beats 640x480 whatever the numbers",
         {mode(0x105, 640, 480), mode(0x1F0, 320, 240), mode(0x1FF, 640, 480)}, true, 1, 0x1F0},
        {"two 640x480: the higher number", {mode(0x112, 640, 480), mode(0x160, 640, 480)}, true, 2, 0x160},
        {"two 320x240: the lower number", {mode(0x150, 320, 240), mode(0x121, 320, 240)}, true, 1, 0x121},
        {"bit 6 (no windowed access) skipped",
         {with(mode(0x120, 320, 240), [](Mode& m) { m.attributes |= 0x40; }), mode(0x130, 640, 480)}, true, 2, 0x130},
        {"bit 0 not examined", {with(mode(0x121, 320, 240), [](Mode& m) { m.attributes &= ~1; })}, true, 1, 0x121},
        {"the other pixel size is never taken",
         {mode(0x120, 320, 240, otherBits), mode(0x121, 640, 480, otherBits)}, false, 0, 0},
        {"not direct colour", {with(mode(0x120, 320, 240), [](Mode& m) { m.memoryModel = 4; })}, false, 0, 0},
        {"other sizes skipped", {mode(0x10F, 320, 200), mode(0x114, 800, 600), mode(0x100, 640, 400)}, false, 0, 0},
        {"numbers from 512 up are not asked about", {mode(0x200, 320, 240)}, false, 0, 0},
        {"number 511 is", {mode(0x1FF, 640, 480)}, true, 2, 0x1FF},
        {"no window writable", {with(mode(0x121, 320, 240), [](Mode& m) { m.windowA = 0x03; })}, false, 1, 0x121},
        {"granularity 0 passed over",
         {with(mode(0x120, 320, 240), [](Mode& m) { m.granularityKb = 0; }), mode(0x130, 640, 480)}, true, 2, 0x130},
        {"no modes at all", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(select(c.modes), c.found) << c.what;
        EXPECT_EQ(VideoState.modeKind, c.kind) << c.what;
        EXPECT_EQ(VideoState.modeNumber, c.number) << c.what;
    }
}

TEST_F(Video, WindowChoiceAndStep) {
    Mode b = mode(0x121, 320, 240);
    b.windowA = 0x03;  // readable only
    b.windowB = 0x07;
    // A real-mode segment counts 16-byte units, so 0xB000 becomes the base 0xB0000 expected below.
    b.segmentB = 0xB000;
    // The step is counted in granularity units: a 64 KB window over 4 KB gives 16.
    b.granularityKb = 4;
    ASSERT_TRUE(select({b}));
    EXPECT_EQ(VideoState.windowNumber, 1u);
    EXPECT_EQ(VideoState.windowBase, machine::memory::lowMemory() + 0xB0000);
    EXPECT_EQ(VideoState.windowSize, 65536u);
    EXPECT_EQ(VideoState.windowStep, 16u);

    SetUp();
    // With both windows left at their defaults, A is preferred, and a granularity equal to the
    // window size gives a step of 1.
    ASSERT_TRUE(select({mode(0x121, 320, 240)}));
    EXPECT_EQ(VideoState.windowNumber, 0u);
    EXPECT_EQ(VideoState.windowBase, machine::memory::lowMemory() + 0xA0000);
    EXPECT_EQ(VideoState.windowStep, 1u);
}

TEST_F(Video, ModeSetScanLineAndBuffers) {
    // A non-zero fill makes the zero check below depend on the selection clearing the doubled
    // frame itself.
    machine::memory::setFillByte(0xAB);
    ASSERT_TRUE(select({mode(0x112, 640, 480)}));
    machine::memory::setFillByte(0);
    const auto d = machine::vesa::display();
    EXPECT_TRUE(d.graphics);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.bytesPerLine, 640u * video::pixelBytes);
    ASSERT_NE(video::WorkBuffer, nullptr);
    ASSERT_NE(VideoState.doubledFrame, nullptr);
    // ASSERT stops at the first wrong byte instead of reporting each one in the buffer.
    for (int i = 0; i < video::doubledBytes; ++i) ASSERT_EQ(VideoState.doubledFrame[i], 0) << i;

    SetUp();
    ASSERT_TRUE(select({mode(0x121, 320, 240)}));
    EXPECT_EQ(VideoState.doubledFrame, nullptr);
    EXPECT_EQ(machine::vesa::display().bytesPerLine, 320u * video::pixelBytes);
}

TEST_F(Video, OutOfMemoryFails) {
    // The work buffer does not fit: no conventional and no extended memory left.
    machine::vesa::setModes({mode(0x121, 320, 240)});
    // The 512- and 256-byte information blocks take 768 of this, so the search can still run
    // before the frame allocation fails.
    machine::memory::configure(1024, 0);
    EXPECT_FALSE(video::selectDisplayMode());
    EXPECT_EQ(video::WorkBuffer, nullptr);

    // The doubled frame does not fit, after the mode is set.
    SetUp();
    machine::vesa::setModes({mode(0x112, 640, 480)});
    machine::memory::configure(machine::memory::conventionalEnd - machine::memory::conventionalFirst, 0);
    EXPECT_FALSE(video::selectDisplayMode());
    // The work buffer is allocated before the mode is set and the doubled frame after it, so this
    // failure leaves both the buffer and graphics mode in place.
    EXPECT_NE(video::WorkBuffer, nullptr);
    EXPECT_TRUE(machine::vesa::display().graphics);
}

TEST_F(Video, ChunksPerFrame) {
    struct Case {
        uint16_t width, height, windowKb, granularityKb;
        size_t chunks;
    };
    // 64 KB windows, and a window size that divides the frame exactly: the last chunk is full and
    // the window is not moved past the end.
    const uint16_t exactKb = video::pixelBytes == 4 ? 20 : 15;
    const Case cases[] = {
        {320, 240, 64, 64, video::pixelBytes == 4 ? 5u : 4u},
        {640, 480, 64, 64, video::pixelBytes == 4 ? 19u : 15u},
        {320, 240, 64, 4, video::pixelBytes == 4 ? 5u : 4u},
        {320, 240, exactKb, 5, 15},
    };
    for (const Case& c : cases) {
        SetUp();
        Mode m = mode(0x121, c.width, c.height);
        m.windowSizeKb = c.windowKb;
        m.granularityKb = c.granularityKb;
        ASSERT_TRUE(select({m}));
        fillPattern();
        machine::vesa::display();  // starts the count of window moves
        video::presentFrame();
        const auto d = machine::vesa::display();
        const auto& moves = machine::vesa::frameWindowMoves();
        ASSERT_EQ(moves.size(), c.chunks) << c.width << " window " << c.windowKb;
        // Positions are in granularity units: 64 KB windows over 4 KB must land on 0, 16, 32, 48
        // and so on.
        for (size_t i = 0; i < moves.size(); ++i) EXPECT_EQ(moves[i], i * (c.windowKb / c.granularityKb));
        // In 640x480 the display holds the doubled frame, which cannot be compared byte for byte
        // with WorkBuffer.
        if (c.width == 320) {
            EXPECT_EQ(std::memcmp(d.pixels, video::WorkBuffer, video::frameBytes), 0);
            EXPECT_EQ(d.pixels[video::frameBytes], 0) << "nothing written past the frame";
        }
    }
}

TEST_F(Video, DoublingShowsEachPixelAsABlock) {
    ASSERT_TRUE(select({mode(0x112, 640, 480)}));
    std::memset(VideoState.doubledFrame, 0x5A, video::doubledBytes);  // an earlier frame's leftovers
    fillPattern();
    video::presentFrame();
    const auto d = machine::vesa::display();
    const int pb = video::pixelBytes;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint8_t* shown = d.pixels + y * d.bytesPerLine + x * pb;
            // Integer halving maps each 2x2 block to one source pixel: shown (5, 3) comes from (2,
            // 1).
            const uint8_t* source = video::WorkBuffer + (y / 2) * video::frameStride + (x / 2) * pb;
            ASSERT_EQ(std::memcmp(shown, source, static_cast<size_t>(pb)), 0) << x << "," << y;
        }
    }
}

TEST_F(Video, ShowsTheFrameThePointerDesignates) {
    ASSERT_TRUE(select({mode(0x121, 320, 240)}));
    std::vector<uint8_t> layer(video::frameBytes);
    // Values run from 255 down to 5, never 0, and the period of 251 lines up with neither rows nor
    // 64 KB windows, so a misplaced chunk shows.
    for (size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<uint8_t>(255 - i % 251);
    // Kept so that WorkBuffer can be put back before the local layer it is pointed at is
    // destroyed.
    uint8_t* own = video::WorkBuffer;
    video::WorkBuffer = layer.data();
    video::presentFrame();
    video::WorkBuffer = own;
    // Every byte, the fourth byte of a 32-bit pixel included, reaches video memory unchanged.
    EXPECT_EQ(std::memcmp(machine::vesa::display().pixels, layer.data(), layer.size()), 0);
}
