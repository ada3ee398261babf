/*
 * Writes the synthesizer's sync values as CSV, one line per tick. writeTimeline opens the file and
 * passes its stream to writeTimelineTo, which writes the heading and has frame::runTimeline call
 * writeTick; a false from writeTick ends the run.
 */
#include "host/timeline.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "host/message.h"
#include "host/signals.h"
#include "frame/main.h"
#include "host/file.h"

namespace host {

namespace {

bool writeTick(const frame::TimelineTick& t, void* context) {
    // An interruption ends the run at the next tick, as the show's clock does at its next frame.
    if (signals::pending()) return false;
    auto* out = static_cast<std::FILE*>(context);
    const auto v = [](float f) { return static_cast<double>(f); };
    // Nine significant digits bring a float back exactly when read. The order of the values has to
    // match the heading in writeTimelineTo.
    std::fprintf(out, "%ld,%ld,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", t.tick, t.sample,
                 t.step, v(t.currentPart), v(t.partClock[0]), v(t.partClock[1]), v(t.partClock[2]), v(t.partClock[3]),
                 v(t.partClock[4]), v(t.logoBrightness), v(t.endFlag), v(t.finaleFlag), v(t.textEvents),
                 v(t.sparkleEnable), v(t.activeVoice));
    return !std::ferror(out);
}

}  // namespace

bool writeTimelineTo(std::FILE* out) {
    std::fputs("tick,sample,step,currentPart,clock0,clock1,clock2,clock3,clock4,logoBrightness,endFlag,"
               "finaleFlag,textEvents,sparkleEnable,activeVoice\n",
               out);
    if (!frame::runTimeline(writeTick, out)) return false;
    // Output is buffered, so a full disk may show only at this flush.
    return std::fflush(out) == 0 && !std::ferror(out);
}

int writeTimeline(const char* path) {
    AtomicFile file;
    std::FILE* out = file.open(path) ? file.stream() : nullptr;
    if (out) errno = 0;
    const bool written = out && writeTimelineTo(out);
    // Checked before the result, because an interrupted run also comes back false and would be
    // reported as a write error.
    if (signals::pending()) {
        file.discard();
        return signals::exitStatus();
    }
    if (!written || !file.commit()) {
        const int error = errno ? errno : EIO;
        file.discard();
        reportWriteError("--timeline", path, error);
        return 1;
    }
    return 0;
}

}  // namespace host
