// The progress line of a long offline run: one line on standard error, rewritten in place, with
// the share done, the show time reached, the speed against real time and the time left. Only on
// a terminal, and only once the run has taken a second.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "machine/output.h"

namespace host::progress {

// The line for a run at show time `show` of `total` seconds after `wall` seconds of work.
std::string formatLine(double show, double total, double wall);

// The meter behind the line, with its clock passed in (tests).
class Meter {
public:
    Meter(std::FILE* out, bool terminal, double total) : out_(out), terminal_(terminal), total_(total) {}
    void update(double show, double wall);
    // Ends the line (only when one was shown).
    void finish(double show, double wall);
    bool shown() const { return shown_; }

private:
    std::FILE* out_;
    bool terminal_;
    double total_;
    bool shown_ = false;
    double lastWall_ = -1.0;
};

// The meter of an offline run, as its first output, so that the line ends before the other
// outputs' closing messages.
class ProgressOutput : public machine::Output {
public:
    // The run ends at end, or at the show's end when end < 0.
    void start(double end);

    void advanced(uint64_t framesDisplayed, double showTime) override;
    bool finish() override;
    void abandon() override;

private:
    double elapsed() const;

    Meter meter_{stderr, false, 0.0};
    std::chrono::steady_clock::time_point begun_{};
};

}  // namespace host::progress
