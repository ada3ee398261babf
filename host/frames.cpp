#include "host/frames.h"

#include <png.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/message.h"
#include "host/signals.h"
#include "platform/platform.h"

namespace host {

namespace {

// libpng reports errors through longjmp; this keeps the C++ frames out of its way. Rows are
// blue, green, red (and a fourth byte at 32 bits, not part of the picture), or plain red, green,
// blue when rgb; either gives the same file.
bool encode(std::FILE* out, int width, int height, int bitsPerPixel, bool rgb, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (!rgb) {
        png_set_bgr(png);
        if (bitsPerPixel == 32) png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writeRows(const std::string& path, int width, int height, int bitsPerPixel, bool rgb, const uint8_t* pixels,
               size_t bytesPerLine) {
    AtomicFile file;
    if (!file.open(path)) return false;
    std::FILE* out = file.stream();
    if (!out) return false;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels + size_t(y) * bytesPerLine);
    errno = 0;
    if (!encode(out, width, height, bitsPerPixel, rgb, rows.data())) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return file.commit();
}

}  // namespace

bool writePng(const std::string& path, const machine::vesa::Display& d) {
    if (!d.graphics) return true;
    return writeRows(path, d.width, d.height, d.bitsPerPixel, false, d.pixels, d.bytesPerLine);
}

int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

FramesOutput::~FramesOutput() { stop(false); }

bool FramesOutput::open(const std::string& directory, int jobs, std::string& error) {
    directory_ = directory;
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "--frames: cannot create " + directory + ": " + std::strerror(errno);
        return false;
    }
    const std::string listPath = directory + "/frames.csv";
    if (!list_.open(listPath) || !list_.stream()) {
        error = "--frames: cannot write " + listPath + ": " + std::strerror(errno);
        list_.discard();
        return false;
    }
    std::fputs("frame,seconds,partIndex,partTime\n", list_.stream());
    const int n = std::max(1, jobs);
    // Enough frames queued that no worker waits for the show; few enough to stay small.
    limit_ = 2 * static_cast<size_t>(n) + 2;
    stopping_ = false;
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    return true;
}

void FramesOutput::work() {
    std::vector<uint8_t> rgb;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        const bool skip = failed_;
        lock.unlock();
        errno = 0;
        bool ok = true;
        if (!skip) {
            // The file's red, green, blue, made here rather than by libpng row by row: the same file.
            const size_t pixels = static_cast<size_t>(job.width) * job.height;
            rgb.resize(pixels * 3);
            const uint8_t* from = job.buffer.data();
            for (size_t i = 0; i < pixels; ++i, from += job.bytesPerPixel) {
                rgb[3 * i] = from[2];
                rgb[3 * i + 1] = from[1];
                rgb[3 * i + 2] = from[0];
            }
            ok = writeRows(job.path, job.width, job.height, 24, true, rgb.data(), static_cast<size_t>(job.width) * 3);
        }
        const int code = errno;
        lock.lock();
        if (!ok && !failed_) {
            failed_ = true;
            failedPath_ = job.path;
            failedError_ = code;
        }
        spare_.push_back(std::move(job.buffer));
        --inFlight_;
        space_.notify_all();
    }
}

void FramesOutput::stop(bool drain) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!drain) {
            inFlight_ -= queue_.size();
            queue_.clear();
        }
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void FramesOutput::failWrite(const std::string& path, int error) {
    stop(false);
    // A write cut short by an interruption ends the run as the interruption.
    signals::exitIfPending();
    reportWriteError("--frames", path, error);
    platform::exitToDos(1);
}

void FramesOutput::frame(const machine::Frame& frame) {
    const machine::vesa::Display& d = frame.display();
    if (!d.graphics) return;
    char name[32];
    std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(frame.number));

    Job job;
    job.path = directory_ + name;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [this] { return failed_ || inFlight_ < limit_; });
        if (failed_) {
            lock.unlock();
            failWrite(failedPath_, failedError_);
        }
        if (!spare_.empty()) {
            job.buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // The show draws the next frame into the same memory: the worker gets a copy of its rows.
    const size_t rowBytes = static_cast<size_t>(d.width) * (d.bitsPerPixel / 8);
    job.width = d.width;
    job.height = d.height;
    job.bytesPerPixel = d.bitsPerPixel / 8;
    job.buffer.resize(rowBytes * static_cast<size_t>(d.height));
    for (int y = 0; y < d.height; ++y)
        std::memcpy(job.buffer.data() + rowBytes * y, d.pixels + static_cast<size_t>(y) * d.bytesPerLine, rowBytes);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
        ++inFlight_;
    }
    work_.notify_one();

    if (std::fprintf(list_.stream(), "%llu,%.6f,%d,%d\n", static_cast<unsigned long long>(frame.number),
                     frame.seconds, platform::framePart(), platform::framePartTime()) < 0)
        failWrite(directory_ + "/frames.csv", errno);
}

bool FramesOutput::finish() {
    if (!list_.isOpen()) return true;
    stop(true);
    if (failed_) {
        list_.discard();
        reportWriteError("--frames", failedPath_, failedError_);
        return false;
    }
    errno = 0;
    if (list_.commit()) return true;
    const int error = errno;
    reportWriteError("--frames", directory_ + "/frames.csv", error);
    return false;
}

void FramesOutput::abandon() {
    stop(false);
    list_.discard();
}

}  // namespace host
