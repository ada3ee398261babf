// --video FILE: the frames and the sound of an offline run encoded by the ffmpeg program. Raw
// frames go through one pipe and raw sound (signed 16-bit mono, 44,100 Hz) through another, so
// that ffmpeg stamps frame k at k / fps and the sound from its first sample at 0.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/file.h"
#include "machine/output.h"

namespace host::encoder {

enum class Container { mp4, mkv, webm };

// The container a file name asks for by its extension (.mp4, .mkv, .webm, any case); false for
// any other name.
bool containerFor(const std::string& path, Container& container);

// The ffmpeg program on PATH, or an empty string when there is none.
std::string findFfmpeg();

struct Settings {
    std::string path;    // the finished file; written beside it until it is complete
    int fps = 60;
    int scale = 1;       // nearest-neighbour enlargement before encoding
    std::string ffmpeg;  // the program to run; empty: findFfmpeg()
};

// The ffmpeg command line for frames of width x height with 3 or 4 bytes per pixel (blue, green,
// red[, unused]), read from fd 3, and the sound read from fd 4.
std::vector<std::string> ffmpegArguments(const Settings& settings, Container container, int width, int height,
                                         int bytesPerPixel, const std::string& outputPath);

// One ffmpeg process. Writes never block the caller on one pipe while ffmpeg waits for the other.
class Encoder {
public:
    Encoder() = default;
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Starts ffmpeg. False (error() says why) when it cannot.
    bool start(const Settings& settings, int width, int height, int bytesPerPixel);
    // One frame: height rows of width pixels, rows bytesPerLine apart.
    bool writeFrame(const uint8_t* pixels, uint32_t bytesPerLine);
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

private:
    struct Pipe {
        int fd = -1;
        std::vector<uint8_t> pending;
        size_t offset = 0;
        size_t waiting() const { return pending.size() - offset; }
    };
    bool queue(Pipe& pipe, const void* data, size_t size);
    // Writes what the pipes can take; with wait, blocks until the video pipe holds at most limit
    // bytes beyond what ffmpeg has taken (the sound pipe drains meanwhile).
    bool drain(size_t limit);
    bool fail(const std::string& message);
    void closePipes();
    int reap(bool block);

    Pipe video_, sound_;
    pid_t pid_ = -1;
    int width_ = 0, height_ = 0, bytesPerPixel_ = 0;
    AtomicFile file_;
    std::string error_;
    uint64_t frames_ = 0, samples_ = 0;
    std::vector<uint8_t> row_;
};

// The show's --video output: the frames and sound of the run through one encoder.
class VideoOutput : public machine::Output {
public:
    // Checks that the file can be made (exit status 2 with one line when ffmpeg is missing or the
    // name has no video extension); 0 when set up. ffmpeg starts with the first frame.
    int open(const Settings& settings);

    void frame(const machine::Frame& frame) override;
    void sound(const int16_t* samples, int count) override;
    bool finish() override;
    void abandon() override;

private:
    [[noreturn]] void failVideo();

    Settings settings_;
    Encoder encoder_;
    bool started_ = false;
    bool done_ = false;
};

// The checks of VideoOutput::open alone, with no effect (main runs them before it creates anything).
int check(const Settings& settings);

}  // namespace host::encoder
