#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
        machine::memory::configure(0, uint64_t(8) << 20);
        benchmark::DoNotOptimize(engine::buildTextures());
    }
}
BENCHMARK(BM_BuildTextures)->Unit(benchmark::kMillisecond);

// The torus and blob of show part 2 seen by its camera: transform, culling and the depth sort.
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

// Fill rate of both rasterizers: a large triangle (26,000 pixels), and 400 small ones of about 60
// pixels each, the size of the objects' faces, spread over the picture.
void BM_DrawTriangle(benchmark::State& state) {
    SceneSetup& s = setup();
    const bool clipped = state.range(0) != 0, small = state.range(1) != 0;
    std::vector<engine::MeshVertex> corners;
    auto add = [&](int32_t x, int32_t y, uint16_t u, uint16_t v) {
        engine::MeshVertex m;
        m.screenX = x, m.screenY = y, m.u = u, m.v = v;
        corners.push_back(m);
    };
    if (small) {
        for (int n = 0; n < 400; ++n) {
            const int32_t x = 8 + (n % 20) * 15, y = 4 + (n / 20) * 11;
            add(x, y, 0, 0), add(x + 12, y + 4, 0x0C00, 0x0400), add(x + 2, y + 10, 0x0200, 0x0A00);
        }
    } else {
        add(160, 10, 0, 0), add(300, 200, 0x8000, 0x4000), add(20, 220, 0x1000, 0xC000);
    }
    const uint32_t* texture = engine::TextureSet[3];
    const auto draw = clipped ? engine::drawTriangleClipped : engine::drawTriangle;
    std::memset(s.frame, 0, video::frameBytes);
    for (size_t n = 0; n < corners.size(); n += 3) draw(corners[n], corners[n + 1], corners[n + 2], texture);
    const int pixels = s.litPixels();
    for (auto _ : state) {
        for (size_t n = 0; n < corners.size(); n += 3) draw(corners[n], corners[n + 1], corners[n + 2], texture);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
    state.counters["pixels"] = pixels;
}
BENCHMARK(BM_DrawTriangle)->ArgNames({"clipped", "small"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// 2000 tiny triangles of random shapes (corners up to 8 pixels apart), as the trail scene's objects
// have them far off: the set-up and the short rows, with branches that do not repeat.
void BM_DrawTinyTriangles(benchmark::State& state) {
    setup();
    const bool clipped = state.range(0) != 0;
    std::vector<engine::MeshVertex> corners;
    uint32_t seed = 7;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(range));
    };
    while (corners.size() < 3 * 2000) {
        engine::MeshVertex v[3];
        const int32_t x = 10 + next(300), y = 10 + next(220);
        for (auto& m : v) {
            m.screenX = x + next(17) - 8, m.screenY = y + next(17) - 8;
            m.u = uint16_t(next(65536)), m.v = uint16_t(next(65536));
        }
        std::sort(v, v + 3, [](const engine::MeshVertex& a, const engine::MeshVertex& b) { return a.screenY < b.screenY; });
        const int64_t cross = int64_t(v[1].screenX - v[0].screenX) * (v[2].screenY - v[0].screenY) -
                              int64_t(v[2].screenX - v[0].screenX) * (v[1].screenY - v[0].screenY);
        if (cross == 0) continue;
        if (cross < 0) std::swap(v[1], v[2]);
        corners.insert(corners.end(), v, v + 3);
    }
    const uint32_t* texture = engine::TextureSet[3];
    const auto draw = clipped ? engine::drawTriangleClipped : engine::drawTriangle;
    for (auto _ : state) {
        for (size_t n = 0; n < corners.size(); n += 3) draw(corners[n], corners[n + 1], corners[n + 2], texture);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_DrawTinyTriangles)->ArgName("clipped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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

// Every frame of a part in turn (part times 0, step, 2 step, ...), so that the mean is the part's.
void BM_DrawTrailScenePart(benchmark::State& state) {
    setup();
    synth::SyncBlock.finaleFlag.store(0.0f);
    int32_t T = 0;
    for (auto _ : state) {
        frame::partTime = T;
        effects::drawTrailScene();
        benchmark::ClobberMemory();
        T = (T + 7) % 7000;
    }
}
BENCHMARK(BM_DrawTrailScenePart)->Unit(benchmark::kMicrosecond);

void BM_DrawRingScenePart(benchmark::State& state) {
    setup();
    int32_t T = 0;
    for (auto _ : state) {
        frame::partTime = T;
        effects::drawRingScene();
        benchmark::ClobberMemory();
        T = (T + 1) % 600;
    }
}
BENCHMARK(BM_DrawRingScenePart)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Glow lines alone: short net segments inside the picture, and long clipped rays.
void BM_GlowLines(benchmark::State& state) {
    SceneSetup& s = setup();
    const bool rays = state.range(0) != 0;
    std::memset(s.frame, 0, video::frameBytes);
    uint32_t seed = 1;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(range));
    };
    std::vector<int32_t> ends;
    for (int n = 0; n < 400; ++n) {
        if (rays) {
            const int32_t x = 100 + next(100), y = 80 + next(80);
            ends.insert(ends.end(), {x, y, x + 32 * (next(41) - 20), y + 32 * (next(41) - 20)});
        } else {
            const int32_t x = 20 + next(270), y = 20 + next(190);
            ends.insert(ends.end(), {x, y, x + next(41) - 20, y + next(41) - 20});
        }
    }
    engine::GlowPen pen;
    engine::prepareGlowPen(pen, effects::GlowBrushes[0]);
    for (auto _ : state) {
        for (size_t i = 0; i < ends.size(); i += 4) {
            if (rays)
                engine::drawGlowLineClipped(pen, ends[i], ends[i + 1], ends[i + 2], ends[i + 3]);
            else
                engine::drawGlowLine(pen, ends[i], ends[i + 1], ends[i + 2], ends[i + 3]);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlowLines)->ArgName("rays")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The long rays again, only those across the picture (slope under 1) or only those down it.
void BM_GlowRaysByDirection(benchmark::State& state) {
    SceneSetup& s = setup();
    const bool across = state.range(0) != 0;
    std::memset(s.frame, 0, video::frameBytes);
    uint32_t seed = 1;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(range));
    };
    std::vector<int32_t> ends;
    while (ends.size() < 4 * 400) {
        const int32_t x = 100 + next(100), y = 80 + next(80), dx = next(41) - 20, dy = next(41) - 20;
        if ((std::abs(dx) > std::abs(dy)) == across) ends.insert(ends.end(), {x, y, x + 32 * dx, y + 32 * dy});
    }
    engine::GlowPen pen;
    engine::prepareGlowPen(pen, effects::GlowBrushes[0]);
    for (auto _ : state) {
        for (size_t i = 0; i < ends.size(); i += 4)
            engine::drawGlowLineClipped(pen, ends[i], ends[i + 1], ends[i + 2], ends[i + 3]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlowRaysByDirection)->ArgName("across")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The triangles the objects' scenes draw, as they reach the rasterizers in 64 frames spread over
// each part, and the face lists before their sort.
struct SceneFaces {
    struct Triangle {
        engine::MeshVertex top, right, left;
        const uint32_t* texture;
        bool clipped;
    };
    std::vector<Triangle> triangles;
    std::vector<std::vector<engine::FaceEntry>> lists;
};

// Frame n of 64 spread over the part of the rings (or of the net and trail), drawn as the show
// draws it; the captures start from a fresh set-up.
void startCapture() {
    setup();
    synth::SyncBlock.finaleFlag.store(0.0f);
}
void drawCapturedFrame(bool rings, int n) {
    frame::partTime = rings ? n * 600 / 64 : n * 7000 / 64;
    if (rings)
        effects::drawRingScene();
    else
        effects::drawTrailScene();
}

SceneFaces captureFaces(bool rings) {
    startCapture();
    SceneFaces faces;
    for (int n = 0; n < 64; ++n) {
        // Entries left without a face mark the end of the sorted list the scene leaves behind.
        for (auto& entry : engine::FaceList.entries) entry.face = nullptr;
        drawCapturedFrame(rings, n);
        int count = 0;
        while (count < engine::faceListCapacity && engine::FaceList.entries[count].face) ++count;
        for (int k = count - 1; k >= 0; --k) {
            const engine::FaceEntry& entry = engine::FaceList.entries[k];
            const engine::MeshFace& face = *entry.face;
            const engine::MeshVertex *top, *right, *left;
            switch (entry.key & (engine::faceTopC | engine::faceTopB | engine::faceBack)) {
                case 0: top = face.a, right = face.b, left = face.c; break;
                case engine::faceTopC: top = face.c, right = face.a, left = face.b; break;
                case engine::faceTopB: top = face.b, right = face.c, left = face.a; break;
                case engine::faceBack: top = face.a, right = face.c, left = face.b; break;
                case engine::faceBack | engine::faceTopC: top = face.c, right = face.b, left = face.a; break;
                default: top = face.b, right = face.a, left = face.c; break;
            }
            faces.triangles.push_back({*top, *right, *left, engine::TextureSet[face.texture],
                                       (entry.key & engine::faceNeedsClip) != 0});
        }
        // The list as collected: the meshes still hold this frame's projection.
        if (rings) {
            engine::beginFaceList(effects::RingScene.ring[0]);
            for (int v = 1; v < 3; ++v) engine::collectFaces(effects::RingScene.ring[v]);
        } else {
            engine::beginFaceList(effects::TrailScene.torus);
            engine::collectFaces(effects::TrailScene.blob);
        }
        faces.lists.emplace_back(engine::FaceList.entries, engine::FaceList.entries + engine::FaceList.count);
        engine::FaceList.count = 0;
    }
    return faces;
}

const SceneFaces& sceneFaces(bool rings) {
    static const SceneFaces trail = captureFaces(false), ring = captureFaces(true);
    return rings ? ring : trail;
}

// The rasterizers alone on the scenes' own triangles, per frame.
void BM_SceneTriangles(benchmark::State& state) {
    const SceneFaces& faces = sceneFaces(state.range(0) != 0);
    for (auto _ : state) {
        for (const auto& t : faces.triangles)
            (t.clipped ? engine::drawTriangleClipped : engine::drawTriangle)(t.top, t.right, t.left, t.texture);
        benchmark::ClobberMemory();
    }
    double area = 0;
    for (const auto& t : faces.triangles)
        area += std::abs(double(t.right.screenX - t.top.screenX) * (t.left.screenY - t.top.screenY) -
                         double(t.left.screenX - t.top.screenX) * (t.right.screenY - t.top.screenY)) / 2;
    state.counters["triangles"] = double(faces.triangles.size()) / 64;
    state.counters["area"] = area / 64;
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_SceneTriangles)->ArgName("rings")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The depth sort alone on the scenes' own face lists, per frame.
void BM_SortSceneFaces(benchmark::State& state) {
    const SceneFaces& faces = sceneFaces(state.range(0) != 0);
    std::vector<engine::FaceEntry> list;
    for (auto _ : state) {
        for (const auto& collected : faces.lists) {
            list = collected;
            if (list.size() > 1) engine::sortFaces(list.data(), 0, int(list.size()) - 1);
            benchmark::DoNotOptimize(list.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_SortSceneFaces)->ArgName("rings")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The objects' vertices in 64 frames spread over each part, as each frame's transform leaves them,
// with the camera they were seen by: the face list's routines on frames that differ, as in the show.
// Each frame's vertices are copied into the scene's own meshes first, which leaves them in the cache
// as the shape's update before the transform does.
struct SceneMeshes {
    struct Frame {
        engine::CameraTransformRecord camera;
        std::vector<std::vector<engine::MeshVertex>> vertices;
    };
    std::vector<engine::Mesh*> meshes;
    std::vector<Frame> frames;

    void load(const Frame& f) const {
        for (size_t k = 0; k < meshes.size(); ++k)
            std::memcpy(meshes[k]->vertices, f.vertices[k].data(), f.vertices[k].size() * sizeof(engine::MeshVertex));
    }
};

SceneMeshes captureMeshes(bool rings) {
    startCapture();
    SceneMeshes scene;
    if (rings)
        scene.meshes = {effects::RingScene.ring[0], effects::RingScene.ring[1], effects::RingScene.ring[2]};
    else
        scene.meshes = {effects::TrailScene.torus, effects::TrailScene.blob};
    for (int n = 0; n < 64; ++n) {
        drawCapturedFrame(rings, n);
        SceneMeshes::Frame f;
        f.camera = engine::CameraTransform;
        for (const engine::Mesh* m : scene.meshes) f.vertices.emplace_back(m->vertices, m->vertices + m->vertexCount);
        scene.frames.push_back(std::move(f));
    }
    return scene;
}

const SceneMeshes& sceneMeshes(bool rings) {
    static const SceneMeshes trail = captureMeshes(false), ring = captureMeshes(true);
    return rings ? ring : trail;
}

// Projection of the objects' vertices, per frame.
void BM_SceneTransform(benchmark::State& state) {
    const SceneMeshes& scene = sceneMeshes(state.range(0) != 0);
    for (auto _ : state) {
        for (const auto& f : scene.frames) {
            scene.load(f);
            engine::CameraTransform = f.camera;
            for (engine::Mesh* m : scene.meshes) engine::transformMesh(m);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_SceneTransform)->ArgName("rings")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Culling and the face list of the projected objects, per frame.
void BM_SceneCollectFaces(benchmark::State& state) {
    const SceneMeshes& scene = sceneMeshes(state.range(0) != 0);
    int faces = 0;
    for (auto _ : state) {
        faces = 0;
        for (const auto& f : scene.frames) {
            scene.load(f);
            engine::FaceList.count = 0;
            for (const engine::Mesh* m : scene.meshes) engine::collectFaces(m);
            faces += engine::FaceList.count;
        }
        benchmark::ClobberMemory();
    }
    engine::FaceList.count = 0;
    state.counters["faces"] = double(faces) / 64;
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_SceneCollectFaces)->ArgName("rings")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The copy of the vertices alone that both take, to be taken off their times.
void BM_SceneVertexCopy(benchmark::State& state) {
    const SceneMeshes& scene = sceneMeshes(state.range(0) != 0);
    for (auto _ : state) {
        for (const auto& f : scene.frames) scene.load(f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_SceneVertexCopy)->ArgName("rings")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The sphere's meridians alone, as projected in 64 frames spread over the part of the rings; the
// frame's contents do not change the drawers' work, so the picture is not faded between them.
void BM_DrawWaveLines(benchmark::State& state) {
    setup();
    engine::Mesh* wave = effects::RingScene.wave;
    std::vector<std::vector<engine::MeshVertex>> frames;
    for (int n = 0; n < 64; ++n) {
        frame::partTime = n * 600 / 64;
        effects::drawRingScene();
        // The camera is still loaded: the projection again, before the lines move it.
        effects::updateWaveMesh(wave);
        engine::transformMesh(wave);
        frames.emplace_back(wave->vertices, wave->vertices + wave->vertexCount);
    }
    for (auto _ : state) {
        for (const auto& f : frames) {
            std::copy(f.begin(), f.end(), wave->vertices);
            effects::drawWaveLines(wave);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_DrawWaveLines)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Lines of one slope and direction, inside the picture, drawn with a pen: the stepping's cost
// per stamp for each kind of line. Arguments: across (1) or down (0), the line's minor step in
// 16ths of its major one, and its direction on the minor axis (1 or -1).
void BM_GlowLineSlopes(benchmark::State& state) {
    SceneSetup& s = setup();
    const bool across = state.range(0) != 0;
    const int32_t minor = int32_t(state.range(1)), sign = int32_t(state.range(2));
    std::memset(s.frame, 0, video::frameBytes);
    engine::GlowPen pen;
    engine::prepareGlowPen(pen, effects::GlowBrushes[0]);
    std::vector<int32_t> ends;
    for (int n = 0; n < 64; ++n) {
        // 96 stamps along the major axis, 6 * minor along the other, from spread start points.
        const int32_t a = 10 + (n * 37) % 180, b = 20 + (n * 23) % 100;
        const int32_t da = 96, db = sign * 6 * minor;
        const int32_t b0 = sign > 0 ? b : b + 6 * minor;
        if (across)
            ends.insert(ends.end(), {a, b0, a + da, b0 + db});
        else
            ends.insert(ends.end(), {b0, a % 120, b0 + db, a % 120 + da});
    }
    for (auto _ : state) {
        for (size_t i = 0; i < ends.size(); i += 4)
            engine::drawGlowLine(pen, ends[i], ends[i + 1], ends[i + 2], ends[i + 3]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 96);
}
BENCHMARK(BM_GlowLineSlopes)
    ->ArgNames({"across", "minor", "sign"})
    ->ArgsProduct({{1, 0}, {0, 4, 8, 12, 15}, {1, -1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
