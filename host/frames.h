// --frames DIR: every frame shown by the offline clock as DIR/NNNNNN.png (frame number = seconds x
// fps), and DIR/frames.csv with the frame, its show time and the part and part time it shows.
// The show draws on its own thread; a pool of workers encodes the PNGs, each file written
// atomically as its worker finishes it, the list in frame order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/file.h"
#include "machine/output.h"

namespace host {

// The processors this process may run on (at least 1): the default number of workers.
int availableCores();

class FramesOutput : public machine::Output {
public:
    ~FramesOutput() override;

    // Creates DIR when missing, starts the list and `jobs` encoders. False with a message when
    // the directory or the list cannot be written.
    bool open(const std::string& directory, int jobs, std::string& error);

    void frame(const machine::Frame& frame) override;
    // Waits for the frames in flight; the list gets its name frames.csv only when the run has
    // ended well. The frames written stay either way, each one complete.
    bool finish() override;
    void abandon() override;

private:
    struct Job {
        std::string path;
        int width = 0, height = 0, bytesPerPixel = 0;
        std::vector<uint8_t> buffer;  // the rows as video memory holds them, packed
    };
    void work();
    // Stops the workers; with drain they first encode what is queued.
    void stop(bool drain);
    [[noreturn]] void failWrite(const std::string& path, int error);

    std::string directory_;
    AtomicFile list_;

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_, space_;
    std::deque<Job> queue_;
    std::vector<std::vector<uint8_t>> spare_;  // buffers of finished frames, for reuse
    size_t inFlight_ = 0, limit_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    std::string failedPath_;
    int failedError_ = 0;
};

// One PNG of a display, written atomically. False with errno set on a write error.
bool writePng(const std::string& path, const machine::vesa::Display& display);

}  // namespace host
