// The stream: a ring of two 1,024-sample halves in card memory, played without end by voice 0;
// each time the voice crosses into the other half the interrupt renders and uploads the half it left.
#pragma once

#include <atomic>
#include <cfenv>
#include <cstdint>

namespace audio {

struct HalfRow {
    uint32_t hostOffset;
    uint32_t cardAddress;  // byte address of the upload
    uint32_t endAddress;   // in samples
    uint8_t rampControl;
    uint8_t voiceControl;
};

// Half 0 rolls over into half 1 at its end; half 1 loops back to 0. The loop end is the last
// sample of the ring, 2,047.
inline constexpr HalfRow HalfTable[2] = {
    {0, 0, 0x400, 0x04, 0x24},
    {2048, 0x800, 0x7FF, 0x00, 0x2C},
};

constexpr int halfSamples = 1024;

struct PlaybackState {
    uint32_t filledHalf = 0;
    std::atomic<uint8_t> dmaBusy{0};
    uint8_t inHandler = 0;
    uint8_t irqStatus = 0;
    uint32_t seenVoices = 0;
    std::fenv_t fpuSaveArea{};

    // Copies field by field, so that one assignment resets the record (atomics do not copy).
    PlaybackState() = default;
    PlaybackState(const PlaybackState& other) { *this = other; }
    PlaybackState& operator=(const PlaybackState& other) {
        filledHalf = other.filledHalf;
        dmaBusy.store(other.dmaBusy.load());
        inHandler = other.inHandler;
        irqStatus = other.irqStatus;
        seenVoices = other.seenVoices;
        fpuSaveArea = other.fpuSaveArea;
        return *this;
    }
};

extern PlaybackState playbackState;

// How long startPlayback waits for one upload before it takes the card for absent.
constexpr uint32_t uploadTimeoutMs = 1000;

// Primes both halves and starts voice 0. False when an upload was never reported finished within
// the timeout (the card is not connected as ULTRASND says) or there is no DMA buffer.
bool startPlayback();
// Back to the load state (tests).
void resetPlayback();
void stopPlayback();
void serviceInterrupt();
void refillHalf();
void switchHalf();

}  // namespace audio
