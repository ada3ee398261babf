// --frames DIR: every frame shown by the offline clock as DIR/NNNNNN.png (frame number = seconds x
// fps), and DIR/frames.csv with the frame, its show time and the part and part time it shows.
#pragma once

#include <cstdint>
#include <string>

namespace host::frames {

// Creates DIR when missing and installs the clock's frame sink. False with a message when the
// directory or the list cannot be written.
bool open(const std::string& directory, int fps, std::string& error);
// Completes frames.csv (an exit step).
void finish();

// Where the list reads the part and part time of the frame being shown (the show's own
// variables; main() hands them over). Unset, the list carries zeros.
void setPartSource(const int32_t* partIndex, const int32_t* partTime);

// One PNG of the card's display now (tests). False on a write error.
bool writePng(const std::string& path);

}  // namespace host::frames
