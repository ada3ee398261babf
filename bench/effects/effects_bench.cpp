// Per-frame cost of the scenes of parts 0, 1 and 3 at their busiest, and the start-up builders.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "effects/flare.h"
#include "effects/logoscene.h"
#include "effects/rayscene.h"
#include "effects/scenes.h"
#include "effects/swarmscene.h"
#include "effects/textwriter.h"
#include "effects/trailscene.h"
#include "engine/math.h"
#include "frame/main.h"
#include "machine/memory.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "video/video.h"

namespace {

std::vector<uint8_t> frameBytes(video::frameBytes + 64);

bool buildAll() {
    uint8_t* frame = frameBytes.data();
    video::WorkBuffer = frame;
    if (!effects::buildFlareSprites()) return false;
    engine::buildRowTable(frame);
    engine::buildSineTable();
    if (!effects::buildGlowBrushes()) return false;
    if (!effects::initTextWriter()) return false;
    if (!effects::decodeLogo()) return false;
    frame::SizeMap = static_cast<uint8_t*>(platform::allocate(effects::sizeMapBytes));
    if (!frame::SizeMap) return false;
    effects::setLogoMosaic(effects::LogoScene.logoImage, frame, frame::SizeMap);
    return effects::buildRayScene() && frame::allocateTrailBuffers();
}

void setUp() {
    static bool done = false;
    if (done) return;
    machine::memory::configure(0x90000, 64u << 20);
    engine::RandomState = {};
    effects::RayScene = {};
    buildAll();
    done = true;
}

void StartupBuilders(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        machine::memory::configure(0x90000, 64u << 20);
        engine::RandomState = {};
        effects::RayScene = {};
        state.ResumeTiming();
        benchmark::DoNotOptimize(buildAll());
    }
    // Leave the tables of a clean start for the scene benchmarks.
    machine::memory::configure(0x90000, 64u << 20);
    engine::RandomState = {};
    effects::RayScene = {};
    buildAll();
}
BENCHMARK(StartupBuilders)->Unit(benchmark::kMillisecond);

// The light in the middle of the frame: every ray and the whole disc are drawn.
void RayScene(benchmark::State& state) {
    setUp();
    synth::SyncBlock.sparkleEnable.store(1.0f);
    int32_t t = 1000;
    for (auto _ : state) {
        frame::partTime = t;
        t = t < 1100 ? t + 2 : 1000;
        effects::drawRayScene();
    }
}
BENCHMARK(RayScene)->Unit(benchmark::kMicrosecond);

// The mosaic and the text writer with the fullest page completely shown.
void LogoScene(benchmark::State& state) {
    setUp();
    synth::SyncBlock.logoBrightness.store(178.0f);
    effects::TextWriter.pageStart = 0;
    for (int p = 0; p < 5; ++p) {  // the sixth page has the most lines
        while (effects::TextPages[effects::TextWriter.pageStart] != effects::pageEnd) {
            effects::TextWriter.pageStart += effects::TextPages[effects::TextWriter.pageStart] == effects::pagePosition ? 3 : 1;
        }
        ++effects::TextWriter.pageStart;
    }
    effects::TextWriter.revealedCount = 1000;
    int32_t t = 500;
    for (auto _ : state) {
        frame::partTime = t++;
        effects::drawLogoScene();
    }
}
BENCHMARK(LogoScene)->Unit(benchmark::kMicrosecond);

// The parts of the logo scene alone: one ripple step over a moving field, the mosaic.
void RippleStep(benchmark::State& state) {
    setUp();
    for (int i = 0; i < effects::rippleCells; ++i) effects::TextWriter.field[0][i] = uint8_t(i * 7 % 191);
    for (auto _ : state) effects::stepRipple(video::WorkBuffer);
}
BENCHMARK(RippleStep)->Unit(benchmark::kMicrosecond);

void LogoMosaic(benchmark::State& state) {
    setUp();
    synth::SyncBlock.logoBrightness.store(178.0f);
    int32_t t = 500;
    for (auto _ : state) {
        effects::buildSizeMap(t++, effects::LogoScene.sizeMap);
        effects::drawLogoMosaic();
    }
}
BENCHMARK(LogoMosaic)->Unit(benchmark::kMicrosecond);

// Full-size flares (partTime past 184) with the camera where most of the swarm is in view.
void SwarmScene(benchmark::State& state) {
    setUp();
    int32_t t = 400;
    for (auto _ : state) {
        frame::partTime = t;
        t = t < 500 ? t + 1 : 400;
        effects::drawSwarmScene();
    }
}
BENCHMARK(SwarmScene)->Unit(benchmark::kMicrosecond);

