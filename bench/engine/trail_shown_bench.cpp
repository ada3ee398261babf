// Frames of the net and trail part as the show runs them: each scene frame followed by its
// presentation, on a machine and start-up of the show's own, so that the frame and the trail ring
// meet the cache as they do there (the presentation reads the whole frame just before the next
// frame's first pass over it).
#include <benchmark/benchmark.h>

#include "effects/flare.h"
#include "effects/scenes.h"
#include "effects/trailscene.h"
#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/texture.h"
#include "frame/main.h"
#include "machine/machine.h"
#include "synth/sync.h"
#include "video/video.h"

namespace {

bool shownSetUp() {
    machine::buildTestMachine(true, false);
    video::VideoState = {};
    if (!video::selectDisplayMode()) return false;
    synth::resetSyncBlock();
    effects::TrailScene = {};
    bool ok = effects::buildFlareSprites();
    engine::buildRowTable(video::WorkBuffer);
    ok = ok && engine::buildTextures() && frame::allocateTrailBuffers();
    engine::buildSineTable();
    effects::TrailScene.torus = engine::makeTorusMesh();
    effects::TrailScene.blob = engine::makeBlobMesh();
    return ok && effects::TrailScene.torus && effects::TrailScene.blob && effects::buildNetMesh() &&
           effects::buildGlowBrushes();
}

// Every frame of the part in turn (part times 0, 7, 14, ...), each one presented.
void BM_TrailSceneShown(benchmark::State& state) {
    if (!shownSetUp()) {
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
