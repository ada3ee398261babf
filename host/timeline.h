// --timeline FILE: the synthesizer alone, as fast as it runs, writing the sync block after every
// tick as CSV. Needs no display and no card.
#pragma once

#include <cstdio>

namespace host {

// Runs the soundtrack from load state to the tick that raises the end flag, and writes one line
// per tick. Returns the exit status: 0, or 1 (with a one-line message on standard error) when the
// file cannot be written, or 128 + the signal that interrupted it; then no file is left behind as
// if it were complete. "-" writes to standard output.
int writeTimeline(const char* path);

// The same lines to an open stream (tests). False on a write error.
bool writeTimelineTo(std::FILE* out);

}  // namespace host
