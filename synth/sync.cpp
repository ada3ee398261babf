#include "synth/sync.h"

namespace synth {

SyncBlockRecord SyncBlock;

void resetSyncBlock() {
    for (auto& c : SyncBlock.partClock) c.store(0.0f);
    SyncBlock.currentPart.store(0.0f);
    SyncBlock.logoBrightness.store(0.0f);
    SyncBlock.endFlag.store(0.0f);
    SyncBlock.finaleFlag.store(0.0f);
    SyncBlock.textEvents.store(0.0f);
    SyncBlock.sparkleEnable.store(1.0f);
}

void addTextEvent() {
    float old = SyncBlock.textEvents.load();
    while (!SyncBlock.textEvents.compare_exchange_weak(old, old + 1.0f)) {
    }
}

void turnTextPage() { SyncBlock.textEvents.store(-1.0f); }

float takeTextEvents() { return SyncBlock.textEvents.exchange(0.0f); }

}  // namespace synth
