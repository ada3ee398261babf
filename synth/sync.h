// The timeline the soundtrack writes and the pictures read.
#pragma once

#include <atomic>

namespace synth {

struct SyncBlockRecord {
    std::atomic<float> partClock[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::atomic<float> currentPart{0.0f};
    std::atomic<float> logoBrightness{0.0f};
    std::atomic<float> endFlag{0.0f};
    std::atomic<float> finaleFlag{0.0f};
    std::atomic<float> textEvents{0.0f};
    std::atomic<float> sparkleEnable{1.0f};

    // Copies field by field, so that one assignment resets the block (atomics do not copy).
    SyncBlockRecord() = default;
    SyncBlockRecord(const SyncBlockRecord& other) { *this = other; }
    SyncBlockRecord& operator=(const SyncBlockRecord& other) {
        for (int i = 0; i < 5; ++i) partClock[i].store(other.partClock[i].load());
        currentPart.store(other.currentPart.load());
        logoBrightness.store(other.logoBrightness.load());
        endFlag.store(other.endFlag.load());
        finaleFlag.store(other.finaleFlag.load());
        textEvents.store(other.textEvents.load());
        sparkleEnable.store(other.sparkleEnable.load());
        return *this;
    }
};

extern SyncBlockRecord SyncBlock;

// Back to the load-time values (tests).
void resetSyncBlock();

// Writer side (the sequencer): a beat adds one, a page turn stores -1.
void addTextEvent();
void turnTextPage();
// Reader side (the text writer): takes the pending value and leaves 0 in one step.
float takeTextEvents();

}  // namespace synth
