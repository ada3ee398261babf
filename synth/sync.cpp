/*
 * Holds the timeline block and passes text events through one atomic value.
 */
#include "synth/sync.h"

namespace synth {

SyncBlockRecord SyncBlock;

void resetSyncBlock() { SyncBlock = {}; }

void addTextEvent() {
    float old = SyncBlock.textEvents.load();
    // Failure reloads old, so a concurrent take is not undone.
    while (!SyncBlock.textEvents.compare_exchange_weak(old, old + 1.0f)) {
    }
}

void turnTextPage() { SyncBlock.textEvents.store(-1.0f); }

float takeTextEvents() { return SyncBlock.textEvents.exchange(0.0f); }

}  // namespace synth
