/*
 * Spreads frames over several ffmpeg processes and joins their streams again in frame order.
 * writeFrame picks the worker by segment number and queues the rows on its pipe. A reader thread
 * per worker cuts what comes back with an AccessUnitCutter and hands numbered segments to deliver,
 * which writes them to the mux when their turn comes. The mutex guards the waiting segments, the
 * next number and the delivery error, which the readers and the caller's thread share. Call start
 * first, then writeFrame, then finish or abandon; a failure in writeFrame stops every worker.
 */
#include "host/segments.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/frames.h"

namespace host::encoder {

void AccessUnitCutter::add(const uint8_t* data, size_t size) {
    buffer_.insert(buffer_.end(), data, data + size);
    // A delimiter is 00 00 01 and a NAL header of type 9; emulation prevention keeps 00 00 01
    // out of every NAL's payload, so the pattern can mean nothing else.
    size_t i = scan_;
    // Four bytes are needed to judge a candidate: the two zeros, the 1 and the header. Here i is
    // the earliest place where a start code could still begin, so its 1 is looked for from i + 2.
    while (i + 4 <= buffer_.size()) {
        const void* found = std::memchr(buffer_.data() + i + 2, 1, buffer_.size() - i - 2);
        if (!found) {
            // The last two bytes may be the zeros of a start code whose 1 comes with the next
            // call, so they are searched again.
            i = buffer_.size() - 2;
            break;
        }
        const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(found) - buffer_.data());
        // The 1 is the last byte so far; stop at its start code until the header byte arrives.
        if (one + 1 >= buffer_.size()) {
            i = one - 2;
            break;
        }
        i = one - 2;
        // The mask keeps the top bit, which must be 0, and the five type bits, and ignores the two
        // reference bits between them.
        if (buffer_[i] != 0 || buffer_[i + 1] != 0 || (buffer_[i + 3] & 0x9F) != 9) {
            i = one - 1;
            continue;
        }
        // A piece is cut when the delimiter after its last unit appears: with 60 units a piece,
        // the 61st delimiter ends the first piece and opens the second.
        if (units_ == perPiece_) {
            // The zero before a four-byte start code goes with the delimiter.
            const size_t cut = i > 0 && buffer_[i - 1] == 0 ? i - 1 : i;
            pieces_.emplace_back(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(cut));
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(cut));
            // The buffer now starts at the cut, so the position moves with it, to 0 or to 1 when a
            // zero was taken along.
            i -= cut;
            units_ = 0;
        }
        ++units_;
        ++total_;
        i += 4;
    }
    scan_ = std::min(i, buffer_.size());
}

bool AccessUnitCutter::next(std::vector<uint8_t>& piece) {
    if (pieces_.empty()) return false;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    return true;
}

// No delimiter follows the last piece, so add cannot complete it and it is still in the buffer.
// Take the finished pieces with next first; they are not included here.
std::vector<uint8_t> AccessUnitCutter::rest() {
    std::vector<uint8_t> last = std::move(buffer_);
    buffer_.clear();
    scan_ = 0;
    units_ = 0;
    return last;
}

// Chooses as many encoders as were asked for, or one per processor, as long as the budget holds a
// whole segment for each. Frames of 1,228,800 bytes at 60 fps make segments of 73,728,000 bytes,
// of which four fit; 16 processors then give 4 encoders with 4 threads each and 60 queued frames.
// A segment larger than the budget still gets one encoder.
SegmentPlan planSegments(int fps, int jobs, int processors, size_t frameBytes) {
    SegmentPlan plan;
    // A keyframe a second, as streaming sites ask for; a segment is one keyframe interval.
    plan.framesPerSegment = std::max(1, fps);
    const size_t segmentBytes = std::max<size_t>(1, frameBytes) * static_cast<size_t>(plan.framesPerSegment);
    const int wanted = jobs > 0 ? jobs : std::max(1, processors);
    const size_t fit = std::max<size_t>(1, queueBudget / segmentBytes);
    plan.encoders = static_cast<int>(std::min<size_t>(static_cast<size_t>(wanted), fit));
    // One thread an encoder does the most work per processor; fewer encoders share them out.
    plan.threadsEach = std::max(1, processors / plan.encoders);
    // At most one segment a worker, cut to its share of the budget, but at least 8 frames however
    // large they are.
    plan.framesQueued = std::max<size_t>(
        8, std::min<size_t>(static_cast<size_t>(plan.framesPerSegment),
                            queueBudget / (static_cast<size_t>(plan.encoders) * std::max<size_t>(1, frameBytes))));
    return plan;
}

