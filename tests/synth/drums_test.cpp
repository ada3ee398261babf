// The drum kit and the pattern player that triggers it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "synth/state.h"
#include "synth/synth.h"

namespace {

using namespace synth;

TEST(Drums, TablesBoundedWithSilentLastEntry) {
    resetSynth();
    const struct {
        const float* table;
        float bound;
    } drumsTables[] = {{drumTables.kickTable, 20000}, {drumTables.snareTable, 10000}, {drumTables.hatTable, 10000}};
    for (const auto& d : drumsTables)
        for (int i = 0; i <= drumLength; ++i) ASSERT_EQ(d.table[i], 0.0f);
    precomputeInstruments();
    for (const auto& d : drumsTables) {
        float peak = 0;
        for (int i = 0; i < drumLength; ++i) peak = std::fmax(peak, std::fabs(d.table[i]));
        EXPECT_LE(peak, d.bound);
        EXPECT_GT(peak, d.bound / 4);
        EXPECT_EQ(d.table[drumLength], 0.0f);
    }
}

// Never-triggered drums, and every drum before the tables exist, contribute exactly 0.
TEST(Drums, UntriggeredIsExactlySilent) {
    resetSynth();
    drums.kickPosition = 5;  // triggered, but the tables are not ready yet
    for (int i = 0; i < 100; ++i) {
        advanceDrums();
        ASSERT_EQ(drumMix(), 0.0f);
    }
    resetSynth();
    precomputeInstruments();
    for (int i = 0; i < 100; ++i) {
        advanceDrums();
        ASSERT_EQ(drumMix(), 0.0f);
    }
    // The idle position moves once past 8000 and stops.
    EXPECT_EQ(drums.kickPosition, 8001.0f);
    EXPECT_EQ(drums.snarePosition, 8001.4f);
}

// A hit made at a tick is advanced before it is mixed: entry 0 is never heard.
TEST(Drums, HitIsHeardFromEntryOne) {
    resetSynth();
    precomputeInstruments();
    renderSample();                  // tick 0: tempo 130
    pattern.songPosition = 80;       // kick and hi-hat hit on row 0, the snare does not
    pattern.rowPhase = 800;          // the next tick plays the row
    for (int i = 1; i < 735; ++i) renderSample();
    EXPECT_EQ(pattern.row, 0.0f);
    renderSample();
    EXPECT_EQ(pattern.row, 1.0f);
    EXPECT_EQ(drums.kickPosition, 1.0f);
    EXPECT_EQ(drums.hatPosition, 1.0f);
    EXPECT_EQ(drums.snarePosition, 8001.4f);
    EXPECT_EQ(drumMix(), drumTables.kickTable[1] + drumTables.hatTable[1]);

    drums.snarePosition = 0;  // 1.4 reads entry 1 too
    advanceDrums();
    EXPECT_EQ(drums.snarePosition, 1.4f);
    EXPECT_EQ(drumMix(), (drumTables.kickTable[2] + drumTables.snareTable[1]) + drumTables.hatTable[2]);
}

// The snare advances in float steps of 1.4: 7,999.21, then 8,000.61, where it stops in silence.
TEST(Drums, SnarePlaysOutAndStops) {
    resetSynth();
    precomputeInstruments();
    drums.snarePosition = 0;
    for (int i = 0; i < 5714; ++i) advanceDrums();
    EXPECT_FLOAT_EQ(drums.snarePosition, 7999.21f);
    EXPECT_EQ(drumMix(), drumTables.snareTable[7999]);
    advanceDrums();
    EXPECT_FLOAT_EQ(drums.snarePosition, 8000.61f);
    EXPECT_EQ(drumMix(), 0.0f);
    for (int i = 0; i < 10; ++i) advanceDrums();
    EXPECT_FLOAT_EQ(drums.snarePosition, 8000.61f);
}

TEST(PatternPlayer, FirstRowComesWhenThePhaseExceeds900) {
    const struct {
        float tempo;
        int firstRowTick;  // 1-based call of advanceRowClock; 0 = never
        int rowsIn900;
    } cases[] = {{130, 7, 130}, {160, 6, 160}, {900, 2, 899}, {901, 1, 900}, {0, 0, 0}};
    for (const auto& c : cases) {
        pattern = {};
        bass = {};
        pattern.tempo = c.tempo;
        int first = 0, rows = 0;
        for (int tick = 1; tick <= 900; ++tick) {
            bass.bassNoteOn = 0;
            advanceRowClock();
            if (bass.bassNoteOn > 0) {
                ++rows;
                if (!first) first = tick;
            }
        }
        EXPECT_EQ(first, c.firstRowTick) << c.tempo;
        EXPECT_NEAR(rows, c.rowsIn900, 1) << c.tempo;
        if (c.tempo == 0) {
            EXPECT_EQ(pattern.rowPhase, 0.0f);
            EXPECT_EQ(pattern.row, 0.0f);
        }
    }
}

// Which drums a bar hits, row by row (x = hit), as the variant and trigger tables combine.
TEST(PatternPlayer, BarsHitTheirVariants) {
    const struct {
        float bar;
        const char* kick;
        const char* snare;
        const char* hat;
    } cases[] = {
        {0, "................", "................", "..x...x...x...x."},
        {4, "................", "................", "..xx..xx..xx..xx"},
        {12, "x.......x..x....", "....x.......x...", "..xx..xx..xx..xx"},
        {40, "x.......x..x....", "....x.......x..x", "x..xx.xx.x.xx.xx"},
        {80, "x..x..x...x..x..", "....x.......x..x", "x.xx.x..x.xx.x.."},
    };
    for (const auto& c : cases) {
        pattern = {};
        pattern.tempo = 901;
        pattern.songPosition = c.bar;
        std::string kick, snare, hat;
        for (int row = 0; row < 16; ++row) {
            drums = {};
            advanceRowClock();
            kick += drums.kickPosition == 0 ? 'x' : '.';
            snare += drums.snarePosition == 0 ? 'x' : '.';
            hat += drums.hatPosition == 0 ? 'x' : '.';
        }
        EXPECT_EQ(kick, c.kick) << c.bar;
        EXPECT_EQ(snare, c.snare) << c.bar;
        EXPECT_EQ(hat, c.hat) << c.bar;
        EXPECT_EQ(pattern.songPosition, c.bar + 1);
    }
}

// Bar 64 is never played: the bar counter jumps to 32 with the row that ends bar 63.
TEST(PatternPlayer, SongLoopsFrom64To32) {
    const struct {
        float bar, next;
    } cases[] = {{62, 63}, {63, 32}, {64, 32}, {65, 66}, {95, 96}};
    for (const auto& c : cases) {
        pattern = {};
        pattern.tempo = 901;
        pattern.songPosition = c.bar;
        pattern.row = 15;
        advanceRowClock();
        EXPECT_EQ(pattern.row, 0.0f);
        EXPECT_EQ(pattern.songPosition, c.next) << c.bar;
    }
}

// The bass gets its note, its full-level mark and a note-on at every row, pitch 0 included; key-
// shifted bars are two semitones lower.
TEST(PatternPlayer, BassNotesAndKeyShift) {
    const float notes[16] = {1, 2, 1, 2, 1, 1, 1.0594600f, 2.1189301f, 3, 3, 4, 0, 1, 0, 2, 0};
    for (float bar : {19.0f, 20.0f, 23.0f, 24.0f, 37.0f, 52.0f, 56.0f}) {
        const bool shifted = (bar >= 20 && bar <= 23) || (bar >= 36 && bar <= 39) || (bar >= 52 && bar <= 55);
        pattern = {};
        pattern.tempo = 901;
        pattern.songPosition = bar;
        for (int row = 0; row < 16; ++row) {
            bass = {};
            advanceRowClock();
            EXPECT_EQ(bass.bassNoteOn, 1.0f);
            EXPECT_EQ(bass.bassFullRow, row == 0 || row == 2 ? 1.0f : 0.0f);
            EXPECT_EQ(bass.bassPitch, shifted ? static_cast<float>(notes[row] * 0.8908990) : notes[row])
                << "bar " << bar << " row " << row;
        }
    }
}

}  // namespace
