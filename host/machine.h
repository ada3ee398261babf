// Builds the virtual PC the show runs on, from the host options.
#pragma once

#include "host/options.h"

namespace host {

// Memory, environment block, port bus with the keyboard, the video card's modes and the clock.
// Opens the window in the realtime clock; a display that cannot be opened leaves the card
// without modes. Returns false (with a one-line message in error) when an output cannot be set up.
bool buildMachine(const Options& options, char** hostEnvironment, std::string& error);

// The same machine for tests: no window, no outputs, everything back to load state.
void buildTestMachine(bool offer320 = true, bool offer640 = true, uint64_t extendedKb = 64 * 1024);

}  // namespace host
