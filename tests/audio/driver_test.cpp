// The card driver as the ports see it.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "fixture.h"
#include "machine/dma.h"
#include "machine/memory.h"

using namespace audiotest;

namespace {

// The expected port traffic, built step by step; reads are compared by port only.
struct Expected {
    uint16_t base = 0x220;
    std::vector<Access> log;
    // Offsets are relative to the base: with base 0x220, offset 0x103 becomes port 0x323. The sum
    // is an int, so the cast keeps the braces from being a narrowing error.
    void out(uint16_t offset, uint8_t v) { log.push_back({'w', 8, static_cast<uint16_t>(base + offset), v}); }
    void in(uint16_t offset) { log.push_back({'r', 8, static_cast<uint16_t>(base + offset), 0}); }
    // The comma operator fixes the order: the register number goes to offset 0x103 before the
    // value goes to 0x105. Swapped, the value would land in whichever register was selected
    // before.
    void reg8(uint8_t r, uint8_t v) { out(0x103, r), out(0x105, v); }
    void reg16(uint8_t r, uint16_t v) {
        out(0x103, r);
        log.push_back({'w', 16, static_cast<uint16_t>(base + 0x104), v});
    }
    void read8(uint8_t r) { out(0x103, r), in(0x105); }
    // One delay unit is seven reads of offset 0x107, so delay(2) adds 14 entries to the log and
    // delay(10) adds 70. A driver that waits one read more or less fails on the log's length.
    void delay(int n) {
        for (int i = 0; i < 7 * n; ++i) in(0x107);
    }
};

// The lengths are compared first, so the loop can index both logs. A failed ASSERT returns from
// this function only; the calling test carries on with its next line.
void expectTraffic(const std::vector<Access>& expected) {
    ASSERT_EQ(accessLog.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Access& e = expected[i];
        const Access& a = accessLog[i];
        bool same = e.kind == a.kind && e.bits == a.bits && e.port == a.port && (e.kind == 'r' || e.value == a.value);
        ASSERT_TRUE(same) << "access " << i << ": expected " << e << ", got " << a;
    }
}

}  // namespace

