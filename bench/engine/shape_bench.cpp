// The per-frame generators of the net and trail part's objects, over the part's frames.
#include <benchmark/benchmark.h>

#include "../../tests/effects/trail_ring_setup.h"
#include "engine/mesh.h"

namespace {

void BM_UpdateTorusAndBlob(benchmark::State& state) {
    SceneSetup s;
    if (!s.ok) {
        state.SkipWithError("no start-up");
        return;
    }
    int32_t T = 0;
    for (auto _ : state) {
        frame::partTime = T;
        engine::setTorusParams();
        engine::updateTorus(effects::TrailScene.torus);
        engine::setBlobParams();
        engine::updateBlob(effects::TrailScene.blob);
        benchmark::ClobberMemory();
        T = (T + 7) % 7000;
    }
}
BENCHMARK(BM_UpdateTorusAndBlob)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The sphere of the rings' part over the part's frames.
void BM_UpdateWaveMesh(benchmark::State& state) {
    SceneSetup s;
    if (!s.ok) {
        state.SkipWithError("no start-up");
        return;
    }
    int32_t T = 0;
    for (auto _ : state) {
        frame::partTime = T;
        effects::updateWaveMesh(effects::RingScene.wave);
        benchmark::ClobberMemory();
        T = (T + 1) % 600;
    }
}
BENCHMARK(BM_UpdateWaveMesh)->Unit(benchmark::kMicrosecond);

}  // namespace
