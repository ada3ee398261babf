#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/bus.h"
#include "host/dos.h"
#include "host/keyboard.h"
#include "host/machine.h"
#include "host/memory.h"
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
    host::dos::buildEnvironment(without);
    EXPECT_EQ(environmentEntries(), "PATH=/bin;ULTRASND=220,1,1,5,5;");
    host::dos::buildEnvironment(with);
    EXPECT_EQ(environmentEntries(), "PATH=/bin;ULTRASND=240,3,3,7,7;");
    host::dos::buildEnvironment(blank);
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
    host::dos::clearExitSteps();
    host::dos::addExitStep([] { order += "a"; });
    host::dos::addExitStep([] { order += "b"; });
    host::dos::setExitHandler(host::dos::throwingExitHandler);
    try {
        platform::exitToDos(3);
        FAIL();
    } catch (const host::dos::ExitCalled& e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_EQ(order, "ab");
    try {
        platform::exitToDos(0);
    } catch (const host::dos::ExitCalled&) {
    }
    EXPECT_EQ(order, "ab");
    host::dos::setExitHandler(nullptr);
}

TEST(Memory, ConventionalFirstThenExtendedWithinTheirSizes) {
    host::buildTestMachine(true, true, 1024);
    uint8_t* low = host::memory::lowMemory();
    void* a = platform::allocate(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_GE(static_cast<uint8_t*>(a), low + host::memory::conventionalFirst);
    EXPECT_LT(static_cast<uint8_t*>(a), low + host::memory::conventionalEnd);
    EXPECT_EQ(platform::physicalPointer(platform::physicalAddress(a)), a);

    // 576 KB of conventional memory, then the 1 MB of extended memory, then nothing.
    void* big = platform::allocate(500 * 1024);
    EXPECT_LT(static_cast<uint8_t*>(big), low + host::memory::conventionalEnd);
    void* ext = platform::allocate(600 * 1024);
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(static_cast<uint8_t*>(ext) < low || static_cast<uint8_t*>(ext) >= low + host::memory::lowMemorySize);
    EXPECT_EQ(platform::allocate(600 * 1024), nullptr);
    EXPECT_EQ(platform::allocateExtended(500 * 1024), nullptr);
    EXPECT_NE(platform::allocateExtended(400 * 1024), nullptr);

    void* aligned = platform::allocateConventional(4096, 4096);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(platform::physicalAddress(aligned) % 4096, 0u);
}

TEST(Bus, OpenPortsAndTheKeyboard) {
    host::buildTestMachine();
    EXPECT_EQ(platform::inPort8(0x2F0), 0xFF);
    EXPECT_EQ(platform::inPort16(0x2F0), 0xFFFF);
    platform::outPort8(0x2F0, 1);  // ignored
    EXPECT_EQ(platform::inPort8(0x60), 0);
    host::keyboard::keyDown(0x1E);
    EXPECT_EQ(platform::inPort8(0x60), 0x1E);
    host::keyboard::keyUp(0x1E);
    EXPECT_EQ(platform::inPort8(0x60), 0x9E);
    host::keyboard::pressEsc();
    EXPECT_EQ(platform::inPort8(0x60), 0x01);
}
