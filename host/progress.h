// The progress line of a long offline run: one line on standard error, rewritten in place, with
// the share done, the show time reached, the speed against real time and the time left. Only on
// a terminal, and only once the run has taken a second.
#pragma once

#include <cstdio>
#include <string>

namespace host::progress {

// The show's length when nothing ends it earlier: its end flag rises at 256.5 s.
constexpr double showLength = 256.5;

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

// Hooks a meter for this offline run (ending at end, or at the show's end when end < 0) to the
// clock's frame observer, with an exit step that ends the line.
void install(double end);

}  // namespace host::progress
