#include <gtest/gtest.h>

#include "synth/sync.h"

// A beat after an unconsumed page turn cancels it: the count is a plain sum.
TEST(SyncBlock, TextEventsExchange) {
    synth::resetSyncBlock();
    synth::addTextEvent();
    synth::addTextEvent();
    EXPECT_EQ(synth::takeTextEvents(), 2.0f);
    EXPECT_EQ(synth::takeTextEvents(), 0.0f);
    synth::turnTextPage();
    synth::addTextEvent();
    EXPECT_EQ(synth::takeTextEvents(), 0.0f);
}
