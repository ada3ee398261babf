/*
 * Checks the emulated PC from both sides: a test sets state through the machine calls, such as key
 * presses or exit steps, and reads what a program sees through the platform calls, such as ports
 * and allocations. The machine is state shared by the whole process, so the tests that need a
 * fresh one rebuild or reset it first. Order matters within a test, because earlier calls use up
 * memory and queued codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/bus.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "platform/platform.h"

namespace {

std::string environmentEntries() {
    std::string all;
    // Entries end in a zero byte and an empty entry closes the block, so a step of strlen + 1
    // lands on the next entry or on the end.
    for (const char* e = platform::environmentBlock(); *e; e += std::strlen(e) + 1) all += std::string(e) + ";";
    return all;
}

}  // namespace

TEST(Dos, EnvironmentCarriesTheCardSetting) {
    char a[] = "PATH=/bin", b[] = "ULTRASND=240,3,3,7,7", empty[] = "ULTRASND=";
    char* without[] = {a, nullptr};
    char* with[] = {a, b, nullptr};
    char* blank[] = {empty, nullptr};
    machine::dos::buildEnvironment(without);
    EXPECT_EQ(environmentEntries(), "PATH=/bin;ULTRASND=220,1,1,5,5;");
    machine::dos::buildEnvironment(with);
    EXPECT_EQ(environmentEntries(), "PATH=/bin;ULTRASND=240,3,3,7,7;");
    // A variable that is set but empty counts as set: the default 220,1,1,5,5 goes in only when
    // ULTRASND is absent.
    machine::dos::buildEnvironment(blank);
    EXPECT_EQ(environmentEntries(), "ULTRASND=;");
}

TEST(Dos, PrintMessageStopsAtTheDollar) {
    testing::internal::CaptureStdout();
    platform::printMessage("one\r\n$two");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\r\n");
}

TEST(Dos, ExitRunsItsStepsOnceInOrder) {
    static std::string order;
    order.clear();
    machine::dos::reset();
    machine::dos::addExitStep([] { order += "a"; });
    machine::dos::addExitStep([] { order += "b"; });
    machine::dos::setExitHandler(machine::dos::throwingExitHandler);
    try {
        platform::exitToDos(3);
        FAIL();
    } catch (const machine::dos::ExitCalled& e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_EQ(order, "ab");
    try {
        // The first exit has used up the steps, so this one must add nothing to the order.
        platform::exitToDos(0);
    } catch (const machine::dos::ExitCalled&) {
    }
    EXPECT_EQ(order, "ab");
    machine::dos::setExitHandler(nullptr);
}

TEST(Memory, ConventionalFirstThenExtendedWithinTheirSizes) {
    machine::buildTestMachine(true, true, 1024);
    uint8_t* low = machine::memory::lowMemory();
    void* a = platform::allocate(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_GE(static_cast<uint8_t*>(a), low + machine::memory::conventionalFirst);
    EXPECT_LT(static_cast<uint8_t*>(a), low + machine::memory::conventionalEnd);
    EXPECT_EQ(platform::physicalPointer(platform::physicalAddress(a)), a);

    // 576 KB of conventional memory, then the 1 MB of extended memory, then nothing.
    void* big = platform::allocate(500 * 1024);
    EXPECT_LT(static_cast<uint8_t*>(big), low + machine::memory::conventionalEnd);
    // Larger than all of conventional memory, so it must come from the 1024 KB of extended memory
    // and leaves 424 KB there. That is why another 600 KB and then 500 KB fail while 400 KB fits.
    void* ext = platform::allocate(600 * 1024);
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(static_cast<uint8_t*>(ext) < low || static_cast<uint8_t*>(ext) >= low + machine::memory::lowMemorySize);
    EXPECT_EQ(platform::allocate(600 * 1024), nullptr);
    EXPECT_EQ(platform::allocateExtended(500 * 1024), nullptr);
    EXPECT_NE(platform::allocateExtended(400 * 1024), nullptr);

    // About 76 KB of conventional memory is left beside the 500 KB block, enough for 4096 bytes on
    // a 4096 boundary.
    void* aligned = platform::allocateConventional(4096, 4096);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(platform::physicalAddress(aligned) % 4096, 0u);
}

TEST(Bus, OpenPortsAndTheKeyboard) {
    machine::buildTestMachine();
    EXPECT_EQ(platform::inPort8(0x2F0), 0xFF);
    EXPECT_EQ(platform::inPort16(0x2F0), 0xFFFF);
    platform::outPort8(0x2F0, 1);  // ignored
    EXPECT_EQ(platform::inPort8(0x60), 0);
    machine::keyboard::keyDown(0x1E);
    EXPECT_EQ(platform::inPort8(0x60), 0x1E);
    // A release is the press code with bit 7 set: 0x1E | 0x80 = 0x9E.
    machine::keyboard::keyUp(0x1E);
    EXPECT_EQ(platform::inPort8(0x60), 0x9E);
    machine::keyboard::pressEsc();
    EXPECT_EQ(platform::inPort8(0x60), 0x01);
}

// Codes that arrive between two reads wait their turn: every one is presented for at least one
// read, in order, and the last stays on the port.
TEST(Keyboard, EveryCodeIsPresentedInOrder) {
    // In the two taps case four codes wait for five reads, so the fifth read repeats 0x81.
    const struct {
        const char* what;
        std::vector<int> keys;  // > 0 down, < 0 up, 0 a read of the port
        std::vector<int> reads;
    } cases[] = {
        {"a tap between two reads", {1, -1, 0, 0, 0}, {0x01, 0x81, 0x81}},
        {"two taps", {0x1E, -0x1E, 1, -1, 0, 0, 0, 0, 0}, {0x1E, 0x9E, 0x01, 0x81, 0x81}},
        {"read while held", {0x1E, 0, 0, -0x1E, 0}, {0x1E, 0x1E, 0x9E}},
        {"nothing yet", {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine::buildTestMachine();
        std::vector<int> reads;
        for (int k : c.keys) {
            if (k > 0) machine::keyboard::keyDown(static_cast<uint8_t>(k));
            if (k < 0) machine::keyboard::keyUp(static_cast<uint8_t>(-k));
            if (k == 0) reads.push_back(platform::inPort8(0x60));
        }
        EXPECT_EQ(reads, c.reads);
    }
    // A full queue drops its oldest codes, never the newest: an Esc after a flood arrives.
    machine::buildTestMachine();
    for (int i = 0; i < 500; ++i) machine::keyboard::keyDown(0x1E), machine::keyboard::keyUp(0x1E);
    machine::keyboard::pressEsc();
    EXPECT_TRUE(machine::keyboard::escPending());
    // The 500 taps queue 1000 codes. Were none dropped, seen would reach 1000 before Esc came;
    // were Esc itself dropped, the last code would stay on the port and only the limit would end
    // the loop.
    int seen = 0;
    while (platform::inPort8(0x60) != 0x01 && seen < 1000) ++seen;
    EXPECT_LT(seen, 1000);
}
