#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../../tests/effects/trail_ring_setup.h"
#include "effects/scenes.h"
#include "engine/transform.h"
#include "engine/triangle.h"

namespace {

SceneSetup& setup() {
    static SceneSetup s;
    return s;
}

void BM_BuildTextures(benchmark::State& state) {
    for (auto _ : state) {
        host::memory::configure(0, uint64_t(8) << 20);
        benchmark::DoNotOptimize(engine::buildTextures());
    }
}
BENCHMARK(BM_BuildTextures)->Unit(benchmark::kMillisecond);

// The torus and blob of part 2 seen by its camera: transform, culling and the depth sort.
void BM_TransformCollectSort(benchmark::State& state) {
    SceneSetup& s = setup();
    frame::partTime = int32_t(state.range(0));
    const effects::TrailCamera view = effects::trailCamera(frame::partTime);
    const engine::CameraPose camera = engine::lookAt(view.eye, view.target);
    engine::loadCameraTranslation(camera.translation);
    engine::loadCameraRotation(camera.rotation);
    engine::setTorusParams();
    engine::updateTorus(effects::TrailScene.torus);
    engine::setBlobParams();
    engine::updateBlob(effects::TrailScene.blob);
    int faces = 0;
    for (auto _ : state) {
        engine::transformMesh(effects::TrailScene.torus);
        engine::beginFaceList(effects::TrailScene.torus);
        engine::transformMesh(effects::TrailScene.blob);
        engine::collectFaces(effects::TrailScene.blob);
        faces = engine::FaceList.count;
        if (faces > 1) engine::sortFaces(engine::FaceList.entries, 0, faces - 1);
        engine::FaceList.count = 0;
    }
    state.counters["faces"] = faces;
    (void)s;
}
BENCHMARK(BM_TransformCollectSort)->Arg(602)->Arg(2102)->Arg(5402);

// Fill rate of the unclipped rasterizer on a large triangle (26,000 pixels).
void BM_DrawTriangle(benchmark::State& state) {
    SceneSetup& s = setup();
    engine::MeshVertex top, right, left;
    top.screenX = 160, top.screenY = 10, top.u = 0, top.v = 0;
    right.screenX = 300, right.screenY = 200, right.u = 0x8000, right.v = 0x4000;
    left.screenX = 20, left.screenY = 220, left.u = 0x1000, left.v = 0xC000;
    const uint32_t* texture = engine::TextureSet[3];
    std::memset(s.frame, 0, video::frameBytes);
    engine::drawTriangle(top, right, left, texture);
    const int pixels = s.litPixels();
    for (auto _ : state) {
        (state.range(0) ? engine::drawTriangleClipped : engine::drawTriangle)(top, right, left, texture);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
    state.counters["pixels"] = pixels;
}
BENCHMARK(BM_DrawTriangle)->Arg(0)->Arg(1);

// A whole frame of each scene, at moments of the show.
void BM_DrawTrailScene(benchmark::State& state) {
    setup();
    synth::SyncBlock.finaleFlag.store(0.0f);
    frame::partTime = int32_t(state.range(0));
    for (auto _ : state) {
        effects::drawTrailScene();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawTrailScene)->Arg(602)->Arg(2102)->Arg(5402)->Unit(benchmark::kMicrosecond);

void BM_DrawRingScene(benchmark::State& state) {
    setup();
    frame::partTime = int32_t(state.range(0));
    for (auto _ : state) {
        effects::drawRingScene();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawRingScene)->Arg(57)->Arg(537)->Unit(benchmark::kMicrosecond);

}  // namespace
