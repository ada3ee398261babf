// Output files of the offline runs (WAV, timeline, video): where they are written and how, so that
// a failed run leaves no short file under the name and a link or a device is never replaced.
#pragma once

#include <string>

namespace host::output {

struct Destination {
    std::string path;     // what gets written: the name itself, or the file a link points to
    bool direct = false;  // a device, a pipe or a link into /proc or /dev: written through
};

// A regular file, a new one, or a link to either (followed to its end) is written beside its
// destination and renamed into place when complete; anything else is written through.
Destination destinationOf(const std::string& name);

// A new file beside path (path.XXXXXX) with the usual permissions; -1 with errno set on failure.
// A path that exists and may not be written is refused (EACCES), not replaced.
int createBeside(const std::string& path, std::string& temp);

}  // namespace host::output
