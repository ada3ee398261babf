#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "machine/vesa.h"
#include "video/video.h"

namespace {

// The whole presentation of one frame: doubling where the mode needs it, the banked copy through
// the virtual card's 64 KB window, and the card keeping the window in its video memory.
void presentFrame(benchmark::State& state, bool doubled) {
    machine::buildTestMachine(!doubled, true);
    video::VideoState = {};
    if (!video::selectDisplayMode()) {
        state.SkipWithError("no display mode");
        return;
    }
    for (int i = 0; i < video::frameBytes; ++i) video::WorkBuffer[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        video::presentFrame();
        benchmark::DoNotOptimize(machine::vesa::display().pixels);
    }
    state.SetBytesProcessed(state.iterations() * (doubled ? video::doubledBytes : video::frameBytes));
}

void doubleOnly(benchmark::State& state) {
    machine::buildTestMachine(false, true);
    video::VideoState = {};
    if (!video::selectDisplayMode()) {
        state.SkipWithError("no display mode");
        return;
    }
    for (auto _ : state) {
        video::doubleFrame(video::WorkBuffer, video::VideoState.doubledFrame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * video::doubledBytes);
}

}  // namespace

BENCHMARK_CAPTURE(presentFrame, 320x240, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(presentFrame, 640x480, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(doubleOnly)->Unit(benchmark::kMicrosecond);
