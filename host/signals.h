// Interruptions. SIGINT, SIGTERM and SIGHUP only set a flag; the run turns it into the DOS exit
// with status 128 + the signal's number at its next clock point, so that every output is
// abandoned, ffmpeg is stopped and waited for, and no temporary stays behind. SIGPIPE and SIGXFSZ
// are ignored: a closed pipe or a file size limit is a write error (EPIPE, EFBIG) that the output
// reports like any other.
#pragma once

#include "machine/output.h"

namespace host::signals {

// Before anything else starts, threads included (they inherit the dispositions).
void install();

// The signal that asked the run to end, or 0.
int pending();
// 128 + the pending signal, or 0.
int exitStatus();
// Ends the run through the DOS exit when a signal is pending.
void exitIfPending();

// First in the output list: after every frame, before the start time too, it checks the flag.
class SignalOutput : public machine::Output {
public:
    void advanced(uint64_t, double) override { exitIfPending(); }
};

}  // namespace host::signals
