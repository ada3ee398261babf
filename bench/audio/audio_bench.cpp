// The sound path's costs: one refill through the virtual card (to be set against the 23.2 ms a
// half plays), the card's stepping alone, and one displayed frame's share of the stream.
#include <benchmark/benchmark.h>

#include "audio/card.h"
#include "audio/playback.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/gf1.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "synth/synth.h"

namespace {

void startShowSound() {
    machine::buildTestMachine();
    audio::cardState = {};
    audio::resetPlayback();
    synth::resetSynth();
    platform::enableInterrupts();
    audio::detectCard();
    audio::initCard();
    audio::allocateDmaBuffer();
    audio::startPlayback();
    synth::precomputeInstruments();
}

// 1,024 renderSample calls into the host half, the 8237 programmed and the upload into card memory,
// as the handler runs it; the soundtrack moves on through the show from call to call.
void BM_Refill(benchmark::State& state) {
    startShowSound();
    for (auto _ : state) {
        machine::cpu::DeviceLock lock;
        audio::refillHalf();
    }
    state.counters["half_ms"] = 1024.0 / 44100 * 1000;
}
BENCHMARK(BM_Refill)->Unit(benchmark::kMicrosecond);

// The card alone: voice 0 looping over the ring at full volume, 735 frames (one frame's share at 60 fps).
void BM_CardStep735(benchmark::State& state) {
    startShowSound();
    audio::stopPlayback();
    audio::writeRegister8(audio::reg::voiceControl, 0x0C);  // 16-bit, loop, no interrupt
    std::vector<int16_t> out(735);
    for (auto _ : state) {
        machine::gf1::play(out.data(), 735);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 735);
}
BENCHMARK(BM_CardStep735)->Unit(benchmark::kMicrosecond);

// What the offline clock does at each displayed frame: 735 frames with the handler's refills in between.
void BM_StreamFrame(benchmark::State& state) {
    startShowSound();
    std::vector<int16_t> out(735);
    for (auto _ : state) {
        machine::clock::playCard(out.data(), 735);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 735);
}
BENCHMARK(BM_StreamFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One refill's upload alone: 2,048 bytes of 16-bit samples through the 8237 into card memory, their
// sign bits flipped on the way, as the handler starts it.
void BM_CardUpload(benchmark::State& state) {
    startShowSound();
    audio::stopPlayback();
    const void* buffer = platform::physicalPointer(0x20000);
    for (auto _ : state) {
        machine::cpu::DeviceLock lock;
        audio::programDmaChannel(buffer, 2048, 0x48, audio::cardState.config.playDma);
        audio::startCardDma(0x1000, 0xC0);
        machine::gf1::clockPoint();
        benchmark::DoNotOptimize(machine::gf1::dram()[0x1000]);
    }
    state.SetBytesProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_CardUpload)->Unit(benchmark::kMicrosecond);

}  // namespace
