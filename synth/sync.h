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
