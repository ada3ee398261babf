// F12 in the window: the frame on screen as a PNG in the current folder, named with the show time.
#pragma once

#include <string>

namespace host::screenshot {

// The file name for a picture taken at `seconds` of show time: screenshot-MMmSS.CCs.png, with
// -2, -3 ... added when that name is taken (a paused show gives the same time twice).
std::string nameFor(double seconds, const std::string& folder = ".");

// Writes the card's display now; one line on standard error says where, or why it could not.
// The show goes on either way. Returns whether a file was written.
bool take(double seconds, const std::string& folder = ".");

}  // namespace host::screenshot
