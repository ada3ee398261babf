#include "host/wav.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/clock.h"
#include "platform/platform.h"

namespace host {

bool WavOutput::open(const std::string& path, std::string& error) {
    path_ = path;
    if (!out_.open(path)) {
        error = "--wav: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    SF_INFO info{};
    info.samplerate = machine::clock::sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    errno = 0;
    // The descriptor stays the file's: libsndfile writes the header through it when it closes.
    file_ = sf_open_fd(out_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        const int code = errno;
        error = "--wav: cannot write " + path + ": " + (code ? std::strerror(code) : sf_strerror(nullptr));
        out_.discard();
        return false;
    }
    return true;
}

void WavOutput::failWrite(int error) {
    std::fprintf(stderr, "--wav: cannot write %s: %s\n", path_.c_str(), std::strerror(error ? error : EIO));
    platform::exitToDos(1);
}

void WavOutput::sound(const int16_t* samples, int count) {
    if (!file_) return;
    errno = 0;
    if (sf_write_short(file_, samples, count) != count) failWrite(errno);
}

bool WavOutput::close() {
    if (!file_) return true;
    SNDFILE* file = file_;
    file_ = nullptr;
    errno = 0;
    return sf_close(file) == 0;
}

bool WavOutput::finish() {
    if (!out_.isOpen()) return true;
    if (!close() || !out_.commit()) {
        const int error = errno;
        out_.discard();
        std::fprintf(stderr, "--wav: cannot write %s: %s\n", path_.c_str(), std::strerror(error ? error : EIO));
        return false;
    }
    return true;
}

void WavOutput::abandon() {
    close();
    out_.discard();
}

}  // namespace host
