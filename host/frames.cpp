/*
 * Saves each shown frame as a numbered PNG and adds a row about it to a CSV list. Opening makes
 * the folder and starts the list under a temporary name; each frame then writes its picture before
 * its row, and finishing renames the list into place. Pictures and list both go through
 * AtomicFile, so errno has to survive from the failing call to the message. A failed write during
 * the run ends the program; a failed finish is reported and returned.
 */
#include "host/frames.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/message.h"
#include "host/signals.h"
#include "platform/platform.h"

namespace host {

namespace {

// libpng reports errors through longjmp; this keeps the C++ frames out of its way.
bool encode(std::FILE* out, const machine::vesa::Display& d, png_bytep* rows) {
    // An error inside libpng jumps back to the setjmp below, skipping destructors, so no object
    // that needs one may be created here; the caller owns the row table for that reason.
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
    png_set_IHDR(png, info, static_cast<png_uint_32>(d.width), static_cast<png_uint_32>(d.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Video memory holds blue, green, red (and a fourth byte at 32 bits, not part of the picture).
    png_set_bgr(png);
    // Must follow png_write_info: the header declares three channels, and this makes libpng drop
    // the fourth byte of each pixel.
    if (d.bitsPerPixel == 32) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const std::string& path, const machine::vesa::Display& d) {
    // Outside graphics mode there is no picture: success without a file, though frame() still adds
    // its row.
    if (!d.graphics) return true;
    AtomicFile file;
    if (!file.open(path)) return false;
    std::FILE* out = file.stream();
    if (!out) return false;
    std::vector<png_bytep> rows(static_cast<size_t>(d.height));
    for (int y = 0; y < d.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(d.pixels + size_t(y) * d.bytesPerLine);
    // Cleared so that an old error is not reported; a libpng failure that sets no errno becomes
    // EIO.
    errno = 0;
    if (!encode(out, d, rows.data())) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return file.commit();
}

bool FramesOutput::open(const std::string& directory, std::string& error) {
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
    // Not checked here: a write error stays on the stream, and commit() finds it.
    std::fputs("frame,seconds,partIndex,partTime\n", list_.stream());
    return true;
}

void FramesOutput::failWrite(const std::string& path, int error) {
    // A write cut short by an interruption ends the run as the interruption.
    signals::exitIfPending();
    reportWriteError("--frames", path, error);
    platform::exitToDos(1);
}

void FramesOutput::frame(const machine::Frame& frame) {
    char name[32];
    // Frame 42 becomes /000042.png; numbers above 999999 just grow longer, and 32 bytes hold even
    // the largest.
    std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(frame.number));
    const std::string path = directory_ + name;
    errno = 0;
    if (!writePng(path, frame.display())) failWrite(path, errno);
    if (std::fprintf(list_.stream(), "%llu,%.6f,%d,%d\n", static_cast<unsigned long long>(frame.number),
                     frame.seconds, platform::framePart(), platform::framePartTime()) < 0)
        failWrite(directory_ + "/frames.csv", errno);
}

bool FramesOutput::finish() {
    // A list never opened, or already committed or discarded, counts as success.
    if (!list_.isOpen()) return true;
    errno = 0;
    if (list_.commit()) return true;
    const int error = errno;
    reportWriteError("--frames", directory_ + "/frames.csv", error);
    return false;
}

void FramesOutput::abandon() { list_.discard(); }

}  // namespace host
