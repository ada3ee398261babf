// The whole show's timeline, as the --timeline runner writes it: one line per tick from load state
// to the tick that raises the end flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/timeline.h"
#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace {

struct Row {
    long tick, sample;
    int step;
    float part, clock[5], brightness, endFlag, finaleFlag, textEvents, sparkle, voice;
};

struct Timeline {
    std::string header;
    std::vector<Row> rows;
};

// Runs the writer into a temporary file and reads every line back.
const Timeline& timeline() {
    static const Timeline t = [] {
        Timeline out;
        std::FILE* f = std::tmpfile();
        EXPECT_TRUE(host::writeTimelineTo(f));
        std::rewind(f);
        char line[512];
        if (std::fgets(line, sizeof line, f)) out.header = line;
        while (std::fgets(line, sizeof line, f)) {
            Row r{};
            const int n = std::sscanf(line, "%ld,%ld,%d,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g", &r.tick, &r.sample,
                                      &r.step, &r.part, &r.clock[0], &r.clock[1], &r.clock[2], &r.clock[3],
                                      &r.clock[4], &r.brightness, &r.endFlag, &r.finaleFlag, &r.textEvents,
                                      &r.sparkle, &r.voice);
            EXPECT_EQ(n, 15) << line;
            out.rows.push_back(r);
        }
        std::fclose(f);
        return out;
    }();
    return t;
}

TEST(Timeline, HeaderAndOneLinePerTickToTheEndFlag) {
    const Timeline& t = timeline();
    EXPECT_EQ(t.header,
              "tick,sample,step,currentPart,clock0,clock1,clock2,clock3,clock4,logoBrightness,endFlag,finaleFlag,"
              "textEvents,sparkleEnable,activeVoice\n");
    ASSERT_EQ(t.rows.size(), 15393u);
    for (size_t i = 0; i < t.rows.size(); ++i) {
        ASSERT_EQ(t.rows[i].tick, static_cast<long>(i));
        ASSERT_EQ(t.rows[i].sample, 735L * static_cast<long>(i));
    }
    const Row& last = t.rows.back();
    EXPECT_EQ(last.sample, 11313120);
    EXPECT_EQ(last.endFlag, 1.0f);
    EXPECT_EQ(t.rows[15391].endFlag, 0.0f);
    const float finalClocks[5] = {2582, 7261, 6994, 2224, 601};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(last.clock[k], finalClocks[k]) << "clock " << k;
}

// The tick at which every step first runs; each runs until the next one's start.
TEST(Timeline, EveryStepStartsAtItsTick) {
    const long starts[29] = {0,    1,    421,  622,  823,  1712, 2157, 2602, 3047, 3448,
                             3449, 3600, 4361, 4562, 4958, 5342, 5343, 6544, 7145, 7997,
                             8198, 8399, 10800, 11508, 11709, 12489, 12690, 12891, 15292};
    const Timeline& t = timeline();
    int step = 0;
    for (const Row& r : t.rows) {
        if (step < 28 && r.tick == starts[step + 1]) ++step;
        ASSERT_EQ(r.step, step) << "tick " << r.tick;
    }
    EXPECT_EQ(step, 28);
}

TEST(Timeline, PartAndAdvancingClocksPerTickRange) {
    struct Range {
        long first, last;
        float part;
        float advance[5];  // what each clock gains at every tick of the range
    };
    const Range ranges[] = {
        {0, 0, 0, {0, 0, 0, 0, 0}},
        {1, 821, 1, {0, 1, 0, 0, 0}},
        {822, 822, 3, {0, 1, 0, 0, 0}},
        {823, 1711, 3, {0, 0, 0, 1, 0}},
        {1712, 2156, 0, {2, 0, 0, 1, 0}},
        {2157, 2601, 3, {0, 0, 0, 1, 0}},
        {2602, 3046, 0, {2, 0, 0, 1, 0}},
        {3047, 3447, 0, {2, 0, 0, 0, 0}},
        {3448, 3448, 0, {0, 0, 0, 0, 0}},
        {3449, 5341, 1, {0, 1, 0, 0, 0}},
        {5342, 5342, 1, {0, 0, 0, 0, 0}},
        {5343, 6543, 1, {0, 1, 0, 0, 0}},
        {6544, 7143, 4, {0, 0, 0, 0, 1}},
        {7144, 7144, 1, {0, 0, 0, 0, 1}},
        {7145, 8397, 1, {0, 1, 0, 0, 0}},
        {8398, 8398, 2, {0, 1, 0, 0, 0}},
        {8399, 10799, 2, {0, 0, 1, 0, 0}},
        {10800, 12890, 1, {0, 1, 1, 0, 0}},
        {12891, 15392, 2, {0, 0, 1, 0, 0}},
    };
    const Timeline& t = timeline();
    for (const Range& range : ranges) {
        for (long tick = range.first; tick <= range.last; ++tick) {
            const Row& r = t.rows[tick];
            const float before[5] = {0, 0, 0, 0, 0};
            const float* prev = tick > 0 ? t.rows[tick - 1].clock : before;
            ASSERT_EQ(r.part, range.part) << "tick " << tick;
            for (int k = 0; k < 5; ++k) ASSERT_EQ(r.clock[k] - prev[k], range.advance[k]) << "tick " << tick << " clock " << k;
        }
    }
}

