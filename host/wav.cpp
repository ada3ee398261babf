#include "host/wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/card.h"
#include "audio/playback.h"
#include "host/clock.h"
#include "host/dos.h"
#include "host/output.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace host::wav {

namespace {

struct WavRecord {
    SNDFILE* file = nullptr;
    std::string path;         // as the user named it, for the messages
    std::string destination;  // what it names: the file itself or the end of a link
    std::string temp;  // the file while it is written; empty when written directly (a device, a pipe)
    bool failed = false;
    clock::SoundSink next = nullptr;  // a sink that was there before (the video encoder)
};

WavRecord state;

[[noreturn]] void failWrite(int error) {
    std::fprintf(stderr, "--wav: cannot write %s: %s\n", state.path.c_str(), std::strerror(error ? error : EIO));
    state.failed = true;
    platform::exitToDos(1);
}

void sink(const int16_t* samples, int frames) {
    if (state.file && !state.failed) {
        errno = 0;
        if (sf_write_short(state.file, samples, frames) != frames) failWrite(errno);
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
    // Written beside its name and renamed into place when the run has ended well, so that a full
    // disk or a failed run leaves no short file looking complete; devices are written through.
    const output::Destination where = output::destinationOf(path);
    std::string temp;
    const int fd = where.direct ? ::open(where.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)
                                : output::createBeside(where.path, temp);
    if (fd < 0) {
        error = "--wav: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    SF_INFO info{};
    info.samplerate = clock::sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    errno = 0;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        const int code = errno;
        error = "--wav: cannot write " + path + ": " + (code ? std::strerror(code) : sf_strerror(nullptr));
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        return false;
    }
    state.file = file;
    state.path = path;
    state.destination = where.path;
    state.temp = temp;
    state.failed = false;
    state.next = clock::soundSink();
    clock::setSoundSink(sink);
    dos::addExitStep(finishStep);
    return true;
}

bool finish() {
    if (!state.file) return !state.failed;
    SNDFILE* file = state.file;
    state.file = nullptr;
    errno = 0;
    if (sf_close(file) != 0 && !state.failed) {
        state.failed = true;
        std::fprintf(stderr, "--wav: cannot write %s: %s\n", state.path.c_str(), std::strerror(errno ? errno : EIO));
    }
    // A run that ends in failure (here or elsewhere) keeps no file under the name.
    const bool keep = !state.failed && dos::exitStatus() == 0;
    if (!state.temp.empty()) {
        if (keep && ::rename(state.temp.c_str(), state.destination.c_str()) != 0) {
            std::fprintf(stderr, "--wav: cannot write %s: %s\n", state.path.c_str(), std::strerror(errno));
            state.failed = true;
        }
        if (!keep || state.failed) ::unlink(state.temp.c_str());
    }
    if (keep && state.failed) platform::exitToDos(1);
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
