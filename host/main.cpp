#include <cstdio>
#include <cstring>
#include <string>

#include "frame/main.h"
#include "host/benchmark.h"
#include "host/encoder.h"
#include "host/frames.h"
#include "host/machine.h"
#include "host/options.h"
#include "host/progress.h"
#include "host/timeline.h"
#include "host/version.h"
#include "host/wav.h"
#include "host/window.h"

extern char** environ;

int main(int argc, char** argv) {
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* program = slash ? slash + 1 : (argc > 0 ? argv[0] : "intro");

    host::Options options;
    std::string error;
    if (!host::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(host::usage(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(host::versionText(program).c_str(), stdout);
        return 0;
    }
    if (!options.timeline.empty()) return host::writeTimeline(options.timeline.c_str());

    host::encoder::Settings video;
    video.path = options.video;
    video.fps = options.fps;
    video.scale = options.scale > 0 ? options.scale : 1;
    if (!options.video.empty())
        if (int status = host::encoder::check(video)) return status;

    host::frames::setPartSource(&frame::partIndex, &frame::partTime);
    host::window::setTitleSource(program, &frame::partIndex);
    if (!host::buildMachine(options, environ, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    // The progress line ends before the outputs' own closing messages.
    if (options.offline) host::progress::install(options.end);
    if (!options.video.empty())
        if (int status = host::encoder::install(video)) return status;
    if (options.benchmark)
        host::benchmark::install(&frame::partIndex, std::string(program) + " --benchmark, " +
                                                        std::to_string(options.fps) + " fps");
    // After the video encoder: the WAV takes the sound next to it.
    if (!options.wav.empty() && !host::wav::open(options.wav, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    if (host::wav::soundOnly(options)) host::wav::runSoundOnly(frame::messageText(frame::Message::card));
    frame::runShow();
}
