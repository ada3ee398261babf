/*
 * Turns show time and elapsed wall time into a status line and decides when to draw it.
 * ProgressOutput owns the Meter and the steady clock: start fixes the total and the origin of
 * elapsed time, advanced passes the show time on, and finish or abandon draws the closing line.
 * The Meter waits out the quiet period and then limits redraws.
 */
#include "host/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "machine/clock.h"
#include "platform/platform.h"

namespace host::progress {

namespace {

// Rewrites at most this often: a terminal needs no more, and the run should not wait for it.
constexpr double interval = 0.1;
constexpr double quiet = 1.0;  // runs shorter than this show nothing

// Tenths are cut off, so 59.96 gives 0:59.9, while whole seconds round up, so 59.2 gives 1:00.
std::string clockText(double seconds, bool tenths) {
    // Written as a negated test so that NaN becomes 0 too, not just negative times.
    if (!(seconds >= 0.0)) seconds = 0.0;
    char text[32];
    if (tenths) {
        long t = std::lrint(std::floor(seconds * 10.0));
        std::snprintf(text, sizeof text, "%ld:%02ld.%ld", t / 600, t / 10 % 60, t % 10);
    } else {
        long s = std::lrint(std::ceil(seconds));
        if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
        else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

// The time left assumes that the average speed so far holds: 30 of 120 s after 10 s of work is
// 25%, 3.0x and 90 / 3 = 0:30 left. A total of zero counts as 100%.
std::string formatLine(double show, double total, double wall) {
    show = std::clamp(show, 0.0, total);
    double percent = total > 0.0 ? 100.0 * show / total : 100.0;
    double speed = wall > 0.0 ? show / wall : 0.0;
    char text[160];
    std::string left = speed > 0.0 ? clockText((total - show) / speed, false) + " left" : "--:-- left";
    std::snprintf(text, sizeof text, "%3d%%  show %s / %s  %.1fx real time  %s",
                  static_cast<int>(std::floor(percent)), clockText(show, true).c_str(), clockText(total, true).c_str(),
                  speed, left.c_str());
    return text;
}

void Meter::update(double show, double wall) {
    if (!terminal_ || wall < quiet) return;
    if (shown_ && wall - lastWall_ < interval) return;
    lastWall_ = wall;
    shown_ = true;
    // Carriage return and erase to the end of the line: the line is rewritten in place.
    std::fprintf(out_, "\r%s\033[K", formatLine(show, total_, wall).c_str());
    std::fflush(out_);
}

void Meter::finish(double show, double wall) {
    if (!shown_) return;
    std::fprintf(out_, "\r%s\033[K\n", formatLine(show, total_, wall).c_str());
    std::fflush(out_);
    // Makes a second finish, or an abandon after it, write nothing.
    shown_ = false;
}

void ProgressOutput::start(double endSeconds) {
    const double length = platform::showLength();
    const double total = endSeconds >= 0.0 ? std::min(endSeconds, length) : length;
    meter_ = Meter(stderr, ::isatty(STDERR_FILENO) == 1, total);
    begun_ = std::chrono::steady_clock::now();
}

double ProgressOutput::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
}

void ProgressOutput::advanced(uint64_t, double showTime) { meter_.update(showTime, elapsed()); }

bool ProgressOutput::finish() {
    meter_.finish(machine::clock::showTime(), elapsed());
    return true;
}

void ProgressOutput::abandon() { meter_.finish(machine::clock::showTime(), elapsed()); }

}  // namespace host::progress
