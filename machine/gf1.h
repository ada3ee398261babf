// The virtual sound card: a GF1 synthesizer chip with 1 MB of DRAM at a jumpered base port. Its
// ports, registers, IRQ/DMA latches, 32 voices with volume ramps, DMA uploads from the 8237 and an
// edge-triggered interrupt line into the 8259 pair.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace machine::gf1 {

constexpr uint32_t dramSize = 1u << 20;
constexpr int hostRate = 44100;

struct Voice {
    uint8_t control = 0x03;       // 00h: bit 0 stopped, 1 stop, 2 16-bit, 3 loop, 5 irq on, 7 pending
    uint16_t frequency = 0x0400;  // 01h: samples per frame x 1024
    uint32_t start = 0;           // 02h/03h, sample address
    uint32_t end = 0;             // 04h/05h, sample address
    uint8_t rampRate = 0;         // 06h
    uint8_t rampStart = 0;        // 07h
    uint8_t rampEnd = 0;          // 08h
    uint16_t volume = 0;          // 09h: bits 15-4 the 12-bit volume
    uint32_t position = 0;        // 0Ah/0Bh, sample address x 1024
    uint8_t pan = 7;              // 0Ch
    uint8_t rampControl = 0x03;   // 0Dh: bit 0 stopped, 1 stop, 2 roll-over, 6 downwards
    uint16_t rampCountdown = 0;   // frames until the next volume step
};

struct Gf1State {
    bool present = false;
    uint16_t base = 0x220;
    uint8_t mixControl = 0x0B;
    uint8_t irqLatch = 0;
    uint8_t dmaLatch = 0;
    uint8_t registerControl = 0;
    uint8_t midiControl = 0;
    uint8_t voiceSelect = 0;
    uint8_t registerSelect = 0;
    uint8_t lowByte = 0;  // an 8-bit write to data low, waiting for the high byte
    uint8_t reset = 0;    // 4Ch: bit 0 run, 1 DAC on, 2 chip interrupts on
    uint8_t activeVoices = 0xCD;
    uint8_t dmaControl = 0;
    uint16_t dmaStart = 0;
    uint32_t dramAddress = 0;
    uint8_t timerControl = 0;
    uint8_t samplingControl = 0;
    bool uploadDone = false;   // reported at the next clock point
    bool tcPending = false;    // 41h read bit 6, IRQ status bit 7
    uint32_t voicePending = 0; // wavetable interrupts, one bit per voice
    bool lineHigh = false;     // the card's line is raised until everything pending is cleared
    uint32_t running = 0;      // voices that play, one bit per voice
    uint32_t rateAccumulator = 0;
    int16_t lastOutput = 0;
    Voice voices[32] = {};
    uint64_t framesPlayed = 0;  // card output frames (tests)
    uint32_t uploads = 0;       // completed uploads (tests)
};

extern Gf1State state;

// The card's memory, little-endian 16-bit samples at byte address (A AND C0000h) | ((A AND 1FFFFh) << 1).
uint8_t* dram();

// Puts the card at base (its ports base+000h..00Fh and base+100h..107h) in its power-up state.
void install(uint16_t base);
// Takes the card off the bus.
void remove();
// No card, DRAM cleared: the load state.
void reset();

// The card's ports as a device, for tests that watch the driver on its way to the card.
const bus::PortDevice& portDevice();

// The line its IRQ latch connects (-1 when none) and the DMA channel its latch connects (-1).
int irqLine();
int dmaChannel();

// The card's output: frames at 44,100 Hz into out, each frame a clock point at which pending
// interrupts are delivered. Takes the interrupt lock.
void play(int16_t* out, int frames);
// The same frame by frame, a clock point before each: the plain form play must equal (tests).
void playEachFrame(int16_t* out, int frames);
// A clock point without time passing: finished uploads are reported, interrupts delivered.
void clockPoint();

}  // namespace machine::gf1
