// The per-frame generators of the part's objects, over the part's frames.
#include <benchmark/benchmark.h>

#include "../../tests/effects/trail_ring_setup.h"
#include "engine/mesh.h"

namespace {

// The shape made for part times 0, step, 2 step, ... below period, one an iteration.
template <typename Make>
void overPartTimes(benchmark::State& state, int32_t step, int32_t period, Make make) {
    SceneSetup s;
    if (!s.ok) {
        state.SkipWithError("no start-up");
        return;
    }
    int32_t T = 0;
    for (auto _ : state) {
        frame::partTime = T;
        make();
        benchmark::ClobberMemory();
        T = (T + step) % period;
    }
}

// The net and trail part's torus and blob.
void BM_UpdateTorusAndBlob(benchmark::State& state) {
    overPartTimes(state, 7, 7000, [] {
        engine::setTorusParams();
        engine::updateTorus(effects::TrailScene.torus);
        engine::setBlobParams();
        engine::updateBlob(effects::TrailScene.blob);
    });
}
BENCHMARK(BM_UpdateTorusAndBlob)->Unit(benchmark::kMicrosecond);

// The sphere of the rings' part.
void BM_UpdateWaveMesh(benchmark::State& state) {
    overPartTimes(state, 1, 600, [] { effects::updateWaveMesh(effects::RingScene.wave); });
}
BENCHMARK(BM_UpdateWaveMesh)->Unit(benchmark::kMicrosecond);

}  // namespace
