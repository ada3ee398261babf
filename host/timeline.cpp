#include "host/timeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/output.h"
#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace host {

namespace {

// The start order of the show: the first two halves of the stream are rendered before the
// instruments are precomputed.
constexpr long samplesBeforePrecompute = 2048;

void fail(const char* path, int error) {
    std::fprintf(stderr, "--timeline: cannot write %s: %s\n", path, std::strerror(error));
}

}  // namespace

bool writeTimelineTo(std::FILE* out) {
    using synth::SyncBlock;
    synth::resetSynth();
    std::fputs("tick,sample,step,currentPart,clock0,clock1,clock2,clock3,clock4,logoBrightness,endFlag,"
               "finaleFlag,textEvents,sparkleEnable,activeVoice\n",
               out);
    long tick = 0;
    for (long sample = 0;; ++sample) {
        if (sample == samplesBeforePrecompute) synth::precomputeInstruments();
        const bool ticks = sample % synth::samplesPerTick == 0;
        // The step this tick runs (after it, currentStep already names the successor).
        const int step = synth::sequencer.currentStep;
        synth::renderSample();
        if (!ticks) continue;
        const auto v = [](const std::atomic<float>& f) { return static_cast<double>(f.load()); };
        std::fprintf(out, "%ld,%ld,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", tick, sample,
                     step, v(SyncBlock.currentPart), v(SyncBlock.partClock[0]), v(SyncBlock.partClock[1]),
                     v(SyncBlock.partClock[2]), v(SyncBlock.partClock[3]), v(SyncBlock.partClock[4]),
                     v(SyncBlock.logoBrightness), v(SyncBlock.endFlag), v(SyncBlock.finaleFlag),
                     v(SyncBlock.textEvents), v(SyncBlock.sparkleEnable),
                     static_cast<double>(synth::renderer.activeVoice));
        if (std::ferror(out)) return false;
        if (SyncBlock.endFlag.load() >= 1.0f) break;
        ++tick;
    }
    return std::fflush(out) == 0 && !std::ferror(out);
}

int writeTimeline(const char* path) {
    // Written beside its name and renamed into place when complete; devices are written through.
    const output::Destination where = output::destinationOf(path);
    const bool direct = where.direct;
    std::string temp;
    std::FILE* out = nullptr;
    if (direct) {
        out = std::fopen(where.path.c_str(), "w");
    } else {
        const int fd = output::createBeside(where.path, temp);
        if (fd >= 0) {
            out = ::fdopen(fd, "w");
            if (!out) ::close(fd);
        }
    }
    if (!out) {
        const int error = errno;
        if (!temp.empty()) ::unlink(temp.c_str());
        fail(path, error);
        return 1;
    }

    errno = 0;
    bool ok = writeTimelineTo(out);
    int error = errno ? errno : EIO;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !direct && ::rename(temp.c_str(), where.path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (!direct) ::unlink(temp.c_str());
        fail(path, error);
        return 1;
    }
    return 0;
}

}  // namespace host
