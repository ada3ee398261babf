// The outputs' names, checked before anything runs: no two outputs may write the same file (after
// links and ..), every output's folder must exist and take a new file, and the frames folder must
// be a folder. A late failure would cost the user the start-up and the run-ahead, and two outputs
// on one file would destroy each other's data.
#pragma once

#include <string>

#include "host/options.h"

namespace host {

// 0 when every output can be made; else 1 (a folder that is missing or cannot be written) or 2
// (a plainly wrong command line), with one line in error.
int checkOutputs(const Options& options, std::string& error);

// "-" names standard output in --wav and --timeline.
inline bool isStandardOutput(const std::string& name) { return name == "-"; }

}  // namespace host
