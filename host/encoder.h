// --video FILE: the frames and the sound of an offline run encoded by the ffmpeg program. Raw
// frames go through one pipe and raw sound (signed 16-bit mono, 44,100 Hz) through another, so
// that ffmpeg stamps frame k at k / fps and the sound from its first sample at 0. The show's
// thread writes each frame straight from video memory; a thread of its own feeds the sound, so
// that neither pipe ever waits for the other.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/file.h"
#include "machine/output.h"

namespace host::encoder {

// Videos with sound, and the short silent clips (.gif, .webp) that need --end.
enum class Container { mp4, mkv, webm, gif, webp };

// The container a file name asks for by its extension (any case); false for any other name.
bool containerFor(const std::string& path, Container& container);
bool isClip(Container container);
// Clips longer than this ask for a shorter window.
constexpr double longestClip = 30.0;

// The ffmpeg program on PATH, or an empty string when there is none.
std::string findFfmpeg();

struct Chapter {
    double start = 0.0;  // seconds from the video's first frame
    int part = 0;
    std::string title;
};
// A chapter's title: "part 2, net and trail".
std::string chapterTitle(int part);

struct Settings {
    std::string path;    // the finished file; written beside it until it is complete
    int fps = 60;
    int scale = 1;       // nearest-neighbour enlargement before encoding
    int size = 0;        // a sharing preset's frame height (1080, 1440, 2160): sets the scale itself
    bool scaleGiven = false;      // --scale on the command line (a preset excludes it)
    double start = 0.0;           // the window, for the checks of a clip and the chapters' end
    double end = -1.0;
    std::vector<Chapter> chapters;  // .mp4, .mkv and .webm carry them
    std::string ffmpeg;  // the program to run; empty: findFfmpeg()
    int jobs = 0;        // H.264 encoders at once; 0: one per processor
};

// The enlargement a run of a picture `height` rows high gets: the preset's largest whole one
// that fits its height, else the scale asked for.
int effectiveScale(const Settings& settings, int height);
// The frame rate a container is written at for a show run at fps: GIF's delays are hundredths of
// a second (so 50 at most, and rates that divide 100 exactly); WebP's are milliseconds (60 at most).
int outputFps(Container container, int fps);

// What reaches the ffmpeg that writes the file on fd 3: raw frames, or H.264 that the segment
// encoders made (.mp4 and .mkv).
enum class VideoInput { raw, h264 };
// Whether a container's video is encoded in segments beside the show.
bool encodedInSegments(Container container);

// The ffmpeg command line for frames of width x height with 3 or 4 bytes per pixel (blue, green,
// red[, unused]), read from fd 3, and the sound read from fd 4 (videos only); chaptersPath names an
// ffmetadata file or is empty. outputPath goes to ffmpeg as given.
std::vector<std::string> ffmpegArguments(const Settings& settings, Container container, int width, int height,
                                         int bytesPerPixel, const std::string& outputPath,
                                         const std::string& chaptersPath = {}, VideoInput input = VideoInput::raw);

// The colour conversion and enlargement before H.264, and the H.264 settings.
std::vector<std::string> h264Arguments(const Settings& settings, int height);

// Starts program with args; `fds` gives the child's descriptors (child's number, ours), standard
// input reads /dev/null. 0, or the error number.
int spawnProgram(const std::string& program, std::vector<std::string> args,
                 const std::vector<std::pair<int, int>>& fds, pid_t& pid);
// Waits for a child; its wait status (EINTR retried), or 0x7f00 when it is lost.
int waitChild(pid_t pid);
std::string describeStatus(int status);

// A path for ffmpeg that no option or protocol parser can misread: absolute, with file:.
std::string ffmpegFileName(const std::string& path);

// The ffmetadata text of the chapters; each ends at the next one, the last at `duration`.
std::string chapterMetadata(const std::vector<Chapter>& chapters, double duration);

// One pipe into ffmpeg with a thread of its own. What the pipe takes at once goes straight from
// the caller's memory; the rest is copied once into a queue that the thread writes as ffmpeg
// reads, so that the show never waits on one pipe while ffmpeg waits for the other.
class PipeWriter {
public:
    ~PipeWriter() { stop(); }
    // Takes the write end (made non-blocking here) and starts the thread.
    void start(int fd);
    bool started() const { return thread_.joinable(); }
    // Writes the bytes of the pieces in order; waits first while `limit` chunks are queued.
    // False once a write has failed (error() then says why).
    bool write(const iovec* pieces, int count, size_t limit);
    // Writes what is queued, closes the pipe and ends the thread. False when a write failed.
    bool finish();
    // Drops what is queued, closes the pipe and ends the thread.
    void stop();
    int error();

private:
    void loop();
    bool writeAll(const uint8_t* data, size_t size);

    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    bool busy_ = false, end_ = false;
    bool direct_ = false;  // a caller writes to the descriptor itself
    std::atomic<bool> drop_{false};
    int error_ = 0;
};

// A frame's rows as pieces for a pipe: one block, or the rows gathered where the lines have a gap.
void frameRows(const uint8_t* pixels, uint32_t bytesPerLine, int width, int height, int bytesPerPixel,
               std::vector<iovec>& rows);

// One ffmpeg process.
class Encoder {
public:
    Encoder() = default;
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Starts ffmpeg. False (error() says why) when it cannot.
    bool start(const Settings& settings, int width, int height, int bytesPerPixel,
               VideoInput input = VideoInput::raw);
    // One frame: height rows of width pixels, rows bytesPerLine apart; written before it returns.
    bool writeFrame(const uint8_t* pixels, uint32_t bytesPerLine);
    // Encoded video (VideoInput::h264), queued; one caller at a time, beside the other calls.
    // False once the pipe failed (videoError() says why); the caller reports it.
    bool writeEncoded(const uint8_t* data, size_t size);
    int videoError() { return video_.error(); }
    // Queued for the sound thread (ignored by a clip, which has no sound).
    bool writeSound(const int16_t* samples, int count);
    // Ends the streams and waits for ffmpeg; the file gets its name only when ffmpeg succeeded,
    // otherwise the partial file is removed.
    bool finish();
    // Stops ffmpeg and removes the partial file.
    void abandon();

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    uint64_t framesWritten() const { return frames_; }
    uint64_t samplesWritten() const { return samples_; }
    const std::string& partialPath() const { return file_.writingPath(); }
    const std::string& chaptersPath() const { return chapters_; }

private:
    bool fail(const std::string& message);
    void removeChapters();
    int reap(bool block);

