#include <benchmark/benchmark.h>

#include <cstring>

#include "machine/machine.h"
#include "machine/sound.h"
#include "machine/vesa.h"
#include "video/video.h"

namespace {

// A machine offering only the mode asked for (the doubled one: 640 x 480), set by the show's search.
// It has no sound card: the frame's end would otherwise mix a frame of the card's sound, which the
// show's frame times leave out as well.
bool setUp(benchmark::State& state, bool doubled) {
    machine::Setup setup;
    setup.offer320 = !doubled;
    setup.cardBase = machine::sound::noCard;
    char* none[] = {nullptr};
    setup.environment = none;
    machine::createMachine(setup);
    video::VideoState = {};
    if (video::selectDisplayMode()) return true;
    state.SkipWithError("no display mode");
    return false;
}

// The whole presentation of one frame: doubling where the mode needs it, the banked copy through
// the virtual card's 64 KB window, and the card keeping the window in its video memory.
void presentFrame(benchmark::State& state, bool doubled) {
    if (!setUp(state, doubled)) return;
    for (int i = 0; i < video::frameBytes; ++i) video::WorkBuffer[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        video::presentFrame();
        benchmark::DoNotOptimize(machine::vesa::display().pixels);
    }
    state.SetBytesProcessed(state.iterations() * (doubled ? video::doubledBytes : video::frameBytes));
}

void doubleOnly(benchmark::State& state) {
    if (!setUp(state, true)) return;
    for (auto _ : state) {
        video::doubleFrame(video::WorkBuffer, video::VideoState.doubledFrame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * video::doubledBytes);
}

// What the presentation is measured against: one plain copy of the picture into video memory.
void plainCopy(benchmark::State& state, bool doubled) {
    if (!setUp(state, doubled)) return;
    const uint8_t* from = doubled ? video::VideoState.doubledFrame : video::WorkBuffer;
    const size_t bytes = doubled ? video::doubledBytes : video::frameBytes;
    for (auto _ : state) {
        std::memcpy(machine::vesa::videoMemory(), from, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK_CAPTURE(plainCopy, 320x240, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(plainCopy, 640x480, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(presentFrame, 320x240, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(presentFrame, 640x480, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(doubleOnly)->Unit(benchmark::kMicrosecond);
