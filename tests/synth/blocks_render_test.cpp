// renderSamples against renderSample, its plain form: the same samples and the same records after
// them, from passages of the show and from randomised states, in blocks of many sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace {

using namespace synth;

// Everything renderSample changes but the sync block (only sequencerTick writes it, on both paths).
struct Records {
    RendererState renderer;
    MixTap mixTap;
    SequencerState sequencer;
    PatternState pattern;
    DrumState drums;
    PadState pad;
    ChordState chord;
    BassState bass;
    ReverbState reverb;
    // Saved and restored with the other records, so both renderings start from the same block;
    // expectSameRender compares the others and leaves this one out.
    SyncBlockRecord sync;

    // Aggregate initialisation goes by position, so this list has to keep the order in which the
    // fields are declared.
    static Records take() {
        return {synth::renderer, synth::mixTap, synth::sequencer, synth::pattern, synth::drums,
                synth::pad,      synth::chord,  synth::bass,      synth::reverb,  SyncBlock};
    }
    void restore() const {
        synth::renderer = renderer;
        synth::mixTap = mixTap;
        synth::sequencer = sequencer;
        synth::pattern = pattern;
        synth::drums = drums;
        synth::pad = pad;
        synth::chord = chord;
        synth::bass = bass;
        synth::reverb = reverb;
        SyncBlock = sync;
    }
};

// Compares bits, not values: 0.0f and -0.0f count as different, and a NaN matches a NaN with the
// same bits. T has to be trivially copyable.
template <typename T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Renders count samples from the records both ways and compares, chunk sizes taken in turn from
// sizes (0 meaning a random size up to 2,000).
void expectSameRender(const Records& start, int count, const std::vector<int>& sizes, std::mt19937& rng,
                      const char* what) {
    SCOPED_TRACE(what);
    start.restore();
    std::vector<uint32_t> plain(count);
    for (int i = 0; i < count; ++i) plain[i] = renderSample();
    const Records after = Records::take();

    // The plain run has moved the global records on, so they go back to the start before the block
    // run.
    start.restore();
    std::vector<uint32_t> blocks(count);
    std::uniform_int_distribution<int> anySize(1, 2000);
    size_t next = 0;
    for (int i = 0; i < count;) {
        int n = sizes[next++ % sizes.size()];
        if (n == 0) n = anySize(rng);
        // Cuts the last chunk to what is left, so that i lands on count and the write stays inside
        // blocks. With 2222 samples and sizeTable the chunks are 1, 2, 733, 734, 735, and then 736
        // cut to 17.
        n = std::min(n, count - i);
        renderSamples(blocks.data() + i, n);
        i += n;
    }
    // A mismatch here returns from this function before the records are compared, but the calling
    // test goes on unless it checks for the failure itself.
    for (int i = 0; i < count; ++i) ASSERT_EQ(blocks[i], plain[i]) << "sample " << i;
    const Records got = Records::take();
    EXPECT_TRUE(same(got.renderer, after.renderer));
    EXPECT_TRUE(same(got.mixTap, after.mixTap));
    EXPECT_TRUE(same(got.drums, after.drums));
    EXPECT_TRUE(same(got.pad, after.pad));
    EXPECT_TRUE(same(got.chord, after.chord));
    EXPECT_TRUE(same(got.bass, after.bass));
    EXPECT_TRUE(same(got.reverb, after.reverb));
    EXPECT_TRUE(same(got.sequencer, after.sequencer));
    EXPECT_TRUE(same(got.pattern, after.pattern));
}

// Snapshots of the show at the start of these ticks, plus a few samples.
struct Passage {
    long tick;
    int offset;
    const char* what;
};
// Kept in ascending order of position, because showSnapshots only plays forward.
constexpr Passage passages[] = {
    {0, 0, "load state"},          {0, 1, "second sample"},        {300, 367, "noise pad"},
    {1711, 734, "pad to chord"},   {1800, 0, "plucked chords"},    {3500, 100, "held chord"},
    {6000, 1, "bass with drums"},  {9000, 734, "bass and reverb"}, {15390, 0, "the end"},
};

const std::vector<int> sizeTable = {1, 2, 733, 734, 735, 736, 1024, 0, 7, 1470, 0};

// Plays the show once from resetSynth with renderSample, the plain form, and copies the records on
// reaching each passage. The shots come out in the order of passages, so one index serves both.
std::vector<Records> showSnapshots() {
    std::vector<Records> shots;
    resetSynth();
    long at = 0;
    for (const Passage& p : passages) {
        // A tick is 735 samples. Tick 1711 with offset 734 gives 1711 * 735 + 734 = 1258319, one
        // sample before tick 1712 begins.
        const long target = p.tick * 735 + p.offset;
        for (; at < target; ++at) {
            // Done before sample 2048 is rendered, the same point as in the whole-show test below.
            // The first two shots, at samples 0 and 1, are taken before it.
            if (at == 2048) precomputeInstruments();
            renderSample();
        }
        shots.push_back(Records::take());
    }
    return shots;
}

TEST(BlockRender, PassagesOfTheShowInBlocksOfEverySize) {
    std::mt19937 rng(16);
    const std::vector<Records> shots = showSnapshots();
    for (size_t k = 0; k < shots.size(); ++k) expectSameRender(shots[k], 3 * 735 + 17, sizeTable, rng, passages[k].what);
}

