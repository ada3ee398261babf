// What the show says of itself, its reset, and the runs that need only a part of it.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "audio/card.h"
#include "audio/playback.h"
#include "effects/flare.h"
#include "effects/logoscene.h"
#include "effects/rayscene.h"
#include "effects/ringscene.h"
#include "effects/swarmscene.h"
#include "effects/textwriter.h"
#include "effects/trailscene.h"
#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/texture.h"
#include "engine/transform.h"
#include "engine/triangle.h"
#include "frame/main.h"
#include "platform/platform.h"
#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"
#include "video/video.h"

namespace frame {

namespace {

constexpr const char* stepNames[platform::startupSteps + 1] = {
    "",
    "enable interrupts",
    "detect the sound card",
    "initialise the sound card",
    "allocate the DMA buffer",
    "select the display mode",
    "flare sprites, particle storage",
    "row table",
    "textures",
    "trail buffers",
    "sine table",
    "torus mesh",
    "blob mesh",
    "net mesh",
    "glow brushes",
    "three ring meshes",
    "wave mesh",
    "text writer",
    "decode the logo",
    "logo mosaic, size map",
    "ray scene",
    "clear the work buffer",
    "start playback",
    "precompute instruments",
};

constexpr const char* partNames[platform::partCount] = {
    "light rays and sparkle", "logo mosaic and text", "net and trail", "particle swarm", "rings and glow sphere",
};

int32_t roundToInt(float value) { return static_cast<int32_t>(std::lrint(value)); }

// The soundtrack's part changes at the sample its sequencer makes them (the single tick of part 0
// before part 1 at the very start is not a part of its own).
constexpr platform::PartStart partStarts[] = {
    {0 / 44100.0, 1},       {604170 / 44100.0, 3},  {1258320 / 44100.0, 0}, {1585395 / 44100.0, 3},
    {1912470 / 44100.0, 0}, {2535015 / 44100.0, 1}, {4809840 / 44100.0, 4}, {5250840 / 44100.0, 1},
    {6172530 / 44100.0, 2}, {7938000 / 44100.0, 1}, {9474885 / 44100.0, 2},
};

template <typename T>
platform::StateRegion region(T& record) {
    return {static_cast<void*>(&record), sizeof record};
}

// Every record resetShow resets, except the tables that are complete once the frame loop runs
// (sine table, row table, palette, texture and noise pointers, the drum tables): what a frame or
// the card's interrupt may change.
const platform::StateRegion stateRegions[] = {
    region(partIndex),          region(partTime),           region(endValue),
    region(TrailBuffers),       region(SizeMap),            region(video::VideoState),
    region(video::WorkBuffer),  region(audio::cardState),   region(audio::playbackState),
    region(synth::renderer),    region(synth::sequencer),   region(synth::pattern),
    region(synth::drums),       region(synth::pad),         region(synth::chord),
    region(synth::bass),        region(synth::reverb),      region(synth::SyncBlock),
    region(engine::RandomState), region(engine::ShapeParams), region(engine::CameraTransform),
    region(engine::FaceList),   region(engine::EdgeTables), region(effects::FlareSprites),
    region(effects::GlowBrushes), region(effects::LogoScene), region(effects::RayScene),
    region(effects::RingScene), region(effects::Swarm),     region(effects::TextWriter),
    region(effects::TrailScene),
};

}  // namespace

void resetShow() {
    partIndex = 0;
    partTime = 0;
    endValue = 0;
    for (uint8_t*& slice : TrailBuffers) slice = nullptr;
    SizeMap = nullptr;
    video::VideoState = {};
    video::WorkBuffer = nullptr;
    audio::cardState = {};
    audio::resetPlayback();
    synth::resetSynth();
    for (int32_t& entry : engine::SineTable) entry = 0;
    for (uint8_t*& row : engine::RowTable) row = nullptr;
    engine::RandomState = {};
    engine::ShapeParams = {};
    for (uint32_t*& texture : engine::TextureSet) texture = nullptr;
    engine::NoiseMap = nullptr;
    for (engine::PaletteColor& colour : engine::Palette) colour = {};
    engine::CameraTransform = {};
    engine::FaceList = {};
    engine::EdgeTables = {};
    effects::FlareSprites = {};
    effects::GlowBrushes = nullptr;
    effects::LogoScene = {};
    effects::RayScene = {};
    effects::RingScene = {};
    effects::Swarm = {};
    effects::TextWriter = {};
    effects::TrailScene = {};
}

void declareState() { platform::declareShowState(stateRegions, static_cast<int>(std::size(stateRegions))); }

void runSoundOnly() {
    startCard();
    startSound();
    for (;;) {
        partIndex = roundToInt(synth::SyncBlock.currentPart.load(std::memory_order_relaxed));
        partTime = roundToInt(synth::SyncBlock.partClock[partIndex].load(std::memory_order_relaxed));
        platform::displayFrame();
        if (!goesOn()) normalExit();
    }
}

namespace {

// The soundtrack without the card, in the show's start order (the first two halves of the stream
// are rendered before the instruments are computed). render(sample, most) renders from sample on,
// at most `most` samples, and returns how many (0: the end); then the show is back in its load
// state for the run that may follow.
template <typename Render>
void renderAlone(Render render) {
    constexpr long samplesBeforePrecompute = 2 * audio::halfSamples;
    constexpr long block = 4096;
    synth::resetSynth();
    for (long sample = 0;;) {
        if (sample == samplesBeforePrecompute) synth::precomputeInstruments();
        const long most = sample < samplesBeforePrecompute ? samplesBeforePrecompute - sample : block;
        const long done = render(sample, most);
        if (done <= 0) break;
        sample += done;
    }
    resetShow();
}

// Samples nobody looks at, in blocks: the same records after them as one call a sample.
void skipSamples(long count) {
    static uint32_t scratch[4096];
    while (count > 0) {
        const int n = static_cast<int>(std::min<long>(count, static_cast<long>(std::size(scratch))));
        synth::renderSamples(scratch, n);
        count -= n;
    }
}

}  // namespace

bool runTimeline(bool (*tick)(const TimelineTick& values, void* context), void* context) {
    using synth::SyncBlock;
    TimelineTick t;
    bool complete = false;
    renderAlone([&](long sample, long most) -> long {
        if (sample % synth::samplesPerTick != 0) {
            // Up to the next tick.
            const long n = std::min(most, synth::samplesPerTick - sample % synth::samplesPerTick);
            skipSamples(n);
            return n;
        }
        // The step this tick runs (after it, currentStep already names the successor).
        const int step = synth::sequencer.currentStep;
        synth::renderSample();
        t.sample = sample;
        t.step = step;
        for (int i = 0; i < 5; ++i) t.partClock[i] = SyncBlock.partClock[i].load();
        t.currentPart = SyncBlock.currentPart.load();
        t.logoBrightness = SyncBlock.logoBrightness.load();
        t.endFlag = SyncBlock.endFlag.load();
        t.finaleFlag = SyncBlock.finaleFlag.load();
        t.textEvents = SyncBlock.textEvents.load();
        t.sparkleEnable = SyncBlock.sparkleEnable.load();
        t.activeVoice = synth::renderer.activeVoice;
        if (!tick(t, context)) return 0;
        complete = t.endFlag >= 1.0f;
        ++t.tick;
        return complete ? 0 : 1;
    });
    return complete;
}

void runVoices(long first, bool (*sample)(long index, void* context), void* context) {
    renderAlone([&](long index, long most) -> long {
        if (index < first) {
            // Before the window nobody listens.
            const long n = std::min(most, first - index);
            skipSamples(n);
            return n;
        }
        synth::renderSample();
        return sample(index, context) ? 1 : 0;
    });
}

}  // namespace frame

namespace platform {

const char* startupStepName(int step) { return step >= 1 && step <= startupSteps ? frame::stepNames[step] : ""; }
const char* partName(int part) { return part >= 0 && part < partCount ? frame::partNames[part] : ""; }
double showLength() { return frame::showSeconds; }
int framePart() { return frame::partIndex; }
int framePartTime() { return frame::partTime; }

const PartStart* partSchedule(int& count) {
    count = static_cast<int>(std::size(frame::partStarts));
    return frame::partStarts;
}


}  // namespace platform
