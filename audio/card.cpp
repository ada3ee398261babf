/*
 * Works out a full port set from the card's base port and reaches the GF1 registers through it by
 * selecting a register, then moving its data. detectCard takes the DMA and IRQ settings from the
 * environment and the base port from the probe; initCard then derives the ports, resets the card,
 * sets the latches and hooks the interrupt, in that order. An upload takes two calls,
 * programDmaChannel for the PC's side and then startCardDma for the card's. Settings, ports and
 * saved vectors are kept in cardState.
 */
#include "audio/card.h"

#include <cstring>

#include "audio/playback.h"

namespace audio {

CardState cardState;

namespace {

constexpr uint8_t irqCodes[16] = {0, 0, 1, 3, 0, 2, 0, 4, 0, 0, 0, 5, 6, 0, 0, 7};
constexpr uint8_t dmaCodes[8] = {0, 1, 0, 2, 0, 3, 4, 5};

// The 8237 ports of one channel. Channels 4 to 7 count in 16-bit words, so their shift of 1 turns
// byte addresses and counts into words.
struct DmaPorts {
    uint16_t mask, mode, flipFlop, address, count, page;
    uint8_t shift;
};
constexpr DmaPorts dmaPorts[8] = {
    {0x0A, 0x0B, 0x0C, 0x00, 0x01, 0x87, 0}, {0x0A, 0x0B, 0x0C, 0x02, 0x03, 0x83, 0},
    {0x0A, 0x0B, 0x0C, 0x04, 0x05, 0x81, 0}, {0x0A, 0x0B, 0x0C, 0x06, 0x07, 0x82, 0},
    {0xD4, 0xD6, 0xD8, 0xC0, 0xC2, 0x8F, 1}, {0xD4, 0xD6, 0xD8, 0xC4, 0xC6, 0x8B, 1},
    {0xD4, 0xD6, 0xD8, 0xC8, 0xCA, 0x89, 1}, {0xD4, 0xD6, 0xD8, 0xCC, 0xCE, 0x8A, 1},
};

constexpr uint16_t probeBases[9] = {0x200, 0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270, 0x280};

CardPorts portsAt(uint16_t base) {
    CardPorts p;
    p.mixControl = base;
    p.irqStatus = static_cast<uint16_t>(base + 0x006);
    p.irqDmaControl = static_cast<uint16_t>(base + 0x00B);
    p.registerControl = static_cast<uint16_t>(base + 0x00F);
    p.midiControl = static_cast<uint16_t>(base + 0x100);
    p.voiceSelect = static_cast<uint16_t>(base + 0x102);
    p.registerSelect = static_cast<uint16_t>(base + 0x103);
    p.dataLow = static_cast<uint16_t>(base + 0x104);
    p.dataHigh = static_cast<uint16_t>(base + 0x105);
    p.dramData = static_cast<uint16_t>(base + 0x107);
    return p;
}

void out8(uint16_t port, uint8_t value) { platform::outPort8(port, value); }

// The values read are dropped; only the time the bus reads take matters.
void settle(const CardPorts& p, int times) {
    for (int i = 0; i < times * 7; ++i) platform::inPort8(p.dramData);
}

// The card has one register select, so nothing may select another register between these two
// writes; serviceInterrupt does select registers.
void write8(const CardPorts& p, uint8_t number, uint8_t value) {
    out8(p.registerSelect, number);
    out8(p.dataHigh, value);
}

void write16(const CardPorts& p, uint8_t number, uint16_t value) {
    out8(p.registerSelect, number);
    platform::outPort16(p.dataLow, value);
}

uint8_t read8(const CardPorts& p, uint8_t number) {
    out8(p.registerSelect, number);
    return platform::inPort8(p.dataHigh);
}

// The values do not matter: the reads themselves drop the card's pending DMA, sampling and voice
// requests.
void acknowledgeAll(const CardPorts& p) {
    platform::inPort8(p.irqStatus);
    read8(p, reg::dmaControl);
    read8(p, reg::samplingControl);
    read8(p, reg::irqSource);
}

// Two latch codes in one control byte: one code with bit 6 when both name the same line.
uint8_t latchByte(uint8_t first, uint8_t second, uint8_t firstCode, uint8_t secondCode) {
    if (first == second && first != 0) return static_cast<uint8_t>(firstCode | 0x40);
    return static_cast<uint8_t>((firstCode & 7) | (secondCode & 7) << 3);
}

uint8_t picCommandPort(uint32_t line) { return line >= 8 ? 0xA0 : 0x20; }

}  // namespace

uint8_t irqLatchCode(uint32_t line) { return line < 16 ? irqCodes[line] : 0; }
uint8_t dmaLatchCode(uint32_t channel) { return channel < 8 ? dmaCodes[channel] : 0; }

void writeRegister8(uint8_t number, uint8_t value) { write8(cardState.ports, number, value); }
void writeRegister16(uint8_t number, uint16_t value) { write16(cardState.ports, number, value); }
uint8_t readRegister8(uint8_t number) { return read8(cardState.ports, number); }

// The upper 13 of 20 address bits go into the first register, the lower 7 to the top of the next:
// 0x7FF becomes 0x000F and 0xFE00.
void writeAddress(uint8_t highRegister, uint32_t address) {
    writeRegister16(highRegister, static_cast<uint16_t>((address >> 7) & 0x1FFF));
    writeRegister16(static_cast<uint8_t>(highRegister + 1), static_cast<uint16_t>((address & 0x7F) << 9));
}

void settleDelay() { settle(cardState.ports, 1); }

bool readCardEnvironment() { return readCardEnvironment(platform::environmentBlock()); }

// The block is a run of zero-terminated strings closed by an extra zero. ULTRASND=220,1,1,11,5
// gives 0x220, 1, 1, 11 and 5. cardState.fields changes only when all five parse.
bool readCardEnvironment(const char* block) {
    static constexpr char name[] = "ULTRASND=";
    const char* value = nullptr;
    for (const char* at = block;; ++at) {
        if (at[0] == 0 && at[1] == 0) return false;
        // A match counts wherever it starts, also inside another variable's text.
        int n = 0;
        while (n < 9 && at[n] == name[n]) ++n;  // stops at the block's zeros: the name has none
        if (n == 9) {
            value = at + 9;
            break;
        }
    }
    uint32_t fields[5] = {};
    int field = 0;
    for (const char* c = value;; ++c) {
        uint32_t radix = field == 0 ? 16 : 10;
        if (*c >= '0' && *c <= '9') {
            fields[field] = fields[field] * radix + static_cast<uint32_t>(*c - '0');
        } else if (*c == ',' || *c == 0) {
            // The fifth field's end finishes the scan, whatever follows a comma there; a zero
            // before that means too few fields. An empty field counts as 0.
            if (++field == 5) break;
            if (*c == 0) return false;
        } else {
            return false;
        }
    }
    std::memcpy(cardState.fields, fields, sizeof fields);
    return true;
}

// Takes the first base where card memory gives back a test byte. cardState.ports is not set yet,
// so each candidate gets its own port set and only the base is kept.
bool probeCard() {
    for (uint16_t base : probeBases) {
        CardPorts p = portsAt(base);
        write8(p, reg::reset, 0);
        settle(p, 2);
        write8(p, reg::reset, 1);
        settle(p, 2);
        write16(p, reg::dramLow, 0);
        write8(p, reg::dramHigh, 0);
        out8(p.dramData, 0xAA);
        settle(p, 6);
        if (platform::inPort8(p.dramData) == 0xAA) {
            cardState.config.basePort = base;
            return true;
        }
    }
    return false;
}

// The scan comes first, so without a complete ULTRASND no port is touched. The base used later is
// the probe's, not fields[0].
bool detectCard() {
    if (!readCardEnvironment()) return false;
    if (!probeCard()) return false;
    CardConfig& c = cardState.config;
    c.playDma = static_cast<uint8_t>(cardState.fields[1]);
    c.recordDma = static_cast<uint8_t>(cardState.fields[2]);
    c.cardIrq = static_cast<uint8_t>(cardState.fields[3]);
    c.midiIrq = static_cast<uint8_t>(cardState.fields[4]);
    return true;
}

void initCard() {
    cardState.ports = portsAt(cardState.config.basePort);
    resetCard();
    programLatches();
    installHandler();
    cardState.initialised = true;
}

void resetCard() {
    const CardPorts& p = cardState.ports;
    bool was = platform::saveAndDisableInterrupts();
    out8(p.mixControl, 0x0B);
    settle(p, 2);
    write8(p, reg::reset, 0);
    settle(p, 10);
    write8(p, reg::reset, 1);
    settle(p, 10);
    out8(p.midiControl, 3);
    settle(p, 10);
    out8(p.midiControl, 0);
    settle(p, 10);
    write8(p, reg::dmaControl, 0);
    write8(p, reg::timerControl, 0);
    write8(p, reg::samplingControl, 0);
    // The count goes in less one with the top two bits set: 14 voices give 13 | 0xC0 = 0xCD.
    write8(p, reg::activeVoices, static_cast<uint8_t>((cardState.config.activeVoices - 1) | 0xC0));
    acknowledgeAll(p);
    // All 32 voices are cleared whatever activeVoices says; counting down leaves voice 0 selected.
    for (int v = 31; v >= 0; --v) {
        out8(p.voiceSelect, static_cast<uint8_t>(v));
        write8(p, reg::voiceControl, 3);
        settle(p, 2);
        write8(p, reg::rampControl, 3);
        settle(p, 2);
        write16(p, reg::frequency, 0x0400);
        write16(p, reg::startHigh, 0);
        write16(p, reg::startLow, 0);
        write16(p, reg::endHigh, 0);
        write16(p, reg::endLow, 0);
        write8(p, reg::rampRate, 1);
        write8(p, reg::rampStart, 0x10);
        write8(p, reg::rampEnd, 0xE0);
        write16(p, reg::volume, 0);
        write16(p, reg::currentHigh, 0);
        write16(p, reg::currentLow, 0);
        write8(p, reg::pan, 7);
    }
    acknowledgeAll(p);
    write8(p, reg::reset, 7);
    platform::restoreInterrupts(was);
}

void programLatches() {
    const CardPorts& p = cardState.ports;
    const CardConfig& c = cardState.config;
    uint8_t irq = latchByte(c.cardIrq, c.midiIrq, irqLatchCode(c.cardIrq), irqLatchCode(c.midiIrq));
    uint8_t dma = latchByte(c.playDma, c.recordDma, dmaLatchCode(c.playDma), dmaLatchCode(c.recordDma));
    bool was = platform::saveAndDisableInterrupts();
    out8(p.registerControl, 5);
    out8(p.mixControl, 0x0B);
    out8(p.irqDmaControl, 0);
    out8(p.registerControl, 0);
    // Both latches sit behind irqDmaControl, and bit 6 of mixControl picks one: 0x0B leads to the
    // DMA latch, 0x4B to the IRQ latch. Each latch write therefore needs its mixControl write just
    // before it.
    out8(p.mixControl, 0x0B);
    out8(p.irqDmaControl, static_cast<uint8_t>(dma | 0x80));
    out8(p.mixControl, 0x4B);
    out8(p.irqDmaControl, irq);
    out8(p.mixControl, 0x0B);
    out8(p.irqDmaControl, dma);
    out8(p.mixControl, 0x4B);
    out8(p.irqDmaControl, irq);
    out8(p.voiceSelect, 0);
    out8(p.mixControl, 0x09);
    out8(p.voiceSelect, 0);
    settle(p, 10);
    out8(p.mixControl, 0x09);
    settle(p, 1);
    platform::restoreInterrupts(was);
}

// Pair each call with removeHandler: a second call in a row would overwrite the saved handler and
// vector.
void installHandler() {
    const uint32_t line = cardState.config.cardIrq;
    bool was = platform::saveAndDisableInterrupts();
    cardState.previousHandler = platform::getInterruptHandler(static_cast<int>(line));
    platform::setInterruptHandler(static_cast<int>(line), serviceInterrupt);
    cardState.previousRealModeVector = platform::routeRealModeInterrupt(static_cast<int>(line), cardState.stubArea);
    platform::setInterruptMask(static_cast<int>(line), false);
    out8(picCommandPort(line), static_cast<uint8_t>(0x60 + line % 8));
    platform::restoreInterrupts(was);
}

// Undoes installHandler in reverse, masking the line first. cardIrq must still name the hooked
// line.
void removeHandler() {
    const int line = cardState.config.cardIrq;
    bool was = platform::saveAndDisableInterrupts();
    platform::setInterruptMask(line, true);
    platform::restoreRealModeVector(line, cardState.previousRealModeVector);
    platform::setInterruptHandler(line, cardState.previousHandler);
    platform::restoreInterrupts(was);
}

// The handler goes first, so the reset cannot set it off. The DMA buffer stays until
// releaseDmaBuffer.
void shutdownCard() {
    removeHandler();
    resetCard();
    cardState.initialised = false;
}

void allocateDmaBuffer() {
    // Aligned to its size, the buffer never crosses a 64 KB DMA page.
    cardState.dmaBuffer = static_cast<uint8_t*>(platform::allocateConventional(4096, 4096));
    cardState.hostHalf[0] = cardState.dmaBuffer;
    cardState.hostHalf[1] = cardState.dmaBuffer ? cardState.dmaBuffer + 2048 : nullptr;
}

void releaseDmaBuffer() {
    if (cardState.dmaBuffer) platform::releaseConventional(cardState.dmaBuffer);
    cardState.dmaBuffer = nullptr;
    cardState.hostHalf[0] = cardState.hostHalf[1] = nullptr;
}

// For 2,048 bytes at 0x20800, channel 1 gets address 0x0800, page 2 and count 2,047; channel 5
// gets word address 0x0400, page 2 and count 1,023. The count is one less than the units moved, so
// byteCount must cover at least one unit.
void programDmaChannel(const void* buffer, uint32_t byteCount, uint8_t mode, uint32_t channel) {
    if (channel > 7) return;  // no such channel on the PC
    const DmaPorts& d = dmaPorts[channel];
    const uint32_t physical = platform::physicalAddress(buffer);
    const uint16_t address = static_cast<uint16_t>(physical >> d.shift);
    const uint8_t page = static_cast<uint8_t>(physical >> 16);
    const uint16_t count = static_cast<uint16_t>((byteCount >> d.shift) - 1);
    const uint8_t sub = static_cast<uint8_t>(channel % 4);
    // Masked while its registers change, so no transfer runs on a half-written address; the last
    // write unmasks it.
    out8(d.mask, static_cast<uint8_t>(4 + sub));
    out8(d.mode, static_cast<uint8_t>(mode + sub));
    // Makes the next byte written count as the low one of its pair.
    out8(d.flipFlop, 0);
    out8(d.address, static_cast<uint8_t>(address));
    out8(d.address, static_cast<uint8_t>(address >> 8));
    out8(d.page, page);
    out8(d.flipFlop, 0);
    out8(d.count, static_cast<uint8_t>(count));
    out8(d.count, static_cast<uint8_t>(count >> 8));
    out8(d.mask, sub);
}

void startCardDma(uint32_t cardAddress, uint8_t controlBits) {
    const bool wide = cardState.config.playDma >= 4;
    uint32_t address = cardAddress;
    // A 16-bit channel halves the address within its 256 KB bank and keeps bank bits 18 and 19:
    // 0x42000 becomes 0x41000.
    if (wide) address = ((address >> 1) & 0x1FFFFu) | (address & 0xC0000u);
    // Busy before the upload can begin: its end may be reported the moment it starts.
    playbackState.dmaBusy.store(1);
    // The register holds units of 16, so the low four bits are lost: 0x800 goes out as 0x80, or as
    // 0x40 on a 16-bit channel.
    writeRegister16(reg::dmaStart, static_cast<uint16_t>(address >> 4));
    // The mask has cleared bits 0 and 2, so the additions just set them: 0xE0 becomes 0xE1 or
    // 0xE5.
    writeRegister8(reg::dmaControl, static_cast<uint8_t>((controlBits & 0xE2) + 1 + (wide ? 4 : 0)));
}

}  // namespace audio
