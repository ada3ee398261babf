// --frames DIR: every frame shown by the offline clock as DIR/NNNNNN.png (frame number = seconds x
// fps), and DIR/frames.csv with the frame, its show time and the part and part time it shows.
#pragma once

#include <cstdint>
#include <string>

#include "host/file.h"
#include "machine/output.h"

namespace host {

class FramesOutput : public machine::Output {
public:
    // Creates DIR when missing and starts the list. False with a message when the directory or
    // the list cannot be written.
    bool open(const std::string& directory, std::string& error);

    void frame(const machine::Frame& frame) override;
    // The list gets its name frames.csv only when the run has ended well; the frames written
    // stay either way, each one complete.
    bool finish() override;
    void abandon() override;

private:
    [[noreturn]] void failWrite(const std::string& path, int error);

    std::string directory_;
    AtomicFile list_;
};

// One PNG of a display, written atomically. False with errno set on a write error.
bool writePng(const std::string& path, const machine::vesa::Display& display);

}  // namespace host