TEST(CardEnvironment, ParseTable) {
    using std::string;
    // The lengths are spelled out because a string built from a plain literal would stop at the
    // first 0. In the first row the text has 20 characters and the two terminators make 22. The
    // digits of the first field are taken as hexadecimal (220 gives 0x220), the other four as
    // decimal (11 gives 11).
    const struct {
        string block;  // NAME=value strings, each ending in 0; the block ends in a second 0
        bool ok;
        uint32_t fields[5];
    } cases[] = {
        {string("ULTRASND=220,1,1,5,5\0\0", 22), true, {0x220, 1, 1, 5, 5}},
        {string("ULTRASND=260,5,6,11,12\0\0", 24), true, {0x260, 5, 6, 11, 12}},
        {string("ULTRASND=2A0,1,1,5,5\0\0", 22), false, {}},                // letters end the parse
        {string("ULTRASND=220,1,1,5,5,and more\0\0", 31), true, {0x220, 1, 1, 5, 5}},
        {string("ULTRASND=220,1,1,5,5 more\0\0", 27), false, {}},           // a space stops the fifth field
        {string("ULTRASND=220,,1,5,5\0\0", 21), true, {0x220, 0, 1, 5, 5}},  // an empty field is 0
        {string("ULTRASND=220,1,1,5\0\0", 20), false, {}},                  // four fields
        {string("ULTRASND=\0\0", 11), false, {}},
        {string("PATH=C:\\DOS\0\0", 13), false, {}},                        // missing
        {string("\0\0", 2), false, {}},
        // A match anywhere, also inside another variable's text; the first one wins.
        {string("NOTE=XULTRASND=240,3,3,7,7\0ULTRASND=220,1,1,5,5\0\0", 50), true, {0x240, 3, 3, 7, 7}},
        {string("PATH=C:\\\0ULTRASND=210,0,0,0,0\0\0", 32), true, {0x210, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // cardState is global, so it is cleared for each row; otherwise fields parsed from the row
        // before could satisfy the checks of this one.
        audio::cardState = {};
        SCOPED_TRACE(c.block);
        ASSERT_EQ(audio::readCardEnvironment(c.block.c_str()), c.ok);
        if (c.ok) {
            for (int f = 0; f < 5; ++f) EXPECT_EQ(audio::cardState.fields[f], c.fields[f]) << "field " << f;
        }
    }
}

TEST(CardEnvironment, DetectTakesTheFieldsAndProbesWhateverThePortSays) {
    // The variable names base 260 while the card sits at 0x230. The DMA and IRQ numbers must come
    // from the variable, but the base from the probe.
    buildMachine("ULTRASND=260,5,6,11,12", 0x230);
    ASSERT_TRUE(audio::detectCard());
    const audio::CardConfig& c = audio::cardState.config;
    EXPECT_EQ(c.basePort, 0x230);
    EXPECT_EQ(c.playDma, 5);
    EXPECT_EQ(c.recordDma, 6);
    EXPECT_EQ(c.cardIrq, 11);
    EXPECT_EQ(c.midiIrq, 12);
    EXPECT_EQ(c.activeVoices, 14);
}

TEST(CardProbe, FindsTheCardAtEachOfTheNineBases) {
    for (uint16_t base = 0x200; base <= 0x280; base += 0x10) {
        buildMachine("ULTRASND=220,1,1,5,5", base);
        EXPECT_TRUE(audio::detectCard()) << std::hex << base;
        EXPECT_EQ(audio::cardState.config.basePort, base);
    }
    // 0x290 and 0x1F0 lie one step above and one step below the probed range, and -1 builds a
    // machine with no card at all.
    for (int base : {0x290, 0x1F0, -1}) {
        buildMachine("ULTRASND=220,1,1,5,5", base);
        EXPECT_FALSE(audio::detectCard()) << std::hex << base;
    }
}

TEST(CardProbe, TriesTheBasesInOrderUntilOneAnswers) {
    buildMachine("ULTRASND=220,1,1,5,5", 0x240);
    // Recorders cover all nine candidates. The one at 0x240 passes accesses on to the card; the
    // others act as an open bus and read 0xFF, so the test byte 0xAA never comes back from them.
    for (uint16_t base = 0x200; base <= 0x280; base += 0x10) recordCardPorts(base);
    ASSERT_TRUE(audio::probeCard());
    std::vector<uint16_t> marked;
    // The mask picks the data port at offset 0x107 of whichever base is being tried. The list must
    // end at 0x347: a mark at 0x357 would mean the probe went on after the card had answered.
    for (const Access& a : writes())
        if (a.value == 0xAA && (a.port & 0xF) == 7) marked.push_back(a.port);
    EXPECT_EQ(marked, (std::vector<uint16_t>{0x307, 0x317, 0x327, 0x337, 0x347}));

    // One candidate, access by access.
    buildMachine("ULTRASND=220,1,1,5,5", -1);
    // Only base 0x200 is recorded, so the log holds a single candidate although the probe goes on
    // through the rest.
    recordCardPorts(0x200);
    EXPECT_FALSE(audio::probeCard());
    Expected e;
    e.base = 0x200;
    e.reg8(0x4C, 0), e.delay(2), e.reg8(0x4C, 1), e.delay(2);
    // The wait and the final check read the same port, so after the 0xAA write the log shows 42
    // delay reads and one more, 43 in a row.
    e.reg16(0x43, 0), e.reg8(0x44, 0), e.out(0x107, 0xAA), e.delay(6), e.in(0x107);
    expectTraffic(e.log);
}

TEST(CardReset, PortSequence) {
    buildMachine();
    ASSERT_TRUE(audio::detectCard());
    // initCard is not run here, so the test supplies the port table itself: base 0x220 plus the
    // offsets used in the script below. Recording starts only after detectCard, which keeps the
    // probe's traffic out of the log.
    audio::cardState.ports = {0x220, 0x226, 0x22B, 0x22F, 0x320, 0x322, 0x323, 0x324, 0x325, 0x327};
    recordCardPorts(0x220);
    audio::resetCard();
    Expected e;
    auto acknowledge = [&] { e.in(0x006), e.read8(0x41), e.read8(0x49), e.read8(0x8F); };
    e.out(0x000, 0x0B), e.delay(2);
    e.reg8(0x4C, 0), e.delay(10), e.reg8(0x4C, 1), e.delay(10);
    e.out(0x100, 3), e.delay(10), e.out(0x100, 0), e.delay(10);
    e.reg8(0x41, 0), e.reg8(0x45, 0), e.reg8(0x49, 0), e.reg8(0x0E, 0xCD);
    acknowledge();
    // Voices run downwards, so voice 0 is the one left selected. To find the voice behind a
    // failing index: 316 accesses come before the loop and a voice takes 57, so voice 31 starts at
    // index 316, voice 30 at 373 and voice 0 at 2083.
    for (int v = 31; v >= 0; --v) {
        e.out(0x102, static_cast<uint8_t>(v));
        e.reg8(0x00, 3), e.delay(2), e.reg8(0x0D, 3), e.delay(2);
        e.reg16(0x01, 0x0400), e.reg16(0x02, 0), e.reg16(0x03, 0), e.reg16(0x04, 0), e.reg16(0x05, 0);
        e.reg8(0x06, 1), e.reg8(0x07, 0x10), e.reg8(0x08, 0xE0);
        e.reg16(0x09, 0), e.reg16(0x0A, 0), e.reg16(0x0B, 0), e.reg8(0x0C, 7);
    }
    acknowledge();
    e.reg8(0x4C, 7);
    expectTraffic(e.log);
    // The card is running, silent, with line out off and 14 voices at 44,100 Hz.
    EXPECT_EQ(machine::gf1::state.reset, 7);
    EXPECT_EQ(machine::gf1::state.mixControl, 0x0B);
    EXPECT_EQ(machine::gf1::state.running, 0u);
}

TEST(CardLatches, PortSequenceAndWhatTheCardIsConnectedTo) {
    // Each latch byte holds two codes. For DMA 5 and 6 the codes are 3 and 4, giving 3 | 4 << 3 =
    // 0x23; for IRQ 11 and 12 they are 5 and 6, giving 0x35. An equal, nonzero pair puts its code
    // in the low bits and sets 0x40, so 2,2 and 9,9, whose code is 0, give a bare 0x40 that
    // connects the card to nothing.
    const struct {
        const char* ultrasnd;
        uint8_t dma, irq;
        int line, channel;
    } cases[] = {
        {"ULTRASND=220,1,1,5,5", 0x41, 0x42, 5, 1},      // both pairs combined: bit 6
        {"ULTRASND=220,5,6,11,12", 0x23, 0x35, 11, 5},   // separate codes in bits 0-2 and 3-5
        {"ULTRASND=220,3,0,15,0", 0x02, 0x07, 15, 3},    // 0 and 0 is no pair
        {"ULTRASND=220,2,2,9,9", 0x40, 0x40, -1, -1},    // no latch code for DMA 2 or IRQ 9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ultrasnd);
        buildMachine(c.ultrasnd);
        ASSERT_TRUE(audio::detectCard());
        audio::cardState.ports = {0x220, 0x226, 0x22B, 0x22F, 0x320, 0x322, 0x323, 0x324, 0x325, 0x327};
        recordCardPorts(0x220);
        audio::programLatches();
        Expected e;
        e.out(0x00F, 5), e.out(0x000, 0x0B), e.out(0x00B, 0), e.out(0x00F, 0);
        // Both latches are written through offset 0x00B. Bit 6 of the value written to offset
        // 0x000 just before chooses between them: 0x0B leads to the DMA latch, 0x4B to the IRQ
        // latch. That is why a select precedes each of these writes.
        e.out(0x000, 0x0B), e.out(0x00B, static_cast<uint8_t>(c.dma | 0x80));
        e.out(0x000, 0x4B), e.out(0x00B, c.irq);
        e.out(0x000, 0x0B), e.out(0x00B, c.dma);
        e.out(0x000, 0x4B), e.out(0x00B, c.irq);
        e.out(0x102, 0), e.out(0x000, 0x09), e.out(0x102, 0), e.delay(10), e.out(0x000, 0x09), e.delay(1);
        expectTraffic(e.log);
        EXPECT_EQ(machine::gf1::irqLine(), c.line);
        EXPECT_EQ(machine::gf1::dmaChannel(), c.channel);
    }
    // Numbers without a code and numbers far beyond the sixteen IRQ lines or eight DMA channels
    // must give 0.
    EXPECT_EQ(audio::irqLatchCode(9), 0);
    EXPECT_EQ(audio::irqLatchCode(200), 0);
    EXPECT_EQ(audio::dmaLatchCode(8), 0);
}

TEST(CardHandler, InstalledAndRemovedWithVectorsAndMask) {
    buildMachine("ULTRASND=220,1,1,11,11");
    ASSERT_TRUE(audio::detectCard());
    machine::pic::state.slave.inService = 0x08;  // a stale in-service bit on line 11
    audio::initCard();
    EXPECT_EQ(machine::pic::state.handlers[11], &audio::serviceInterrupt);
    EXPECT_NE(machine::pic::state.realModeVectors[11], machine::pic::biosVector);
    EXPECT_FALSE(machine::pic::state.slave.mask & 0x08);
    EXPECT_FALSE(machine::pic::state.master.mask & 0x04) << "the cascade line opens with it";
    EXPECT_EQ(machine::pic::state.slave.inService, 0) << "specific end of interrupt 63h to the slave";
    EXPECT_TRUE(audio::cardState.initialised);

    audio::shutdownCard();
    EXPECT_EQ(machine::pic::state.handlers[11], nullptr);
    EXPECT_EQ(machine::pic::state.realModeVectors[11], machine::pic::biosVector);
    EXPECT_TRUE(machine::pic::state.slave.mask & 0x08);
    EXPECT_FALSE(audio::cardState.initialised);
    // Reset again, silent, line out off.
    EXPECT_EQ(machine::gf1::state.mixControl, 0x0B);
    EXPECT_EQ(machine::gf1::state.reset, 7);
}

TEST(CardDma, ProgramsTheChannelForAnEightAndASixteenBitChannel) {
    buildMachine();
    const uint32_t physical = 0x12800;
    void* buffer = platform::physicalPointer(physical);
    // These recorders have no device behind them, so the DMA controllers and page registers see
    // nothing and no transfer is set up; only the writes are checked.
    machine::bus::map(0x00, 0x0F, &openRecorder);
    machine::bus::map(0x81, 0x8F, &openRecorder);
    machine::bus::map(0xC0, 0xDF, &openRecorder);
    auto w = [](uint16_t port, uint8_t v) { return Access{'w', 8, port, v}; };

    // Physical 0x12800 splits into page 1 and offset 0x2800, sent low byte first. Mode 0x59 is
    // 0x58 with the channel number in its low bits. The mask write of 5 closes the channel during
    // programming and the last write of 1 opens it again. Channel 5 counts in words: 0x12800 / 2 =
    // 0x9400 and 2048 / 2 - 1 = 0x3FF.
    audio::programDmaChannel(buffer, 2048, 0x58, 1);
    EXPECT_EQ(writes(), (std::vector<Access>{w(0x0A, 5), w(0x0B, 0x59), w(0x0C, 0), w(0x02, 0x00), w(0x02, 0x28),
                                             w(0x83, 0x01), w(0x0C, 0), w(0x03, 0xFF), w(0x03, 0x07), w(0x0A, 1)}))
        << "count 2,047, address 2800h, page 1";
    accessLog.clear();
    audio::programDmaChannel(buffer, 2048, 0x58, 5);
    EXPECT_EQ(writes(), (std::vector<Access>{w(0xD4, 5), w(0xD6, 0x59), w(0xD8, 0), w(0xC4, 0x00), w(0xC4, 0x94),
                                             w(0x8B, 0x01), w(0xD8, 0), w(0xC6, 0xFF), w(0xC6, 0x03), w(0xD4, 1)}))
        << "count 1,023 words, word address 9400h";
    accessLog.clear();
    audio::programDmaChannel(buffer, 2048, 0x58, 200);
    EXPECT_TRUE(accessLog.empty()) << "no such channel";
}

namespace {
bool busyWhenStarted = false;
void noteBusy(void*, uint16_t port, uint8_t v) {
    // Bit 0 of register 41h starts the upload. The flag is sampled before the write is passed on,
    // because the card may finish the upload during that write and the handler would then clear
    // busy.
    if (port == 0x325 && machine::gf1::state.registerSelect == 0x41 && (v & 1))
        busyWhenStarted = audio::playbackState.dmaBusy.load() == 1;
    machine::gf1::portDevice().out8(nullptr, port, v);
}
}  // namespace

TEST(CardDma, StartsTheUploadBusyAndConvertsSixteenBitAddresses) {
    // The start register holds the address divided by 16. 2048 gives 0x80 on an 8-bit channel; on
    // a 16-bit one it is halved first, giving 0x40. For 0xC1000 only the low 18 bits are halved:
    // 0x1000 becomes 0x800, 0xC0000 is put back, and 0xC0800 / 16 = 0xC080. Control gains bit 2 on
    // a 16-bit channel.
    const struct {
        const char* ultrasnd;
        uint32_t cardAddress;
        uint16_t start;
        uint8_t control;
    } cases[] = {
        {"ULTRASND=220,1,1,5,5", 2048, 0x80, 0xE1},
        {"ULTRASND=220,5,5,5,5", 2048, 0x40, 0xE5},
        {"ULTRASND=220,5,5,5,5", 0xC1000, 0xC080, 0xE5},  // bits 18 and 19 stay where they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ultrasnd);
        buildMachine(c.ultrasnd);
        ASSERT_TRUE(audio::detectCard());
        audio::initCard();
        const machine::bus::PortDevice spy{machine::gf1::portDevice().in8, noteBusy, machine::gf1::portDevice().in16,
                                        machine::gf1::portDevice().out16, nullptr};
        // Only the data port is replaced. Register selects on 0x323 still go straight to the card,
        // which keeps registerSelect valid for the spy.
        machine::bus::map(0x325, 0x325, &spy);
        busyWhenStarted = false;
        audio::startCardDma(c.cardAddress, 0xE0);
        EXPECT_TRUE(busyWhenStarted) << "busy is set before the upload can finish";
        EXPECT_EQ(machine::gf1::state.dmaStart, c.start);
        EXPECT_EQ(machine::gf1::state.dmaControl & 0xFE, c.control & 0xFE);
    }
}

namespace {

// A card that answers from scripts: status reads, 41h reads and 8Fh reads.
struct ScriptedCard {
    std::deque<uint8_t> status, dma, source;
};
ScriptedCard script;

uint8_t scriptedIn(void*, uint16_t port) {
    auto pop = [](std::deque<uint8_t>& q) {
        // An exhausted script reads 0. As a status that ends the handler's loop, but on 8Fh a 0
        // would mean voice 0 is pending, since bits 6 and 7 are clear when an interrupt waits.
        // Scripts that reach 8Fh therefore end in 0xC0.
        uint8_t v = q.empty() ? 0 : q.front();
        if (!q.empty()) q.pop_front();
        return v;
    };
    uint8_t v = 0;
    if (port == 0x226) v = pop(script.status);
    // Registers share one data port, so the selected register decides which script answers. Writes
    // still reach the card through recOut8, which keeps registerSelect up to date.
    if (port == 0x325 && machine::gf1::state.registerSelect == 0x41) v = pop(script.dma);
    if (port == 0x325 && machine::gf1::state.registerSelect == 0x8F) v = pop(script.source);
    accessLog.push_back({'r', 8, port, v});
    return v;
}

// The handler's work as a string: S status read, D 41h read, V 8Fh read, E voice end set (a half
// switched), U upload started.
std::string handlerEvents() {
    std::string s;
    uint8_t selected = 0;
    for (const Access& a : accessLog) {
        // The log holds ports, not registers, so the last value written to the select port is
        // carried along to tell which register a later data access means.
        if (a.kind == 'w' && a.port == 0x323) selected = static_cast<uint8_t>(a.value);
        if (a.kind == 'r' && a.port == 0x226) s += 'S';
        if (a.kind == 'r' && a.port == 0x325 && selected == 0x41) s += 'D';
        if (a.kind == 'r' && a.port == 0x325 && selected == 0x8F) s += 'V';
        if (a.kind == 'w' && a.bits == 16 && selected == 0x04) s += 'E';
        if (a.kind == 'w' && a.port == 0x325 && selected == 0x41) s += 'U';
    }
    return s;
}

}  // namespace

TEST(CardHandler, ServesTheUploadFirstThenVoicesUntilTheStatusReadsZero) {
    // First row: status 0xA0 reports upload and voice. 41h is read until bit 6 is clear (DDD),
    // then 8Fh gives voice 0, which sets its end and starts an upload (VEU). The repeated voice 0,
    // voice 3 and the closing 0xC0 add three plain V, and status 0 ends the run. Busy is 1
    // afterwards because a new upload was started.
    const struct {
        const char* ultrasnd;
        std::deque<uint8_t> status, dma, source;
        const char* events;
        bool slaveAcknowledged;
        uint8_t busyAfter;
    } cases[] = {
        // Both pending: upload first; voice 0 reported twice is served once; voice 3 only acknowledged.
        {"ULTRASND=220,1,1,11,11", {0xA0, 0x00}, {0x40, 0x40, 0x00}, {0x40, 0x40, 0x43, 0xC0}, "SDDDVEUVVVS", true, 1},
        // The status is read again until it reads 0: a voice interrupt that comes during the upload's turn.
        {"ULTRASND=220,1,1,5,5", {0x80, 0x20, 0x00}, {0x40, 0x00}, {0x40, 0xC0}, "SDDSVEUVS", false, 1},
        // Terminal count alone clears busy only on a read with bit 6 set.
        {"ULTRASND=220,1,1,5,5", {0x80, 0x00}, {0x00}, {}, "SDS", false, 1},
        {"ULTRASND=220,1,1,5,5", {0x80, 0x00}, {0x40, 0x00}, {}, "SDDS", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events);
        buildMachine(c.ultrasnd);
        ASSERT_TRUE(audio::detectCard());
        audio::initCard();
        audio::allocateDmaBuffer();
        const machine::bus::PortDevice scripted{scriptedIn, recOut8, recIn16, recOut16,
                                             const_cast<machine::bus::PortDevice*>(&machine::gf1::portDevice())};
        // The scripts go in after initCard and allocateDmaBuffer, so set-up runs against the card
        // itself and uses up no scripted values.
        machine::bus::map(0x220, 0x22F, &scripted);
        machine::bus::map(0x320, 0x327, &scripted);
        machine::bus::map(0x20, 0x20, &openRecorder);
        machine::bus::map(0xA0, 0xA0, &openRecorder);
        script = {c.status, c.dma, c.source};
        // Busy is set as if an upload were under way, so the last two rows can tell whether the
        // handler cleared it.
        audio::playbackState.dmaBusy.store(1);
        accessLog.clear();
        machine::cpu::runInterrupt(audio::serviceInterrupt);

        EXPECT_EQ(handlerEvents(), c.events);
        // The controllers are acknowledged before anything else.
        ASSERT_GE(accessLog.size(), 2u);
        EXPECT_EQ(accessLog[0], (Access{'w', 8, 0x20, 0x20}));
        EXPECT_EQ(accessLog[1] == (Access{'w', 8, 0xA0, 0x20}), c.slaveAcknowledged);
        EXPECT_EQ(audio::playbackState.dmaBusy.load(), c.busyAfter);
        EXPECT_EQ(audio::playbackState.inHandler, 0);
    }
}

TEST(CardHandler, ANestedRunDoesNothing) {
    buildMachine();
    ASSERT_TRUE(audio::detectCard());
    audio::initCard();
    recordCardPorts(0x220);
    // Setting the flag by hand stands for an interrupt that arrives while the handler is already
    // running. Only card ports are recorded, so the empty log says nothing about the interrupt
    // controllers.
    audio::playbackState.inHandler = 1;
    machine::cpu::runInterrupt(audio::serviceInterrupt);
    EXPECT_TRUE(accessLog.empty());
}

TEST(Stream, HalfCycle) {
    buildMachine();
    ASSERT_TRUE(startStream());
    const machine::gf1::Voice& v = machine::gf1::state.voices[0];
    auto row = [&](uint32_t end, uint8_t control, uint8_t ramp) {
        EXPECT_EQ(v.end, end);
        // Bit 7 is masked off because the card sets it itself while a voice interrupt is pending.
        // Control 0x2C differs from 0x24 by the loop bit 0x08: row 0 runs on past its end at
        // 0x400, row 1 loops at 0x7FF.
        EXPECT_EQ(v.control & 0x7F, control);
        EXPECT_EQ(v.rampControl & 0xFE, ramp) << "bit 0 is the card's ramp-done bit";
    };
    // Primed: both halves uploaded, row 0 set, the voice runs from 0.
    EXPECT_EQ(machine::gf1::state.uploads, 2u);
    EXPECT_EQ(audio::playbackState.filledHalf, 1u);
    row(0x400, 0x24, 0x04);
    EXPECT_EQ(v.position, 0u);

    // Half 0 plays through; with the first sample of half 1 the voice passes its end and interrupts.
    play(1024, 1);
    EXPECT_EQ(machine::gf1::state.uploads, 2u);
    play(1, 1);
    EXPECT_EQ(machine::gf1::state.uploads, 3u);
    EXPECT_EQ(audio::playbackState.filledHalf, 0u);
    row(0x7FF, 0x2C, 0x00);

    // Loop end 2,047: the voice plays it, interrupts and wraps to 0.
    play(1022, 1);
    EXPECT_EQ(machine::gf1::state.uploads, 3u);
    play(1, 1);
    EXPECT_EQ(machine::gf1::state.uploads, 4u);
    EXPECT_EQ(audio::playbackState.filledHalf, 1u);
    row(0x400, 0x24, 0x04);
    EXPECT_EQ(v.position >> 10, 0u);
    play(1025, 1);
    EXPECT_EQ(machine::gf1::state.uploads, 5u);
}

TEST(Stream, StopLeavesTheLastSoundAndRendersNothingMore) {
    buildMachine();
    ASSERT_TRUE(startStream());
    // 5,000 samples are more than two rounds of the 2,048-sample buffer, so the stream is well
    // past its primed halves when it is stopped.
    play(5000);
    const uint32_t uploads = machine::gf1::state.uploads;
    std::vector<uint8_t> before(machine::gf1::dram(), machine::gf1::dram() + 4096);
    audio::stopPlayback();
    EXPECT_EQ(machine::gf1::state.running, 0u);
    std::vector<int16_t> after = play(5000);
    // An unchanged count shows that no voice interrupt asked for another half, and the unchanged
    // 4,096 bytes show that the buffer was neither refilled nor cleared.
    EXPECT_EQ(machine::gf1::state.uploads, uploads);
    EXPECT_EQ(std::vector<uint8_t>(machine::gf1::dram(), machine::gf1::dram() + 4096), before);
    for (int16_t s : after) ASSERT_EQ(s, 0);
}

namespace {
std::vector<bool> flagAtWrite;
void noteFlag(void*, uint16_t port, uint8_t v) {
    // The interrupt flag is sampled at the moment of the write. The handler selects voices and
    // registers through the same ports, so an interrupt between a select and its value would send
    // the value to the wrong place.
    flagAtWrite.push_back(machine::cpu::foregroundInterruptsEnabled());
    machine::gf1::portDevice().out8(nullptr, port, v);
}
}  // namespace

TEST(Stream, StopSelectsAndWritesWithInterruptsOff) {
    buildMachine();
    ASSERT_TRUE(startStream());
    const machine::bus::PortDevice spy{machine::gf1::portDevice().in8, noteFlag, machine::gf1::portDevice().in16,
                                    machine::gf1::portDevice().out16, nullptr};
    machine::bus::map(0x322, 0x325, &spy);
    flagAtWrite.clear();
    audio::stopPlayback();
    EXPECT_EQ(flagAtWrite, (std::vector<bool>{false, false, false})) << "voice select, register select, value";
    EXPECT_TRUE(machine::cpu::foregroundInterruptsEnabled()) << "and on again after";
}
