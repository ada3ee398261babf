#include "host/wav.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>

#include "audio/card.h"
#include "audio/playback.h"
#include "host/clock.h"
#include "host/dos.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace host::wav {

namespace {

struct WavRecord {
    SNDFILE* file = nullptr;
    std::string path;
    bool failed = false;
    clock::SoundSink next = nullptr;  // a sink that was there before (the video encoder)
};

WavRecord state;

void sink(const int16_t* samples, int frames) {
    if (state.file && !state.failed) {
        if (sf_write_short(state.file, samples, frames) != frames) {
            state.failed = true;
            std::fprintf(stderr, "--wav: %s: %s\n", state.path.c_str(), sf_strerror(state.file));
        }
    }
    if (state.next) state.next(samples, frames);
}

void finishStep() { finish(); }

int32_t roundToInt(float value) { return static_cast<int32_t>(std::lrint(value)); }

[[noreturn]] void cardFailure(const char* message) {
    platform::printMessage(message);
    platform::exitToDos(1);
}

}  // namespace

bool soundOnly(const Options& options) {
    const Options plain;
    // Any output that takes the pictures (frames, video) needs the whole show.
    return !options.wav.empty() && options.frames.empty() && options.video.empty() && !options.benchmark &&
           !clock::frameSink() && options.offer320 && options.offer640 && options.memoryKb >= plain.memoryKb;
}

bool open(const std::string& path, std::string& error) {
    SF_INFO info{};
    info.samplerate = clock::sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "--wav: " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    state.file = file;
    state.path = path;
    state.failed = false;
    state.next = clock::soundSink();
    clock::setSoundSink(sink);
    dos::addExitStep(finishStep);
    return true;
}

bool finish() {
    if (!state.file) return !state.failed;
    if (sf_close(state.file) != 0) state.failed = true;
    state.file = nullptr;
    return !state.failed;
}

void runSoundOnly(const char* cardMessage) {
    // The card's steps of the show's start-up, in their order; the picture's steps touch neither
    // the card nor the synthesizer.
    platform::enableInterrupts();
    if (!audio::detectCard()) cardFailure(cardMessage);
    audio::initCard();
    audio::allocateDmaBuffer();
    if (!audio::startPlayback()) {
        audio::shutdownCard();
        cardFailure(cardMessage);
    }
    synth::precomputeInstruments();
    // The frame loop's reads and exit tests, with an empty frame in place of the scene.
    for (;;) {
        const int32_t part = roundToInt(synth::SyncBlock.currentPart.load(std::memory_order_relaxed));
        (void)roundToInt(synth::SyncBlock.partClock[part].load(std::memory_order_relaxed));
        platform::displayFrame();
        if (platform::inPort8(0x60) == 0x01) break;
        if (roundToInt(synth::SyncBlock.endFlag.load(std::memory_order_relaxed)) == 1) break;
    }
    audio::stopPlayback();
    audio::releaseDmaBuffer();
    audio::shutdownCard();
    platform::exitToDos(0);
}

}  // namespace host::wav