std::vector<std::string> segmentArguments(const Settings& settings, int width, int height, int bytesPerPixel,
                                          const SegmentPlan& plan) {
    const std::string segment = std::to_string(plan.framesPerSegment);
    std::vector<std::string> a = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
        "-f", "rawvideo", "-pix_fmt", bytesPerPixel == 4 ? "bgr0" : "bgr24",
        "-video_size", std::to_string(width) + "x" + std::to_string(height),
        "-probesize", "32", "-analyzeduration", "0",
        "-framerate", std::to_string(settings.fps), "-i", "pipe:3",
    };
    const std::vector<std::string> h264 = h264Arguments(settings, height);
    a.insert(a.end(), h264.begin(), h264.end());
    // Each segment opens with an IDR picture (the encoder counts its own frames, and every
    // segment but the show's last is whole); no B-frames, so that the raw stream's order is the
    // presentation order; a delimiter before every picture marks where to cut.
    a.insert(a.end(), {"-bf", "0", "-g", segment, "-forced-idr", "1", "-force_key_frames",
                       "expr:eq(mod(n," + segment + "),0)", "-x264-params", "aud=1", "-threads",
                       std::to_string(plan.threadsEach), "-f", "h264", "pipe:1"});
    return a;
}

// The reader threads use this object's members and must be joined before those are destroyed.
SegmentEncoders::~SegmentEncoders() { stopAll(true); }

// Keeps a pointer to mux, which must outlive the readers. No process starts here: each worker
// keeps pid -1 until writeFrame reaches its first segment, so a short show leaves the later ones
// unstarted.
bool SegmentEncoders::start(const Settings& settings, int width, int height, int bytesPerPixel, Encoder& mux) {
    settings_ = settings;
    width_ = width;
    height_ = height;
    bytesPerPixel_ = bytesPerPixel;
    mux_ = &mux;
    program_ = settings.ffmpeg.empty() ? findFfmpeg() : settings.ffmpeg;
    if (program_.empty()) return fail("the ffmpeg program is not on PATH");
    plan_ = planSegments(settings.fps, settings.jobs, availableCores(),
                         static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel));
    workers_.clear();
    for (int i = 0; i < plan_.encoders; ++i) workers_.push_back(std::make_unique<Worker>());
    frames_ = 0;
    nextSegment_ = unitsDelivered_ = 0;
    waiting_.clear();
    deliveryError_.clear();
    error_.clear();
    return true;
}

// Once it succeeds, the worker holds the process, the read end of its output and the writer on its
// input. The close-on-exec flags keep one encoder's pipe ends out of the others, where an
// inherited write end would hold back the end of file.
bool SegmentEncoders::startWorker(int index) {
    Worker& w = *workers_[static_cast<size_t>(index)];
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    // Clear of the numbers the child's descriptors take.
    const int childIn = ::fcntl(in[0], F_DUPFD_CLOEXEC, 10), childOut = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10);
    ::close(in[0]);
    ::close(out[1]);
    ::fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
    pid_t pid = -1;
    // The parent's copies of the child's ends are closed straight after, whether or not the spawn
    // worked; the reader sees the end of the stream only when no write end is left open.
    const int rc = spawnProgram(program_, segmentArguments(settings_, width_, height_, bytesPerPixel_, plan_),
                                {{3, childIn}, {1, childOut}}, pid);
    ::close(childIn);
    ::close(childOut);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return fail("cannot run " + program_ + ": " + std::strerror(rc));
    }
    w.pid = pid;
    w.output = out[0];
    w.input.start(in[1]);
    // Started last, because read uses w.output at once.
    w.reader = std::thread([this, index] { read(index); });
    return true;
}

