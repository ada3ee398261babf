#include "host/frames.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/clock.h"
#include "host/dos.h"
#include "host/vesa.h"
#include "platform/platform.h"

namespace host::frames {

namespace {

struct FramesRecord {
    std::string directory;
    std::FILE* list = nullptr;
    int fps = 60;
};

const int32_t* partIndexSource = nullptr;
const int32_t* partTimeSource = nullptr;

FramesRecord state;

// libpng reports errors through longjmp; this keeps the C++ frames out of its way.
bool encode(std::FILE* out, const vesa::Display& d, png_bytep* rows) {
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
    if (d.bitsPerPixel == 32) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

[[noreturn]] void failWrite(const std::string& path, int error) {
    std::fprintf(stderr, "--frames: cannot write %s: %s\n", path.c_str(), std::strerror(error ? error : EIO));
    platform::exitToDos(1);
}

void writeFrame(uint64_t number, double seconds) {
    char name[32];
    std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(number));
    const std::string path = state.directory + name;
    errno = 0;
    if (!writePng(path)) failWrite(path, errno);
    if (std::fprintf(state.list, "%llu,%.6f,%d,%d\n", static_cast<unsigned long long>(number), seconds,
                     partIndexSource ? static_cast<int>(*partIndexSource) : 0,
                     partTimeSource ? static_cast<int>(*partTimeSource) : 0) < 0)
        failWrite(state.directory + "/frames.csv", errno);
}

}  // namespace

void setPartSource(const int32_t* partIndex, const int32_t* partTime) {
    partIndexSource = partIndex;
    partTimeSource = partTime;
}

bool writePng(const std::string& path) {
    const vesa::Display d = vesa::display();
    if (!d.graphics) return true;
    // Written beside its name and renamed when complete, so no half frame carries a frame's name.
    const std::string temp = path + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return false;
    std::vector<png_bytep> rows(static_cast<size_t>(d.height));
    for (int y = 0; y < d.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(d.pixels + size_t(y) * d.bytesPerLine);
    bool ok = encode(out, d, rows.data());
    int error = errno;
    // What stdio still holds is written here: a full disk often shows only now.
    if (std::fclose(out) != 0 && ok) ok = false, error = errno;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        std::remove(temp.c_str());
        errno = error;
    }
    return ok;
}

bool open(const std::string& directory, int fps, std::string& error) {
    state = FramesRecord{};
    state.directory = directory;
    state.fps = fps;
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "--frames: cannot create " + directory + ": " + std::strerror(errno);
        return false;
    }
    // The list is renamed to frames.csv when the run has ended well: a run that fails on the way
    // leaves its frames, but no list that looks complete.
    const std::string listPath = directory + "/frames.csv";
    state.list = std::fopen((listPath + ".part").c_str(), "w");
    if (!state.list) {
        error = "--frames: cannot write " + listPath + ": " + std::strerror(errno);
        return false;
    }
    std::fputs("frame,seconds,partIndex,partTime\n", state.list);
    clock::setFrameSink(writeFrame);
    return true;
}

void finish() {
    clock::setFrameSink(nullptr);
    if (!state.list) return;
    std::FILE* list = state.list;
    state.list = nullptr;
    const std::string path = state.directory + "/frames.csv", temp = path + ".part";
    const bool wanted = dos::exitStatus() == 0;
    errno = 0;
    const bool clean = !std::ferror(list);
    const bool written = std::fclose(list) == 0 && clean;
    if (written && wanted && std::rename(temp.c_str(), path.c_str()) == 0) return;
    const int error = errno;
    std::remove(temp.c_str());
    if (wanted) failWrite(path, error);
}

}  // namespace host::frames
