/*
 * Runs the start-up and the frame loop inside the test process and checks what they leave behind.
 * An exit handler that throws turns each exit of the show into an exception, which runLoop and
 * captureExit catch to get the status. Recording routines stand in for the five scenes, and a
 * listening output notes each presented frame in the same list, so that one list gives the order
 * of drawing and showing. The loop tests need a display mode selected first, and a key press or
 * the end flag to get out of the loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame/main.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/vesa.h"
#include "synth/sync.h"
#include "tests/support/output.h"
#include "video/video.h"

namespace {

using frame::Message;

// Global, like the two below, because the scene routines are plain function pointers and cannot
// carry a fixture.
std::vector<std::string> events;
int sceneCalls = 0;
void (*onScene)(int call) = nullptr;

void recordScene(int part) {
    events.push_back("scene" + std::to_string(part) + " t" + std::to_string(frame::partTime));
    // The count goes up only while a hook is set, before the hook runs, so the first frame is call
    // 1.
    if (onScene) onScene(++sceneCalls);
}
const frame::SceneRoutine recordingScenes[5] = {
    [] { recordScene(0); }, [] { recordScene(1); }, [] { recordScene(2); },
    [] { recordScene(3); }, [] { recordScene(4); },
};

class Frame : public ::testing::Test {
protected:
    testsupport::FunctionOutput presented;
    // Tests also call this between their cases, so it has to bring back everything a previous run
    // changed.
    void SetUp() override {
        machine::buildTestMachine();
        machine::dos::setExitHandler(machine::dos::throwingExitHandler);
        synth::resetSyncBlock();
        video::VideoState = {};
        video::WorkBuffer = nullptr;
        events.clear();
        sceneCalls = 0;
        onScene = nullptr;
        presented.onFrame = [](const machine::Frame&) { events.push_back("present"); };
        machine::addOutput(&presented);
    }
    void TearDown() override { machine::dos::setExitHandler(nullptr); }

    // Runs the loop to its exit; returns the exit status.
    int runLoop() {
        try {
            frame::frameLoop(recordingScenes);
        } catch (const machine::dos::ExitCalled& e) {
            return e.status;
        }
        // Reached only if the loop returns without an exit; -1 then differs from the status 0 the
        // tests expect.
        return -1;
    }

    // Runs f to its exit with standard output captured.
    template <typename F>
    int captureExit(F f, std::string& out) {
        int status = -1;
        testing::internal::CaptureStdout();
        try {
            f();
        } catch (const machine::dos::ExitCalled& e) {
            status = e.status;
        }
        // Taken after the catch, so that capturing ends whether f exits or returns.
        out = testing::internal::GetCapturedStdout();
        return status;
    }
};

}  // namespace

TEST_F(Frame, FatalMessagesByteForByte) {
    const struct {
        Message message;
        const char* text;
    } cases[] = {
        {Message::card, "[MAIN]: Error: autodetect of Ultrasound failed!!!\r\n"},
        {Message::video, "[MAIN]: Error: videomode 320x240/640x480, 16.7M colors failed!!!\r\n"},
        {Message::memory, "[MAIN]: Error: Out of memory!!!\r\n"},
    };
    for (const auto& c : cases) {
        SetUp();
        // Graphics mode is entered first; otherwise the text mode check below would prove nothing.
        ASSERT_TRUE(video::selectDisplayMode());
        std::string out;
        EXPECT_EQ(captureExit([&] { frame::fatal(c.message); }, out), 1);
        EXPECT_EQ(out, c.text);
        EXPECT_FALSE(machine::vesa::display().graphics) << "back in text mode";
    }
}

TEST_F(Frame, StartUpFailuresGiveTheirMessage) {
    std::string out;
    // No truecolour mode of this pixel size.
    machine::vesa::setModes(machine::vesa::standardModes(false, false));
    EXPECT_EQ(captureExit(frame::startUp, out), 1);
    EXPECT_EQ(out, "[MAIN]: Error: videomode 320x240/640x480, 16.7M colors failed!!!\r\n");

    // The mode is set, then memory runs out in a building step.
    SetUp();
    // 409600 bytes in all, less than the four trail buffers alone take (921600 at 3 bytes a
    // pixel). It comes after SetUp, which builds the machine anew.
    machine::memory::configure(400 * 1024, 0);
    EXPECT_EQ(captureExit(frame::startUp, out), 1);
    EXPECT_EQ(out, "[MAIN]: Error: Out of memory!!!\r\n");
    EXPECT_FALSE(machine::vesa::display().graphics);
}

TEST_F(Frame, TrailBuffersAndSizeMap) {
    // New memory is filled with a value other than 0, so the zeros found below must have been
    // written.
    machine::memory::setFillByte(0xC3);
    const uint32_t slice = frame::trailSliceBytes();
    // 320 * 240 * 4 = 307200 and 32 more, or 320 * 240 * 3 = 230400 exactly.
    EXPECT_EQ(slice, video::pixelBytes == 4 ? 307232u : 230400u);
    ASSERT_TRUE(frame::allocateTrailBuffers());
    // The four buffers lie end to end, which lets the next loop walk them all from the first.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(frame::TrailBuffers[i] - frame::TrailBuffers[i - 1], slice);
    for (uint32_t i = 0; i < 4 * slice; ++i) ASSERT_EQ(frame::TrailBuffers[0][i], 0) << i;
    ASSERT_TRUE(frame::allocateSizeMap());
    EXPECT_EQ(frame::sizeMapBytes, 76800u);

    // Out of memory, each on its own.
    machine::memory::configure(4 * slice - 32, 0);
    // 32 bytes short of four slices.
    EXPECT_FALSE(frame::allocateTrailBuffers());
    machine::memory::configure(frame::sizeMapBytes - 1, 0);
    EXPECT_FALSE(frame::allocateSizeMap());
    machine::memory::setFillByte(0);
}

TEST_F(Frame, ClearsTheWorkBuffer) {
    // The fill must be set before the mode is selected, which provides the work buffer.
    machine::memory::setFillByte(0x77);
    ASSERT_TRUE(video::selectDisplayMode());
    machine::memory::setFillByte(0);
    frame::clearWorkBuffer();
    for (int i = 0; i < video::frameBytes; ++i) ASSERT_EQ(video::WorkBuffer[i], 0) << i;
}

TEST_F(Frame, EscSeenOnlyAfterPresentation) {
    ASSERT_TRUE(video::selectDisplayMode());
    // Pressed during start-up: the first frame is still drawn and shown.
    machine::keyboard::pressEsc();
    // The loop tests the key after presenting, so one whole frame comes out.
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"scene0 t0", "present"}));
    EXPECT_FALSE(machine::vesa::display().graphics);

    // Pressed and released while the first frame is drawn: the controller keeps both codes, and
    // the test after that frame sees the press.
    SetUp();
    ASSERT_TRUE(video::selectDisplayMode());
    onScene = [](int call) {
        if (call == 1) machine::keyboard::pressEsc(), machine::keyboard::keyUp(machine::keyboard::escMake);
    };
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"scene0 t0", "present"}));
}

TEST_F(Frame, EndFlagRoundedAfterTheFrame) {
    const struct {
        float endFlag;
        bool ends;
    } cases[] = {{0.49f, false}, {0.5f, false}, {1.0f, true}, {1.49f, true}, {1.5f, false}, {2.0f, false}};
    for (const auto& c : cases) {
        SetUp();
        ASSERT_TRUE(video::selectDisplayMode());
        // Static, because the hook is a plain function pointer and its lambda can capture nothing.
        static float value;
        value = c.endFlag;
        onScene = [](int call) {
            // Halves round to even: 0.5 gives 0, 1.49 gives 1 and 1.5 gives 2. Only a result of
            // exactly 1 ends the show; for the rest, Esc in the fourth frame does.
            if (call == 2) synth::SyncBlock.endFlag.store(value);
            if (call == 4) machine::keyboard::pressEsc();
        };
        EXPECT_EQ(runLoop(), 0);
        // The frame that raised the flag is presented before the loop leaves.
        EXPECT_EQ(sceneCalls, c.ends ? 2 : 4) << c.endFlag;
        EXPECT_EQ(events.back(), "present");
        EXPECT_EQ(frame::endValue, c.ends ? 1 : static_cast<int32_t>(std::lrint(c.endFlag)));
    }
}

TEST_F(Frame, PartIndexAndTimeRoundedAtTheTop) {
    const struct {
        float part, clock;
        const char* drawn;
    } cases[] = {
        {2.0f, 2.5f, "scene2 t2"}, {2.0f, 3.5f, "scene2 t4"}, {1.0f, 7261.0f, "scene1 t7261"},
        {3.5f, 10.4f, "scene4 t10"}, {0.5f, 1.6f, "scene0 t2"},
    };
    for (const auto& c : cases) {
        SetUp();
        ASSERT_TRUE(video::selectDisplayMode());
        synth::SyncBlock.currentPart.store(c.part);
        // Every part's clock gets the same value, so the expected time holds whichever part the
        // rounding picks: part 3.5 draws scene 4, and clocks 2.5 and 3.5 give 2 and 4.
        for (auto& clock : synth::SyncBlock.partClock) clock.store(c.clock);
        machine::keyboard::pressEsc();
        EXPECT_EQ(runLoop(), 0);
        // Stops here on an empty list, whose front() would be undefined.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), c.drawn);
    }
}