// One encoder's stream, cut into its segments: index, index + encoders, ...
void SegmentEncoders::read(int index) {
    // Pieces come out in the order this worker was given them, so counting in steps of the encoder
    // count recovers their numbers: with 4 encoders, worker 1 yields segments 1, 5, 9.
    Worker& w = *workers_[static_cast<size_t>(index)];
    AccessUnitCutter cutter(static_cast<uint64_t>(plan_.framesPerSegment));
    uint64_t segment = static_cast<uint64_t>(index);
    const uint64_t step = static_cast<uint64_t>(plan_.encoders);
    std::vector<uint8_t> buffer(1 << 20), piece;
    for (;;) {
        const ssize_t n = ::read(w.output, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        cutter.add(buffer.data(), static_cast<size_t>(n));
        while (cutter.next(piece)) {
            deliver(segment, std::move(piece));
            segment += step;
        }
    }
    std::vector<uint8_t> last = cutter.rest();
    if (!last.empty()) deliver(segment, std::move(last));
    ::close(w.output);
    w.output = -1;
}

// Called from every reader thread. If segment 2 arrives before 1 it waits in the map, and the
// arrival of 1 then writes both. The mux is written under the lock, so two readers cannot mix
// their bytes.
void SegmentEncoders::deliver(uint64_t segment, std::vector<uint8_t>&& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_[segment] = std::move(bytes);
    for (auto it = waiting_.find(nextSegment_); it != waiting_.end(); it = waiting_.find(nextSegment_)) {
        // After a failed write, segments are still taken off and counted, so the map does not fill
        // up; writeFrame or finish reports the error.
        if (deliveryError_.empty() && !mux_->writeEncoded(it->second.data(), it->second.size()))
            deliveryError_ = std::string("ffmpeg stopped reading: ") + std::strerror(mux_->videoError());
        waiting_.erase(it);
        ++nextSegment_;
    }
}

bool SegmentEncoders::writeFrame(const uint8_t* pixels, uint32_t bytesPerLine) {
    // fail() joins the readers, which take the lock to deliver: never call it holding the lock.
    std::string delivery;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delivery = deliveryError_;
    }
    if (!delivery.empty()) return fail(delivery);
    const uint64_t segment = frames_ / static_cast<uint64_t>(plan_.framesPerSegment);
    // With 60 frames a segment and 4 encoders, frame 250 is in segment 4 and goes to worker 0.
    const int index = static_cast<int>(segment % static_cast<uint64_t>(plan_.encoders));
    Worker& w = *workers_[static_cast<size_t>(index)];
    if (w.pid < 0 && !startWorker(index)) return false;
    frameRows(pixels, bytesPerLine, width_, height_, bytesPerPixel_, rows_);
    if (!w.input.write(rows_.data(), static_cast<int>(rows_.size()), plan_.framesQueued)) {
        // Its status tells more than the broken pipe; it ends by itself once its input has.
        std::string message = std::string("ffmpeg stopped reading: ") + std::strerror(w.input.error());
        w.input.stop();
        if (w.reader.joinable()) w.reader.join();
        const int status = waitChild(w.pid);
        w.pid = -1;
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) message += " (ffmpeg " + describeStatus(status) + ")";
        return fail(message);
    }
    ++frames_;
    return true;
}

// Ends all the inputs before joining any reader, since a reader returns only when its ffmpeg
// closes its output; the encoders can thus wind up side by side. Each reader is joined before its
// process is waited for, so that a full output pipe cannot keep ffmpeg from exiting. The first
// failure found is the one kept.
bool SegmentEncoders::finish() {
    std::string failure;
    for (auto& wp : workers_) {
        Worker& w = *wp;
        if (w.pid < 0) continue;
        if (!w.input.finish() && failure.empty())
            failure = std::string("ffmpeg stopped reading: ") + std::strerror(w.input.error());
    }
    for (auto& wp : workers_) {
        Worker& w = *wp;
        if (w.reader.joinable()) w.reader.join();
        if (w.pid < 0) continue;
        const int status = waitChild(w.pid);
        w.pid = -1;
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && failure.empty())
            failure = "ffmpeg failed (" + describeStatus(status) + ")";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure.empty() && !deliveryError_.empty()) failure = deliveryError_;
    // Rounded up for a short last segment: 250 frames at 60 a segment make 5. A count that
    // differs, or a segment still waiting, means that part of the stream is absent.
    const uint64_t segments = (frames_ + static_cast<uint64_t>(plan_.framesPerSegment) - 1) /
                              static_cast<uint64_t>(plan_.framesPerSegment);
    if (failure.empty() && (nextSegment_ != segments || !waiting_.empty()))
        failure = "the H.264 encoders returned " + std::to_string(nextSegment_) + " of " + std::to_string(segments) +
                  " segments";
    error_ = failure;
    return failure.empty();
}

bool SegmentEncoders::fail(const std::string& message) {
    error_ = message;
    stopAll(true);
    return false;
}

// Can be repeated: a stopped worker has pid -1 and no joinable reader. The signal goes out first
// so that the process ends and closes its output, which lets the join return.
void SegmentEncoders::stopAll(bool kill) {
    for (auto& wp : workers_) {
        Worker& w = *wp;
        if (kill && w.pid > 0) ::kill(w.pid, SIGTERM);
        w.input.stop();
        if (w.reader.joinable()) w.reader.join();
        if (w.pid > 0) waitChild(w.pid);
        w.pid = -1;
    }
}

void SegmentEncoders::abandon() { stopAll(true); }

}  // namespace host::encoder