// The sparkle word alone, on its layer halved between frames as the scene does.
void Sparkles(benchmark::State& state) {
    setUp();
    uint8_t* real = video::WorkBuffer;
    video::WorkBuffer = effects::RayScene.sparkleLayer;
    for (auto _ : state) {
        effects::halveFrame(video::WorkBuffer);
        effects::drawSparkles();
    }
    video::WorkBuffer = real;
}
BENCHMARK(Sparkles)->Unit(benchmark::kMicrosecond);

// The whole-frame passes: the fade of parts 2 to 4, the ray scene's layers, the trail blend.
void HalveFrame(benchmark::State& state) {
    setUp();
    for (auto _ : state) effects::halveFrame(video::WorkBuffer);
}
BENCHMARK(HalveFrame)->Unit(benchmark::kMicrosecond);

void RayLayers(benchmark::State& state) {
    setUp();
    for (auto _ : state) {
        effects::halveFrame(effects::RayScene.sparkleLayer);
        effects::threeQuarterFrame(effects::RayScene.rayLayer);
        effects::saturatingAddFrame(effects::RayScene.sparkleLayer, effects::RayScene.rayLayer, video::WorkBuffer);
    }
}
BENCHMARK(RayLayers)->Unit(benchmark::kMicrosecond);

void BlendTrail(benchmark::State& state) {
    setUp();
    for (auto _ : state) effects::blendTrail();
}
BENCHMARK(BlendTrail)->Unit(benchmark::kMicrosecond);

// The swarm's motion and flare queue alone (no flares drawn), every particle moving.
void SwarmMotion(benchmark::State& state) {
    setUp();
    static int32_t moving[effects::swarmCount];
    static effects::SwarmView view;
    static effects::SwarmFlare flares[effects::swarmCount + 4];
    for (int i = 0; i < effects::swarmCount; ++i) moving[i] = i;
    const float turn[9] = {0.6f, -0.8f, 0.0f, 0.8f, 0.6f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (auto _ : state) {
        effects::moveParticles(moving, effects::swarmCount, turn, view);
        benchmark::DoNotOptimize(effects::queueFlares(view, effects::swarmCount, 24, flares));
    }
}
BENCHMARK(SwarmMotion)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The ray scene's dark disc, whole, in the middle of the frame.
void DarkenDisc(benchmark::State& state) {
    setUp();
    for (auto _ : state) {
        effects::darkenDisc(160);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DarkenDisc)->Unit(benchmark::kMicrosecond);

}  // namespace

// The size map alone, and the text of the fullest page wholly revealed over the frame and field.
void SizeMap(benchmark::State& state) {
    setUp();
    int32_t t = 500;
    for (auto _ : state) {
        effects::buildSizeMap(t++, effects::LogoScene.sizeMap);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SizeMap)->Unit(benchmark::kMicrosecond);

void PageText(benchmark::State& state) {
    setUp();
    int32_t& at = effects::TextWriter.pageStart;
    at = 0;
    for (int p = 0; p < 5; ++p) {  // the sixth page has the most lines
        while (effects::TextPages[at] != effects::pageEnd) at += effects::TextPages[at] == effects::pagePosition ? 3 : 1;
        ++at;
    }
    effects::TextWriter.revealedCount = 1000;
    for (auto _ : state) benchmark::DoNotOptimize(effects::drawPageText(video::WorkBuffer));
}
BENCHMARK(PageText)->Unit(benchmark::kMicrosecond);

// The mosaic with the ripple step folded in, as the scene draws them: against LogoMosaic plus
// RippleStep.
void LogoMosaicAndRipple(benchmark::State& state) {
    setUp();
    synth::SyncBlock.logoBrightness.store(178.0f);
    for (int i = 0; i < effects::rippleCells; ++i) effects::TextWriter.field[0][i] = uint8_t(i * 7 % 191);
    int32_t t = 500;
    for (auto _ : state) {
        effects::buildSizeMap(t++, effects::LogoScene.sizeMap);
        effects::drawLogoMosaicAndRipple();
    }
}
BENCHMARK(LogoMosaicAndRipple)->Unit(benchmark::kMicrosecond);

namespace {

// Single flares of the block as the swarm and the net draw them: every size of one style, each
// at sixteen places over the middle of the frame.
void BlockFlares(benchmark::State& state) {
    setUp();
    uint8_t* frame = video::WorkBuffer;
    for (auto _ : state) {
        for (int n = 1; n < effects::flareSizes; ++n)
            for (int k = 0; k < 16; ++k)
                effects::addBlockFlare(n % effects::flareStyles, n,
                                       frame + (40 + 9 * k) * video::frameStride + (30 + 15 * k + n) * video::pixelBytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BlockFlares)->Unit(benchmark::kMicrosecond);

}  // namespace
