// The virtual interrupt controllers, DMA controllers and sound card, each through its own ports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fixture.h"
#include "machine/dma.h"
#include "machine/memory.h"

using namespace audiotest;
using platform::inPort8;
using platform::outPort16;
using platform::outPort8;

namespace {

std::vector<int> deliveries;
template <int Line>
void handlerOf() {
    deliveries.push_back(Line);
}

class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        buildMachine();
        deliveries.clear();
    }
};

}  // namespace

TEST_F(Devices, PicDeliversUnmaskedRequestsByPriorityOncePerEndOfInterrupt) {
    platform::setInterruptHandler(3, handlerOf<3>);
    platform::setInterruptHandler(5, handlerOf<5>);
    platform::setInterruptHandler(11, handlerOf<11>);
    machine::pic::raise(5);
    machine::pic::deliver();
    EXPECT_TRUE(deliveries.empty()) << "masked";

    platform::setInterruptMask(5, false);
    platform::setInterruptMask(3, false);
    platform::setInterruptMask(11, false);
    EXPECT_EQ(inPort8(0x21), 0xFB & ~0x28);
    EXPECT_EQ(inPort8(0xA1), 0xFF & ~0x08);
    machine::pic::raise(3);
    machine::pic::raise(11);
    platform::disableInterrupts();
    machine::pic::deliver();
    EXPECT_TRUE(deliveries.empty()) << "the flag is off";
    platform::enableInterrupts();
    machine::pic::deliver();
    // Slave lines take the cascade's place between 1 and 3.
    EXPECT_EQ(deliveries, (std::vector<int>{11, 3, 5}));

    // In service until an end of interrupt: specific 60h + line, non-specific 20h the highest.
    deliveries.clear();
    machine::pic::raise(5);
    machine::pic::raise(3);
    machine::pic::deliver();
    EXPECT_TRUE(deliveries.empty());
    outPort8(0x20, 0x65);
    machine::pic::deliver();
    EXPECT_EQ(deliveries, (std::vector<int>{5}));
    outPort8(0x20, 0x20);  // the highest in service: the cascade line 2
    machine::pic::deliver();
    EXPECT_EQ(deliveries, (std::vector<int>{5}));
    outPort8(0x20, 0x20);  // then 3
    machine::pic::deliver();
    EXPECT_EQ(deliveries, (std::vector<int>{5, 3}));
    // A slave line needs its own controller acknowledged too.
    deliveries.clear();
    machine::pic::raise(11);
    machine::pic::deliver();
    EXPECT_TRUE(deliveries.empty()) << "11 is still in service on the slave";
    outPort8(0xA0, 0x20);
    machine::pic::deliver();
    EXPECT_EQ(deliveries, (std::vector<int>{11}));
    // The start state comes back at the exit.
    machine::pic::restoreStartState();
    EXPECT_EQ(inPort8(0x21), 0xFB);
    EXPECT_EQ(machine::pic::state.handlers[5], nullptr);
}

