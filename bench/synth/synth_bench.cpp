// Throughput of the synthesizer. The xRealtime counter is seconds of sound rendered per second of
// work: the multiple of real time on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace {

constexpr long showSamples = 15393L * 735;  // through the tick that raises the end flag

void setRealtime(benchmark::State& state, double samples) {
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["xRealtime"] = benchmark::Counter(samples / 44100.0, benchmark::Counter::kIsRate);
    state.counters["perSample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole show, in the show's start order.
void BM_RenderShow(benchmark::State& state) {
    uint32_t sink = 0;
    for (auto _ : state) {
        synth::resetSynth();
        for (long i = 0; i < showSamples; ++i) {
            if (i == 2048) synth::precomputeInstruments();
            sink += synth::renderSample();
        }
    }
    benchmark::DoNotOptimize(sink);
    setRealtime(state, static_cast<double>(showSamples) * state.iterations());
}
BENCHMARK(BM_RenderShow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same in the refills' blocks of 1,024 samples.
void BM_RenderShowBlocks(benchmark::State& state) {
    constexpr int block = 1024;
    uint32_t out[block];
    uint32_t sink = 0;
    for (auto _ : state) {
        synth::resetSynth();
        synth::renderSamples(out, 2048 % block);
        for (long i = 2048 % block; i < 2048; i += block) synth::renderSamples(out, block);
        synth::precomputeInstruments();
        for (long i = 2048; i < showSamples; i += block) {
            const int n = static_cast<int>(std::min<long>(block, showSamples - i));
            synth::renderSamples(out, n);
            sink += out[n - 1];
        }
    }
    benchmark::DoNotOptimize(sink);
    setRealtime(state, static_cast<double>(showSamples) * state.iterations());
}
BENCHMARK(BM_RenderShowBlocks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Everything the renderer keeps, but the sync block (which only the script writes) and the tables.
struct Snapshot {
    synth::RendererState renderer;
    synth::SequencerState sequencer;
    synth::PatternState pattern;
    synth::DrumState drums;
    synth::PadState pad;
    synth::ChordState chord;
    synth::BassState bass;
    synth::ReverbState reverb;
};

Snapshot* take() {
    return new Snapshot{synth::renderer, synth::sequencer, synth::pattern, synth::drums,
                        synth::pad,      synth::chord,     synth::bass,    synth::reverb};
}

void restore(const Snapshot& s) {
    synth::renderer = s.renderer;
    synth::sequencer = s.sequencer;
    synth::pattern = s.pattern;
    synth::drums = s.drums;
    synth::pad = s.pad;
    synth::chord = s.chord;
    synth::bass = s.bass;
    synth::reverb = s.reverb;
}

// One second of a passage of the show (the range's first tick), to see which voice costs most;
// sample by sample or in the refills' blocks.
void BM_RenderPassage(benchmark::State& state) {
    const long startTick = state.range(0);
    const bool blocks = state.range(1) != 0;
    uint32_t out[1024];
    synth::resetSynth();
    synth::precomputeInstruments();
    for (long i = 0; i < startTick * 735; ++i) synth::renderSample();
    const Snapshot* s = take();
    uint32_t sink = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restore(*s);
        state.ResumeTiming();
        if (blocks) {
            for (int i = 0; i < 44100; i += 1024) {
                const int n = std::min(1024, 44100 - i);
                synth::renderSamples(out, n);
                sink += out[n - 1];
            }
        } else {
            for (int i = 0; i < 44100; ++i) sink += synth::renderSample();
        }
    }
    benchmark::DoNotOptimize(sink);
    delete s;
    setRealtime(state, 44100.0 * state.iterations());
}
BENCHMARK(BM_RenderPassage)
    ->ArgNames({"tick", "blocks"})
    ->ArgsProduct({{300,     // noise pad
                    1800,    // plucked chords with drums
                    3500,    // held chord with feedback
                    6000,    // bass with drums
                    9000},   // bass with reverb
                   {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_PrecomputeInstruments(benchmark::State& state) {
    for (auto _ : state) {
        synth::precomputeInstruments();
        benchmark::DoNotOptimize(synth::drumTables.snareTable[4000]);
    }
}
BENCHMARK(BM_PrecomputeInstruments)->Unit(benchmark::kMillisecond);

}  // namespace
