// Every start-up step that can fail, made to fail on its own: the message byte for byte with its
// CR LF, exit status 1, the display back in text mode, and the card's handler gone again when the
// card was initialised before the failure. First inside the process, where the step a run ended in
// can be seen; then as a user runs the program, with the memory size given on the command line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/card.h"
#include "frame/main.h"
#include "tests/support/output.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/pic.h"
#include "machine/vesa.h"
#include "synth/sync.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

const char* const cardMessage = "[MAIN]: Error: autodetect of Ultrasound failed!!!\r\n";
const char* const videoMessage = "[MAIN]: Error: videomode 320x240/640x480, 16.7M colors failed!!!\r\n";
const char* const memoryMessage = "[MAIN]: Error: Out of memory!!!\r\n";

// The steps that allocate and end the show with the memory message when they cannot.
constexpr int memorySteps[] = {6, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

struct Mark {
    int step;
    uint32_t conventionalUsed;
    uint64_t extendedUsed;
};
std::vector<Mark> marks;
uint32_t conventionalSize = 0;
uint64_t extendedSize = 0;

void recordMark(int step) {
    marks.push_back({step, conventionalSize - machine::memory::conventionalFree(),
                     extendedSize - machine::memory::extendedFree()});
}

struct Outcome {
    int status = -1;
    std::string out;
    int lastStep = 0;
};

// Load state with conventionalBytes and extendedBytes of memory; env, when given, is the whole
// host environment the card's variable is read from.
void buildMachine(uint32_t conventionalBytes, uint64_t extendedBytes, const char* env = nullptr) {
    machine::buildTestMachine();
    static testsupport::FunctionOutput marker;
    marker.onStep = recordMark;
    machine::addOutput(&marker);
    if (env) {
        std::string entry = env;
        char* block[] = {entry.data(), nullptr};
        machine::dos::buildEnvironment(block);
    }
    machine::memory::configure(conventionalBytes, extendedBytes);
    conventionalSize = machine::memory::conventionalFree();
    extendedSize = extendedBytes;
    synth::resetSyncBlock();
    video::VideoState = {};
    video::WorkBuffer = nullptr;
    marks.clear();
}

Outcome runStartUp() {
    Outcome o;
    testing::internal::CaptureStdout();
    try {
        frame::startUp();
        o.status = 0;
    } catch (const machine::dos::ExitCalled& e) {
        o.status = e.status;
    }
    o.out = testing::internal::GetCapturedStdout();
    o.lastStep = marks.empty() ? 0 : marks.back().step;
    return o;
}

// The card's interrupt line from the default card setting (220,1,1,5,5).
constexpr int cardLine = 5;

class StartUp : public ::testing::Test {
protected:
    const uint32_t allConventional = machine::memory::conventionalEnd - machine::memory::conventionalFirst;
    void SetUp() override {
        machine::dos::setExitHandler(machine::dos::throwingExitHandler);
    }
    void TearDown() override {
        machine::dos::setExitHandler(nullptr);
    }

    // The marks of a start-up that succeeds with plenty of memory.
    std::vector<Mark> measure() {
        buildMachine(allConventional, uint64_t{64} << 20);
        const Outcome o = runStartUp();
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.lastStep, 24);
        return marks;
    }

    static const Mark& markOf(const std::vector<Mark>& all, int step) {
        for (const Mark& m : all)
            if (m.step == step) return m;
        static const Mark none{0, 0, 0};
        ADD_FAILURE() << "no mark " << step;
        return none;
    }

    static void expectBroughtDown(const char* what) {
        EXPECT_FALSE(audio::cardState.initialised) << what;
        EXPECT_EQ(machine::pic::state.handlers[cardLine], nullptr) << what << ": the card's handler stays installed";
        EXPECT_FALSE(machine::vesa::display().graphics) << what << ": not back in text mode";
    }
};

// The extended memory (whole kilobytes, as --memory takes it) with which step `step` is the first
// to fail, when the step takes extended memory at all; 0 otherwise.
uint64_t failingKb(const std::vector<Mark>& all, int step) {
    uint64_t before = 0, after = 0;
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].step == step) before = all[i].extendedUsed, after = all[i + 1].extendedUsed;
    const uint64_t kb = (before + 1023) / 1024;
    return kb * 1024 < after ? kb : 0;
}

}  // namespace

