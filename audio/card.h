// The sound card driver's lower half: finds the card from ULTRASND and by probing, resets it,
// connects it to its interrupt line and DMA channels, installs the stream's interrupt handler, owns
// the DMA buffer and starts uploads into card memory.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace audio {

struct CardConfig {
    uint16_t basePort = 0;
    uint8_t playDma = 0;
    uint8_t recordDma = 0;
    uint8_t cardIrq = 0;
    uint8_t midiIrq = 0;
    uint8_t activeVoices = 14;
};

struct CardPorts {
    uint16_t mixControl = 0;
    uint16_t irqStatus = 0;
    uint16_t irqDmaControl = 0;
    uint16_t registerControl = 0;
    uint16_t midiControl = 0;
    uint16_t voiceSelect = 0;
    uint16_t registerSelect = 0;
    uint16_t dataLow = 0;
    uint16_t dataHigh = 0;
    uint16_t dramData = 0;
};

struct CardState {
    CardConfig config;
    CardPorts ports;
    uint32_t fields[5] = {};  // the ULTRASND value: port (hex), two DMA channels, two IRQ lines
    platform::InterruptHandler previousHandler = nullptr;
    uint32_t previousRealModeVector = 0;
    uint8_t stubArea[21] = {};
    uint8_t* dmaBuffer = nullptr;       // 4,096 bytes of conventional memory
    uint8_t* hostHalf[2] = {nullptr, nullptr};
    bool initialised = false;           // initCard has run and shutdownCard has not
};

extern CardState cardState;

// GF1 registers.
namespace reg {
constexpr uint8_t voiceControl = 0x00, frequency = 0x01, startHigh = 0x02, startLow = 0x03, endHigh = 0x04,
                  endLow = 0x05, rampRate = 0x06, rampStart = 0x07, rampEnd = 0x08, volume = 0x09,
                  currentHigh = 0x0A, currentLow = 0x0B, pan = 0x0C, rampControl = 0x0D, activeVoices = 0x0E,
                  dmaControl = 0x41, dmaStart = 0x42, dramLow = 0x43, dramHigh = 0x44, timerControl = 0x45,
                  samplingControl = 0x49, reset = 0x4C, irqSource = 0x8F;
}

// Latch codes of an IRQ line and of a DMA channel; 0 (not connected) for the others.
uint8_t irqLatchCode(uint32_t line);
uint8_t dmaLatchCode(uint32_t channel);

bool readCardEnvironment();
// The same scan over a given block (tests).
bool readCardEnvironment(const char* block);
bool probeCard();
bool detectCard();
void initCard();
void resetCard();
void programLatches();
void installHandler();
void removeHandler();
void shutdownCard();
void allocateDmaBuffer();
void releaseDmaBuffer();
void programDmaChannel(const void* buffer, uint32_t byteCount, uint8_t mode, uint32_t channel);
void startCardDma(uint32_t cardAddress, uint8_t controlBits);
void settleDelay();

// Register access through the ports of initCard.
void writeRegister8(uint8_t number, uint8_t value);
void writeRegister16(uint8_t number, uint16_t value);
uint8_t readRegister8(uint8_t number);
// A sample address into a high/low register pair.
void writeAddress(uint8_t highRegister, uint32_t address);

}  // namespace audio
