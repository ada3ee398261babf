// H.264 on every core. One H.264 encoder keeps about four processors busy at the show's size,
// so the frames are cut into segments of one keyframe interval and dealt in turn to several
// ffmpeg processes, each encoding its segments one after the other into one raw H.264 stream.
// Each stream is cut back into its segments at the access unit delimiters, and the segments go in
// frame order to the ffmpeg that muxes them with the sound. Every segment starts with an IDR
// picture and none has B-frames, so the joined stream is valid and its frames come in
// presentation order (a raw stream carries no timestamps that could reorder them).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/encoder.h"

namespace host::encoder {

// Cuts an Annex B stream into pieces of `unitsPerPiece` access units, each starting at its
// access unit delimiter; whatever bytes arrive at a time.
class AccessUnitCutter {
public:
    explicit AccessUnitCutter(uint64_t unitsPerPiece) : perPiece_(unitsPerPiece) {}
    void add(const uint8_t* data, size_t size);
    // The next complete piece, if there is one.
    bool next(std::vector<uint8_t>& piece);
    // The end of the stream: what is left (the last piece, which may be shorter; empty if none).
    std::vector<uint8_t> rest();
    uint64_t units() const { return total_; }

private:
    uint64_t perPiece_;
    uint64_t units_ = 0;  // delimiters seen in the piece being gathered
    uint64_t total_ = 0;
    size_t scan_ = 0;     // where the search for the next delimiter goes on
    std::vector<uint8_t> buffer_;
    std::deque<std::vector<uint8_t>> pieces_;
};

// How the segments are shared out: memory for the frames that wait for their encoder is bounded
// by `queueBudget` bytes, since an encoder must be able to take a whole segment while the show
// goes on to feed the others.
struct SegmentPlan {
    int framesPerSegment = 60;
    int encoders = 1;
    int threadsEach = 1;
    size_t framesQueued = 8;  // per encoder
};
constexpr size_t queueBudget = size_t{320} << 20;
SegmentPlan planSegments(int fps, int jobs, int processors, size_t frameBytes);

// The encoders' command line: raw frames on fd 3, raw H.264 on standard output.
std::vector<std::string> segmentArguments(const Settings& settings, int width, int height, int bytesPerPixel,
                                          const SegmentPlan& plan);

class SegmentEncoders {
public:
    SegmentEncoders() = default;
    ~SegmentEncoders();
    SegmentEncoders(const SegmentEncoders&) = delete;
    SegmentEncoders& operator=(const SegmentEncoders&) = delete;

    // The encoders start as their first segment comes; `mux` takes the joined stream.
    bool start(const Settings& settings, int width, int height, int bytesPerPixel, Encoder& mux);
    bool writeFrame(const uint8_t* pixels, uint32_t bytesPerLine);
    // Ends every encoder and hands the last segments to the mux (which the caller then finishes).
    bool finish();
    void abandon();
    const std::string& error() const { return error_; }

private:
    struct Worker {
        pid_t pid = -1;
        PipeWriter input;
        int output = -1;
        std::thread reader;
        std::string error;  // from the reader thread
    };
    bool startWorker(int index);
    void read(int index);
    void deliver(uint64_t segment, std::vector<uint8_t>&& bytes);
    bool fail(const std::string& message);
    void stopAll(bool kill);

    Settings settings_;
    SegmentPlan plan_;
    int width_ = 0, height_ = 0, bytesPerPixel_ = 0;
    std::string program_;
    Encoder* mux_ = nullptr;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<iovec> rows_;
    uint64_t frames_ = 0;
    std::mutex mutex_;  // the segments below, and the mux's video pipe
    std::map<uint64_t, std::vector<uint8_t>> waiting_;
    uint64_t nextSegment_ = 0;
    uint64_t unitsDelivered_ = 0;
    std::string deliveryError_;
    std::string error_;
};

}  // namespace host::encoder