TEST_F(StartUp, CardAndDisplayFailures) {
    const struct {
        const char* what;
        const char* env;  // the host's environment; nullptr: the machine's own card setting
        bool displayModes;
        int step;
        const char* message;
    } cases[] = {
        // No usable variable: before the card is initialised, before any display mode is touched.
        {"empty ULTRASND", "ULTRASND=", true, 2, cardMessage},
        {"no card at the port", "ULTRASND=2A0,1,1,5,5", true, 2, cardMessage},
        // The card is up when the display fails: it is taken down again.
        {"no display mode", nullptr, false, 5, videoMessage},
        // IRQ 9 has no latch code: the first upload is never reported and the stream never starts.
        {"card never interrupts", "ULTRASND=220,1,1,9,9", true, 22, cardMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        buildMachine(allConventional, uint64_t{64} << 20, c.env);
        if (!c.displayModes) machine::vesa::setModes({});
        static bool graphicsShown;
        graphicsShown = false;
        machine::vesa::setModeChangeHook([] { graphicsShown |= machine::vesa::display().graphics; });
        const Outcome o = runStartUp();
        machine::vesa::setModeChangeHook(nullptr);
        EXPECT_EQ(graphicsShown, c.step > 5) << "a display mode set";
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, c.message);
        EXPECT_EQ(o.lastStep, c.step);
        expectBroughtDown(c.what);
    }
}

TEST_F(StartUp, EachMemoryStepFailsOnItsOwn) {
    const std::vector<Mark> full = measure();
    ASSERT_FALSE(HasFailure());
    for (const int step : memorySteps) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint64_t kb = failingKb(full, step);
        if (kb > 0) {
            buildMachine(allConventional, kb * 1024);
        } else {
            // The step fits in conventional memory: extended memory as full as the steps before
            // left it, and the largest conventional memory with which the run ends no later.
            const uint64_t extended = markOf(full, step).extendedUsed;
            const auto endsIn = [&](uint32_t conventional) {
                buildMachine(conventional, extended);
                return runStartUp().lastStep;
            };
            uint32_t low = 0, high = allConventional;
            while (low < high) {
                const uint32_t mid = low + (high - low + 1) / 2;
                if (endsIn(mid) <= step) low = mid;
                else high = mid - 1;
            }
            buildMachine(low, extended);
        }
        const Outcome o = runStartUp();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, memoryMessage);
        EXPECT_EQ(o.lastStep, step);
        expectBroughtDown("memory");
    }
}

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The same failures as a user meets them: --memory with the sizes measured above (every step that
// takes extended memory), in a separate process of the deliverable.
TEST_F(StartUp, ProgramOutOfMemoryAtEachStep) {
    const std::vector<Mark> full = measure();
    ASSERT_FALSE(HasFailure());
    const std::string program = std::string(INTRO_BIN_DIR) + "/intro" + std::to_string(video::pixelBytes * 8);
    char name[] = "/tmp/intro-failures-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path dir = name;
    int reached = 0;
    for (const int step : memorySteps) {
        const uint64_t kb = failingKb(full, step);
        if (kb == 0) continue;
        ++reached;
        SCOPED_TRACE("step " + std::to_string(step) + ", --memory " + std::to_string(kb));
        const std::string command = "env -u ULTRASND SDL_AUDIODRIVER=dummy " + program + " --memory " +
                                    std::to_string(kb) + " --frames " + (dir / "f").string() + " --end 1 >" +
                                    (dir / "out").string() + " 2>" + (dir / "err").string();
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal: " << slurp(dir / "err");
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        EXPECT_EQ(slurp(dir / "out"), memoryMessage);
        EXPECT_EQ(slurp(dir / "err"), "") << "nothing but the message";
        EXPECT_FALSE(fs::exists(dir / "f" / "000000.png")) << "no frame";
    }
    fs::remove_all(dir);
    EXPECT_GE(reached, 6) << "most steps take extended memory";
}