TEST_F(Devices, DmaMovesTheProgrammedCountAndReloadsOnAutoInitialise) {
    uint8_t* low = machine::memory::lowMemory();
    for (int i = 0; i < 8; ++i) low[0x12800 + i] = static_cast<uint8_t>(0x10 + i);
    low[0x12400] = 0xEE;  // the word channel's page bit 0 is dropped: 12400h = (1 AND FEh) << 16 | 9200h << 1
    // Channel 1, bytes: address 2800h page 1, count 3 (four bytes), auto-initialise, read from memory.
    for (auto [port, v] : std::initializer_list<std::pair<uint16_t, uint8_t>>{
             {0x0A, 5}, {0x0B, 0x59}, {0x0C, 0}, {0x02, 0x00}, {0x02, 0x28}, {0x83, 1}, {0x0C, 0}, {0x03, 3},
             {0x03, 0}, {0x0A, 1}})
        outPort8(port, v);
    uint8_t out[16] = {};
    bool tc = false;
    EXPECT_EQ(machine::dma::readToDevice(1, out, sizeof out, tc), 4u);
    EXPECT_TRUE(tc);
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(out[3], 0x13);
    EXPECT_EQ(inPort8(0x08) & 0x02, 0x02) << "terminal count in the status";
    EXPECT_EQ(inPort8(0x08), 0) << "cleared by the read";
    EXPECT_EQ(machine::dma::readToDevice(1, out, 2, tc), 2u) << "reloaded";
    EXPECT_FALSE(tc);
    EXPECT_EQ(out[1], 0x11);
    // The current address reads back low byte first.
    outPort8(0x0C, 0);
    EXPECT_EQ(inPort8(0x02), 0x02);
    EXPECT_EQ(inPort8(0x02), 0x28);

    // Channel 5, words: address 9200h, page 1, count 0 (one word); without auto-initialise it masks.
    for (auto [port, v] : std::initializer_list<std::pair<uint16_t, uint8_t>>{
             {0xD4, 5}, {0xD6, 0x49}, {0xD8, 0}, {0xC4, 0x00}, {0xC4, 0x92}, {0x8B, 1}, {0xD8, 0}, {0xC6, 0},
             {0xC6, 0}, {0xD4, 1}})
        outPort8(port, v);
    EXPECT_EQ(machine::dma::readToDevice(5, out, sizeof out, tc), 2u);
    EXPECT_TRUE(tc);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(machine::dma::readToDevice(5, out, sizeof out, tc), 0u) << "masked after terminal count";
    // The address wraps inside its page (64 KB of bytes, 128 KB of words), mid-transfer.
    low[0x2FFFE] = 0xA1, low[0x2FFFF] = 0xA2, low[0x20000] = 0xA3, low[0x20001] = 0xA4;
    for (auto [port, v] : std::initializer_list<std::pair<uint16_t, uint8_t>>{
             {0x0A, 5}, {0x0B, 0x49}, {0x0C, 0}, {0x02, 0xFE}, {0x02, 0xFF}, {0x83, 2}, {0x0C, 0}, {0x03, 3},
             {0x03, 0}, {0x0A, 1}})
        outPort8(port, v);
    EXPECT_EQ(machine::dma::readToDevice(1, out, sizeof out, tc), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    low[0x3FFFE] = 0xB1, low[0x3FFFF] = 0xB2;
    for (auto [port, v] : std::initializer_list<std::pair<uint16_t, uint8_t>>{
             {0xD4, 5}, {0xD6, 0x49}, {0xD8, 0}, {0xC4, 0xFF}, {0xC4, 0xFF}, {0x8B, 3}, {0xD8, 0}, {0xC6, 1},
             {0xC6, 0}, {0xD4, 1}})
        outPort8(port, v);
    EXPECT_EQ(machine::dma::readToDevice(5, out, sizeof out, tc), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xB1, 0xB2, 0xA3, 0xA4}));

    // A channel set to write to memory gives the device nothing.
    outPort8(0x0B, 0x45);
    outPort8(0x0A, 1);
    EXPECT_EQ(machine::dma::readToDevice(1, out, sizeof out, tc), 0u);
}