// States the show never reaches: values off the whole numbers, out of range, at the clip limits,
// control clocks anywhere; the runs that cannot take a state leave it to renderSample.
TEST(BlockRender, RandomisedStates) {
    // The fixed seed repeats the same states from run to run, so a failing round can be reproduced
    // with the same standard library.
    std::mt19937 rng(1616);
    const std::vector<Records> shots = showSnapshots();
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> countdown(1, 735), coin(0, 1), voice(0, 3);
    // One of the listed values, each equally likely. Listing a field's present value leaves it as
    // the show had it in some of the rounds.
    auto pick = [&](std::initializer_list<float> values) {
        return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng));
    };
    for (int round = 0; round < 60; ++round) {
        // Leaves out shot 0, the load state, and goes round the other eight: round 0 takes shot 1,
        // round 7 shot 8, round 8 shot 1 again.
        Records r = shots[1 + round % (shots.size() - 1)];
        r.renderer.latchedVoice = voice(rng);
        r.renderer.tickCountdown = countdown(rng);
        r.renderer.noiseValue = pick({r.renderer.noiseValue, 34623.0f, 17.5f, 32767.0f, 0.0f});
        r.pad.padCountdown = countdown(rng);
        r.chord.chordCountdown = countdown(rng);
        r.bass.bassCountdown = countdown(rng);
        for (PadLayer& l : r.pad.layers) l.filter = {unit(rng) * 5000.0f, unit(rng) * 5000.0f};
        for (PluckString& s : r.chord.strings) {
            // 439.5 is a tie, which roundIndex takes to the even 440; 439.7 rounds there too.
            s.position = pick({s.position, 439.7f, 0.0f, 439.5f, 440.0f, 1000.25f});
            s.lastValue = unit(rng);
        }
        r.chord.chordPitch = pick({r.chord.chordPitch, 0.0031426f, 0.0044443f});
        // The remainder maps 0 to 3 onto 0, 1, 2, 0, so state 0 comes up twice as often as the
        // others.
        r.chord.pluckState = static_cast<PluckState>(voice(rng) % 3);
        r.chord.strumHold = pick({r.chord.strumHold, 0.5f, 0.5005f, 7.0f});
        r.chord.exciteIndex = pick({r.chord.exciteIndex, 439.0f, 438.5f, 0.0f});
        r.chord.flanger.index = pick({r.chord.flanger.index, 99.0f, 150.5f, 3.25f});
        r.chord.flangerLength = pick({r.chord.flangerLength, 37.5f, 100.0f, 1.0f});
        r.chord.chordDrive = pick({r.chord.chordDrive, 100.0f, 0.5f});
        r.chord.lastClipped = pick({1.0f, -1.0f, unit(rng)});
        r.bass.sawPhase = pick({r.bass.sawPhase, 0.999f, 1.5f});
        r.bass.bassFullRow = pick({0.0f, 0.5f, 1.0f});
        r.bass.bassEnvelope = pick({r.bass.bassEnvelope, 1.8f, 0.0f});
        r.bass.bassFilter1 = {unit(rng) * 3.0f, unit(rng) * 3.0f};
        r.bass.bassOutput = pick({r.bass.bassOutput, 1.0f, -1.0f});
        r.reverb.comb1.index = pick({r.reverb.comb1.index, 1307.0f, 0.0f, 12.5f, 1308.0f});
        r.reverb.allpass2.index = pick({r.reverb.allpass2.index, 73.0f, -1.0f});
        r.drums.kickPosition = pick({r.drums.kickPosition, 7999.5f, 8000.0f, 0.0f});
        r.drums.snarePosition = pick({r.drums.snarePosition, 7999.0f, 8000.5f, 3.5f});
        r.drums.hatPosition = pick({r.drums.hatPosition, 1e9f, 8000.0f, 1.0f});
        if (coin(rng)) r.mixTap = {};
        expectSameRender(r, 2 * 735 + 3, sizeTable, rng, "randomised");
        // A fatal failure inside expectSameRender leaves only that function; this check ends the
        // rounds at the first one whose samples differ.
        if (HasFatalFailure()) return;
    }
}

// FNV-1a over the 16-bit samples, as tests/synth/render_test.cpp takes it.
TEST(BlockRender, WholeShowInRefillBlocksRendersTheReferenceStream) {
    constexpr long samples = 11313121;
    resetSynth();
    uint64_t h = 1469598103934665603ull;
    std::vector<uint32_t> out(1024);
    for (long i = 0; i < samples; i += 1024) {
        const int n = static_cast<int>(std::min<long>(1024, samples - i));
        // i moves in steps of 1024 and so meets 2048 exactly, at the third block. A block size
        // that does not divide 2048 would skip the call.
        if (i == 2048) precomputeInstruments();
        renderSamples(out.data(), n);
        // Takes the low 16 bits of each sample in one step, not byte by byte; the upper half of
        // the word does not enter the hash. The last block has 993 samples, so the loop stops at
        // n, not at the size of out.
        for (int k = 0; k < n; ++k) h = (h ^ (out[k] & 0xffff)) * 1099511628211ull;
    }
    EXPECT_EQ(h, 0xee4af24e7fba4270ull);
}

}  // namespace
