#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/main.h"
#include "host/audio.h"
#include "host/benchmark.h"
#include "host/encoder.h"
#include "host/frames.h"
#include "host/message.h"
#include "host/options.h"
#include "host/paths.h"
#include "host/progress.h"
#include "host/signals.h"
#include "host/stems.h"
#include "host/timeline.h"
#include "host/version.h"
#include "host/wav.h"
#include "host/window.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/output.h"
#include "machine/snapshot.h"
#include "machine/vesa.h"

extern char** environ;

namespace {

// Standard output carries --help, --version and the benchmark's table: a line that could not be
// written there is a failed run, as a closed pipe or a full device makes it.
bool standardOutputWritten() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    host::report(std::string("standard output: ") + std::strerror(errno ? errno : EIO));
    return false;
}

class StandardOutput : public machine::Output {
public:
    bool finish() override { return standardOutputWritten(); }
};

// The outputs of a run live as long as the process.
struct Outputs {
    host::signals::SignalOutput signals;
    host::progress::ProgressOutput progress;
    host::benchmark::BenchmarkOutput benchmark;
    host::encoder::VideoOutput video;
    host::FramesOutput frames;
    host::WavOutput wav;
    StandardOutput standardOutput;
};
Outputs outputs;

// Whether the WAV is the run's only output and the picture's start-up cannot fail, so that the
// sound-only run gives the same file as the whole show.
bool soundOnly(const host::Options& options) {
    const host::Options plain;
    return !options.wav.empty() && options.frames.empty() && options.video.empty() && !options.benchmark &&
           options.offer320 && options.offer640 && options.memoryKb >= plain.memoryKb;
}

// With INTRO_SOUND_STATS, how the picture kept pace beside the sound's figures.
void printFrameStats() {
    const double seconds = machine::clock::showTime();
    const unsigned long long frames = machine::clock::framesDisplayed();
    std::fprintf(stderr, "%s: picture: %llu frames in %.1f s of show (%.1f a second)\n", host::programName().c_str(),
                 frames, seconds, seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    host::signals::install();
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* program = slash ? slash + 1 : (argc > 0 ? argv[0] : "intro");
    host::setProgramName(program);
    auto fail = [](const std::string& message, int status) {
        host::report(message);
        return status;
    };

    host::Options options;
    std::string error;
    if (!host::parseOptions(argc, argv, options, error)) return fail(error, 2);
    if (options.help) {
        std::fputs(host::usage(program).c_str(), stdout);
        return standardOutputWritten() ? 0 : 1;
    }
    if (options.version) {
        std::fputs(host::versionText(program).c_str(), stdout);
        return standardOutputWritten() ? 0 : 1;
    }

    host::encoder::Settings video;
    video.path = options.video;
    video.fps = options.fps;
    video.scale = options.scale > 0 ? options.scale : 1;
    video.scaleGiven = options.scale > 0;
    video.size = options.size;
    video.start = options.start;
    video.end = options.end;
    video.jobs = options.jobs;
    if (options.size > 0 && options.video.empty()) return fail("--size is a preset for --video", 2);
    if (!options.video.empty())
        if (int status = host::encoder::check(video)) return status;
    // Every output's name before anything runs: a failure found after the start-up (or after the
    // timeline) would cost the user that time, and two outputs on one file destroy each other.
    if (int status = host::checkOutputs(options, error)) return fail(error, status);

    // The voices alone, like the timeline; the run of the other outputs, if any, follows.
    if (!options.stems.empty()) {
        if (int status = host::stems::writeStems(options.stems, options.start, options.end)) return status;
        if (!options.offline && options.timeline.empty()) return 0;
    }

    // The timeline is the soundtrack alone; the run of the other outputs, if any, follows it.
    if (!options.timeline.empty()) {
        if (int status = host::writeTimeline(options.timeline.c_str())) return status;
        if (!options.offline) return 0;
    }

    // A video's chapters, one at each part change, from the soundtrack alone before the run.
    host::encoder::Container container;
    if (!options.video.empty() && host::encoder::containerFor(options.video, container) &&
        !host::encoder::isClip(container))
        video.chapters = host::encoder::partChapters(options.end);

    machine::Setup setup;
    setup.offer320 = options.offer320;
    setup.offer640 = options.offer640;
    setup.extendedKb = options.memoryKb;
    setup.cardBase = options.cardBase;
    setup.environment = environ;
    setup.clock.fps = options.fps;
    setup.clock.start = options.start;
    setup.clock.end = options.end;
    setup.clock.vsync = options.vsync;
    // A window with a start time runs offline, unseen, up to it and then goes live with sound.
    const bool runAhead = !options.offline && options.start > 0.0;
    setup.mode = options.offline ? machine::clock::Mode::offline
                 : runAhead      ? machine::clock::Mode::aheadThenLive
                                 : machine::clock::Mode::realtime;
    // The realtime card plays into the audio device: without one, the show finds no card.
    const bool realtime = setup.mode == machine::clock::Mode::realtime;
    if (realtime && setup.cardBase != machine::sound::noCard && 
        !host::audio::open("--wav, --video and --frames work without one"))
        setup.cardBase = machine::sound::noCard;
    machine::createMachine(setup);
    // The window keeps snapshots as the show plays or runs ahead, so that its keys can seek.
    if (!options.offline) machine::snapshot::enable();
    machine::addOutput(&outputs.signals);

    // The progress line first, so that it ends before the outputs' own closing messages.
    if (options.offline) {
        outputs.progress.start(options.end);
        machine::addOutput(&outputs.progress);
    }
    if (options.benchmark) {
        outputs.benchmark.start(std::string(program) + " --benchmark, " + std::to_string(options.fps) + " fps");
        machine::addOutput(&outputs.benchmark);
    }
    if (!options.video.empty()) {
        if (int status = outputs.video.open(video)) return status;
        machine::addOutput(&outputs.video);
    }
    if (!options.frames.empty()) {
        if (!outputs.frames.open(options.frames, options.jobs > 0 ? options.jobs : host::availableCores(), error)) return fail(error, 1);
        machine::addOutput(&outputs.frames);
    }
    if (!options.wav.empty()) {
        if (!outputs.wav.open(options.wav, error)) return fail(error, 1);
        machine::addOutput(&outputs.wav);
    }

    machine::addOutput(&outputs.standardOutput);

    if (!options.offline) {
        host::window::setProgramName(program);
        host::window::Settings w;
        w.scale = options.scale;
        w.fullscreen = options.fullscreen;
        w.vsync = options.vsync;
        if (host::window::open(w)) {
            machine::dos::addExitStep(host::window::close);
            machine::clock::Viewer viewer = host::window::viewer();
            viewer.startSound = host::audio::startLive;
            machine::clock::setViewer(viewer);
        } else {
            // No display: as far as the show can tell, a video card without modes.
            machine::vesa::setModes({});
        }
        if (realtime) host::audio::resume();
        if (std::getenv("INTRO_SOUND_STATS")) machine::dos::addExitStep(printFrameStats);
    }
    if (soundOnly(options)) frame::runSoundOnly();
    frame::runShow();
}