namespace {

constexpr uint16_t base = 0x220;
void select(uint8_t r) { outPort8(base + 0x103, r); }
void set8(uint8_t r, uint8_t v) { select(r), outPort8(base + 0x105, v); }
void set16(uint8_t r, uint16_t v) { select(r), outPort16(base + 0x104, v); }
uint8_t get8(uint8_t r) { return select(r), inPort8(base + 0x105); }
uint16_t get16(uint8_t r) { return select(r), platform::inPort16(base + 0x104); }
void setAddress(uint8_t high, uint32_t a) {
    set16(high, static_cast<uint16_t>((a >> 7) & 0x1FFF));
    set16(static_cast<uint8_t>(high + 1), static_cast<uint16_t>((a & 0x7F) << 9));
}

// A running chip with 14 voices; voice 0 holds 16-bit samples s(i) = i * 3 - 1000 from address 0.
void startChip(bool lineOut = true) {
    set8(0x4C, 7);
    set8(0x0E, 0xCD);
    outPort8(base, lineOut ? 0x09 : 0x0B);
    for (uint32_t i = 0; i < 4096; ++i) {
        const int16_t s = static_cast<int16_t>(i * 3 - 1000);
        machine::gf1::dram()[2 * i] = static_cast<uint8_t>(s);
        machine::gf1::dram()[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    outPort8(base + 0x102, 0);
    set16(0x01, 0x0400);
    set8(0x08, 0xFC);
    set16(0x09, 0xFC0 << 4);  // at the ramp end: unchanged samples
    set8(0x0D, 0x03);
}

int16_t sampleAt(uint32_t a) { return static_cast<int16_t>(a * 3 - 1000); }

// IRQ latch on line 5 (code 2), DMA latch on channel 1 (code 1).
void connect() {
    outPort8(base, 0x0B);
    outPort8(base + 0x0B, 0x01);
    outPort8(base, 0x4B);
    outPort8(base + 0x0B, 0x02);
}

}  // namespace

TEST_F(Devices, CardRegistersAndDram) {
    outPort8(base + 0x102, 7);
    setAddress(0x02, 0x12345);
    setAddress(0x04, 0xFFFFF);
    set16(0x0A, 0x0246);
    set16(0x0B, 0xA5E0);  // A bits 6-0 = 52h, fraction Fh
    EXPECT_EQ(machine::gf1::state.voices[7].start, 0x12345u);
    EXPECT_EQ(machine::gf1::state.voices[7].end, 0xFFFFFu);
    EXPECT_EQ(machine::gf1::state.voices[7].position, ((0x0246u << 7 | 0x52u) << 10) | 0xFu << 6);
    EXPECT_EQ(get16(0x82), 0x12345 >> 7);
    EXPECT_EQ(get16(0x83), (0x12345 & 0x7F) << 9);
    EXPECT_EQ(get16(0x8B), 0xA5E0);
    // 16-bit registers also take a byte at data low and then one at data high.
    select(0x01);
    outPort8(base + 0x104, 0x34);
    outPort8(base + 0x105, 0x12);
    EXPECT_EQ(machine::gf1::state.voices[7].frequency, 0x1234);
    // DRAM through its address registers and data port.
    set16(0x43, 0x5678);
    set8(0x44, 0x0E);
    outPort8(base + 0x107, 0x9C);
    EXPECT_EQ(machine::gf1::dram()[0xE5678], 0x9C);
    EXPECT_EQ(inPort8(base + 0x107), 0x9C);
    EXPECT_EQ(inPort8(0x330 + 0x107), 0xFF) << "nothing at another base";
}

TEST_F(Devices, CardVoiceRollsOverLoopsAndStops) {
    startChip();
    outPort8(base + 0x102, 0);
    setAddress(0x02, 100);
    setAddress(0x04, 103);
    setAddress(0x0A, 100);
    set8(0x00, 0x0C);  // 16-bit, loop, no interrupt
    std::vector<int16_t> out = play(9, 9);
    std::vector<int16_t> expected;
    for (uint32_t a : {100, 101, 102, 103, 100, 101, 102, 103, 100}) expected.push_back(sampleAt(a));
    EXPECT_EQ(out, expected) << "the end sample plays, then the loop start";

    set8(0x0D, 0x07);  // roll-over (ramp stopped)
    set8(0x00, 0x2C);  // interrupt on
    setAddress(0x0A, 102);
    out = play(4, 1);
    EXPECT_EQ(out, (std::vector<int16_t>{sampleAt(102), sampleAt(103), sampleAt(104), sampleAt(105)}));
    EXPECT_EQ(machine::gf1::state.voicePending, 1u) << "interrupted once, played on";

    set8(0x0D, 0x03);
    set8(0x00, 0x04);  // no loop, no roll-over: stops after the end sample
    setAddress(0x0A, 103);
    out = play(3, 1);
    EXPECT_EQ(out, (std::vector<int16_t>{sampleAt(103), 0, 0}));
    EXPECT_EQ(get8(0x80) & 0x01, 0x01);

    // 15 active voices run the card at 41,160 Hz: 14 card frames in 15 host frames.
    set8(0x0E, 0xCE);
    set8(0x00, 0x0C);
    setAddress(0x02, 0);
    setAddress(0x04, 4000);
    setAddress(0x0A, 0);
    const uint64_t before = machine::gf1::state.framesPlayed;
    play(4410, 4410);
    EXPECT_EQ(machine::gf1::state.framesPlayed - before, 4116u);
}

TEST_F(Devices, CardVolumeRampsUpAndThenPlaysTheSamplesUnchanged) {
    startChip();
    outPort8(base + 0x102, 0);
    setAddress(0x02, 0);
    setAddress(0x04, 4095);
    setAddress(0x0A, 0);
    set16(0x09, 0);
    set8(0x06, 0x01);
    set8(0x07, 0x04);
    set8(0x08, 0xFC);
    set8(0x00, 0x0C);
    set8(0x0D, 0x00);
    std::vector<int16_t> out = play(0xFC0 + 10, 1);
    // 6 dB per 256 steps below the ramp end: half amplitude 256 steps before it.
    const int fullAt = 0xFC0;
    EXPECT_NEAR(out[fullAt - 256], sampleAt(fullAt - 256) / 2.0, 1.0);
    EXPECT_EQ(std::abs(out[10]) < 5, true);
    for (int i = fullAt; i < fullAt + 10; ++i) EXPECT_EQ(out[i], sampleAt(static_cast<uint32_t>(i)));
    EXPECT_EQ(get16(0x89), 0xFC0 << 4);
    EXPECT_EQ(get8(0x8D) & 0x01, 0x01) << "ramp done";
    // Line out off, or the DAC off: silence.
    outPort8(base, 0x0B);
    EXPECT_EQ(play(1, 1)[0], 0);
    outPort8(base, 0x09);
    set8(0x4C, 0x05);
    EXPECT_EQ(play(1, 1)[0], 0);
}

TEST_F(Devices, CardUploadInvertsTheTopBitAndReportsTerminalCountAtTheNextClockPoint) {
    startChip();
    connect();
    platform::setInterruptHandler(5, handlerOf<5>);
    platform::setInterruptMask(5, false);
    // Four biased words in conventional memory, by channel 1 to card byte 800h.
    uint8_t* low = machine::memory::lowMemory();
    const uint16_t words[4] = {0x8000, 0x0000, 0xFFFF, 0x8123};
    for (int i = 0; i < 4; ++i) low[0x12800 + 2 * i] = static_cast<uint8_t>(words[i]), low[0x12801 + 2 * i] = words[i] >> 8;
    audio::cardState.config.playDma = 1;
    audio::programDmaChannel(platform::physicalPointer(0x12800), 8, 0x58, 1);
    set16(0x42, 0x800 >> 4);
    set8(0x41, 0xE1);
    const uint8_t* d = machine::gf1::dram() + 0x800;
    EXPECT_EQ(d[0] | d[1] << 8, 0x0000);
    EXPECT_EQ(d[2] | d[3] << 8, 0x8000);
    EXPECT_EQ(d[4] | d[5] << 8, 0x7FFF);
    EXPECT_EQ(d[6] | d[7] << 8, 0x0123);
    EXPECT_EQ(inPort8(base + 6), 0) << "not reported inside the port access";
    EXPECT_TRUE(deliveries.empty());
    machine::gf1::clockPoint();
    EXPECT_EQ(deliveries, (std::vector<int>{5}));
    EXPECT_EQ(inPort8(base + 6), 0x80);
    EXPECT_EQ(get8(0x41) & 0x40, 0x40);
    EXPECT_EQ(get8(0x41) & 0x40, 0x00) << "cleared by the read";
    EXPECT_EQ(inPort8(base + 6), 0);

    // A 16-bit channel: the card converts the address back.
    audio::programDmaChannel(platform::physicalPointer(0x12800), 8, 0x58, 5);
    outPort8(base, 0x0B);
    outPort8(base + 0x0B, 0x03);  // DMA latch code 3: channel 5
    set16(0x42, static_cast<uint16_t>(((0x2000 >> 1) & 0x1FFFF) >> 4));
    set8(0x41, 0xE5);
    EXPECT_EQ(machine::gf1::dram()[0x2002] | machine::gf1::dram()[0x2003] << 8, 0x8000);
    // Latch code 0: the upload never happens.
    outPort8(base + 0x0B, 0x00);
    const uint32_t uploads = machine::gf1::state.uploads;
    set8(0x41, 0xE5);
    machine::gf1::clockPoint();
    EXPECT_EQ(machine::gf1::state.uploads, uploads);
}

TEST_F(Devices, CardLineRisesOnceUntilEverythingIsCleared) {
    startChip();
    connect();
    platform::setInterruptHandler(5, handlerOf<5>);
    platform::setInterruptMask(5, false);
    // Voices 3 and 1 reach their ends in the same frame.
    for (int v : {3, 1}) {
        outPort8(base + 0x102, static_cast<uint8_t>(v));
        setAddress(0x04, 10);
        setAddress(0x0A, 10);
        set16(0x01, 0x0400);
        set8(0x0D, 0x07);
        set8(0x00, 0x24);
    }
    play(1, 1);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(inPort8(base + 6), 0x20);
    outPort8(0x20, 0x20);
    play(1, 1);
    EXPECT_EQ(deliveries.size(), 1u) << "still pending: no new edge";
    EXPECT_EQ(get8(0x8F), 0x41) << "the lowest voice first";
    EXPECT_EQ(get8(0x8F), 0x43);
    EXPECT_EQ(get8(0x8F) & 0xC0, 0xC0) << "none left";
    EXPECT_EQ(inPort8(base + 6), 0);
    // The next end raises the line again.
    outPort8(base + 0x102, 1);
    setAddress(0x0A, 10);
    play(1, 1);
    EXPECT_EQ(deliveries.size(), 2u);
    // With chip interrupts off (reset bit 2) the voice is pending but the line stays down.
    outPort8(0x20, 0x20);
    get8(0x8F);
    set8(0x4C, 0x03);
    setAddress(0x0A, 10);
    play(1, 1);
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(inPort8(base + 6), 0x20);
}

// Uploads of every length class (under a word, odd, whole words, long), plain and inverted, 8- and
// 16-bit, at the bottom, in the middle and across the top of the card's memory: the card holds
// what a byte-by-byte copy would leave.
TEST_F(Devices, CardUploadsOfAnyLengthAndPlaceEqualAByteByByteCopy) {
    startChip();
    connect();
    uint8_t* low = machine::memory::lowMemory();
    uint8_t* dram = machine::gf1::dram();
    std::mt19937 rng(3);
    struct Case {
        uint32_t bytes;
        uint16_t dmaStart;
        uint8_t control;  // 41h: bit 7 invert, 6 16-bit data, start bit set below
    } cases[] = {
        {1, 0x0000, 0x00},    {7, 0x0010, 0x80},    {9, 0x1234, 0xC0},    {64, 0x8000, 0x40},
        {4097, 0xFFFF, 0x80}, {4096, 0xFFFE, 0xC0}, {65535, 0xF800, 0x80}, {65536, 0x0100, 0x00},
    };
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < c.bytes; ++i) low[0x20000 + i] = uint8_t(rng());
        for (uint32_t i = 0; i < machine::gf1::dramSize; i += 4096) dram[i] = uint8_t(rng());
        std::vector<uint8_t> expected(dram, dram + machine::gf1::dramSize);
        const uint32_t at = uint32_t{c.dmaStart} << 4;
        for (uint32_t i = 0; i < c.bytes; ++i) {
            uint8_t b = low[0x20000 + i];
            if ((c.control & 0x80) && (!(c.control & 0x40) || (i & 1))) b ^= 0x80;
            expected[(at + i) & (machine::gf1::dramSize - 1)] = b;
        }
        audio::programDmaChannel(platform::physicalPointer(0x20000), c.bytes, 0x48, 1);
        set16(0x42, c.dmaStart);
        set8(0x41, uint8_t(c.control | 0x01));
        machine::gf1::clockPoint();
        size_t first = 0;
        while (first < expected.size() && dram[first] == expected[first]) ++first;
        EXPECT_EQ(first, expected.size()) << "first difference at " << first << ": " << c.bytes << " bytes at " << at << ", control " << int(c.control);
    }
}