    PipeWriter video_, sound_;
    size_t framesQueued_ = 8;  // frames the video queue may hold before the show waits
    std::vector<iovec> rows_;  // the frame's pieces for the pipe
    pid_t pid_ = -1;
    int width_ = 0, height_ = 0, bytesPerPixel_ = 0;
    bool hasSound_ = false;
    AtomicFile file_;
    std::string chapters_;  // the temporary ffmetadata file
    std::string error_;
    uint64_t frames_ = 0, samples_ = 0;
};

class SegmentEncoders;

// The show's --video output: the frames and sound of the run through one encoder, or (.mp4,
// .mkv) through the segment encoders and the encoder that writes the file.
class VideoOutput : public machine::Output {
public:
    VideoOutput();
    ~VideoOutput() override;
    // Checks that the file can be made (exit status 2 with one line when ffmpeg is missing or the
    // name has no video extension); 0 when set up. ffmpeg starts with the first frame.
    int open(const Settings& settings);

    void frame(const machine::Frame& frame) override;
    void sound(const int16_t* samples, int count) override;
    bool finish() override;
    void abandon() override;

private:
    [[noreturn]] void failVideo(const std::string& error);

    Settings settings_;
    Encoder encoder_;
    std::unique_ptr<SegmentEncoders> segments_;  // .mp4 and .mkv
    bool started_ = false;
    bool done_ = false;
};

// The checks of VideoOutput::open alone, with no effect (main runs them before it creates anything).
int check(const Settings& settings);

// The chapters of the show up to end (< 0: all), one at each part change, at the show time of
// the tick that changes the part. The picture changes a frame or two earlier, as the sound is
// rendered ahead of the frames; a chapter so begins in the new part in both.
std::vector<Chapter> partChapters(double end);

}  // namespace host::encoder