// Flags, cues and the voice the script selects.
TEST(Timeline, FlagsCuesAndVoices) {
    const Timeline& t = timeline();
    for (const Row& r : t.rows) {
        ASSERT_EQ(r.finaleFlag, r.tick >= 15292 ? 1.0f : 0.0f) << "tick " << r.tick;
        ASSERT_EQ(r.endFlag, r.tick >= 15392 ? 1.0f : 0.0f) << "tick " << r.tick;
        ASSERT_EQ(r.sparkle, 1.0f);
        ASSERT_GE(r.brightness, 50.0f);
        ASSERT_LE(r.brightness, 178.0f);
        const float voice = r.tick < 1712   ? 0
                            : r.tick < 2157 ? 1
                            : r.tick < 2602 ? 0
                            : r.tick < 5342 ? 1
                            : r.tick < 8399 ? 2
                                            : 3;
        ASSERT_EQ(r.voice, voice) << "tick " << r.tick;
    }
    // The oscillation starts from its phase of 4.7 rad (plus one step at tick 0).
    EXPECT_NEAR(t.rows[0].brightness, 64.0 * (std::sin(4.73) + 1.0) + 50.0, 1e-3);
}

// Unconsumed, textEvents counts the beats of each text passage and falls to -1 at the page turns;
// the beat of step 14's last tick is overwritten by its page turn.
TEST(Timeline, TextEventsCountBeatsAndTurnPages) {
    struct Passage {
        long first, last;  // beat-counting ticks; beats fall on every 12th of them
    };
    const Passage passages[] = {{1, 420}, {3449, 5341}, {7145, 7996}, {10800, 11507}, {11709, 12488}};
    const long pageTurns[] = {621, 4561, 5341, 8197, 11708, 12689};
    const Timeline& t = timeline();
    float expected = 0.0f;
    for (const Row& r : t.rows) {
        bool turn = false;
        for (long p : pageTurns) turn |= r.tick == p;
        // Step 12 (4361..4561) counts no beats but keeps the phase; the beats of steps 10 to 14
        // run on one phase that pauses there.
        for (const Passage& p : passages) {
            if (r.tick < p.first || r.tick > p.last) continue;
            long n = r.tick - p.first + 1;
            if (p.first == 3449 && r.tick > 4561) n -= 201;
            if (p.first == 3449 && r.tick >= 4361 && r.tick <= 4561) n = 0;
            if (n > 0 && n % 12 == 0) expected += 1.0f;
        }
        if (turn) expected = -1.0f;
        ASSERT_EQ(r.textEvents, expected) << "tick " << r.tick;
    }
    EXPECT_EQ(t.rows[5341].textEvents, -1.0f);
}

// The first two halves of the stream are rendered before the main loop runs: three ticks.
TEST(Timeline, FirstFrameAlreadyShowsPartOne) {
    synth::resetSynth();
    for (int i = 0; i < 2048; ++i) synth::renderSample();
    EXPECT_EQ(synth::SyncBlock.currentPart.load(), 1.0f);
    EXPECT_EQ(synth::SyncBlock.partClock[1].load(), 2.0f);
}

// After the end flag the last step keeps running: clock 2 counts, no rows are played.
TEST(Timeline, LastStepNeverEnds) {
    synth::resetSynth();
    long sample = 0;
    for (; synth::SyncBlock.endFlag.load() < 1.0f; ++sample) {
        if (sample == 2048) synth::precomputeInstruments();
        synth::renderSample();
    }
    EXPECT_EQ(sample - 1, 11313120);
    const float row = synth::pattern.row, bar = synth::pattern.songPosition;
    const float clock2 = synth::SyncBlock.partClock[2].load();
    for (int i = 0; i < 1000 * 735; ++i) synth::renderSample();
    EXPECT_EQ(synth::sequencer.currentStep, 28);
    EXPECT_EQ(synth::SyncBlock.endFlag.load(), 1.0f);
    EXPECT_EQ(synth::SyncBlock.finaleFlag.load(), 1.0f);
    EXPECT_EQ(synth::SyncBlock.partClock[2].load(), clock2 + 1000.0f);
    EXPECT_EQ(synth::pattern.row, row);
    EXPECT_EQ(synth::pattern.songPosition, bar);
}

// The runner's file: written whole under its name, or not at all.
TEST(Timeline, RunnerWritesFileOrFails) {
    const std::string path = ::testing::TempDir() + "timeline_test.csv";
    std::remove(path.c_str());
    ASSERT_EQ(host::writeTimeline(path.c_str()), 0);
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
    std::fclose(f);
    EXPECT_EQ(lines, 15394);
    std::remove(path.c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(host::writeTimeline("/nonexistent-dir/timeline.csv"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent-dir/timeline.csv"), std::string::npos);
}

}  // namespace
