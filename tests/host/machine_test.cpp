#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/bus.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "platform/platform.h"

namespace {

std::string environmentEntries() {
    std::string all;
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
    void* ext = platform::allocate(600 * 1024);
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(static_cast<uint8_t*>(ext) < low || static_cast<uint8_t*>(ext) >= low + machine::memory::lowMemorySize);
    EXPECT_EQ(platform::allocate(600 * 1024), nullptr);
    EXPECT_EQ(platform::allocateExtended(500 * 1024), nullptr);
    EXPECT_NE(platform::allocateExtended(400 * 1024), nullptr);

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
    machine::keyboard::keyUp(0x1E);
    EXPECT_EQ(platform::inPort8(0x60), 0x9E);
    machine::keyboard::pressEsc();
    EXPECT_EQ(platform::inPort8(0x60), 0x01);
}
