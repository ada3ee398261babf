// Frames of the net and trail part as the show runs them: each scene frame followed by its
// presentation, on a machine and start-up of the show's own, so that the frame and the trail ring
// meet the cache as they do there (the presentation reads the whole frame just before the next
// frame's first pass over it).
#include <benchmark/benchmark.h>

#include "../../tests/effects/trail_ring_setup.h"
#include "effects/scenes.h"
#include "machine/machine.h"

namespace {

// Every frame of the part in turn (part times 0, 7, 14, ...), each one presented. The scenes'
// records come after the mode: their set-up gives the show a frame of its own.
void BM_TrailSceneShown(benchmark::State& state) {
    machine::buildTestMachine(true, false);
    video::VideoState = {};
    if (!video::selectDisplayMode()) {
        state.SkipWithError("no display mode");
        return;
    }
    SceneSetup s;
    if (!s.ok) {
        state.SkipWithError("no start-up");
        return;
    }
    synth::SyncBlock.finaleFlag.store(0.0f);
    int32_t T = 0;
    for (auto _ : state) {
        frame::partTime = T;
        effects::drawTrailScene();
        video::presentFrame();
        T = (T + 7) % 7000;
    }
}
BENCHMARK(BM_TrailSceneShown)->Unit(benchmark::kMicrosecond);

}  // namespace
