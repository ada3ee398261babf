/*
 * Writes 16-bit samples to a WAV output in one of two ways, chosen in open by whether the
 * descriptor can seek. Without seeking, the code writes its own header and sound sends the samples
 * as bytes; otherwise libsndfile writes through the same descriptor and completes the header on
 * closing. A run ends with finish, which commits the output, or abandon, which discards it.
 */
#include "host/wav.h"

#include <sndfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/message.h"
#include "host/signals.h"
#include "machine/clock.h"
#include "platform/platform.h"

namespace host {

namespace {

// Stores the low byte first whatever the host's byte order, as WAV requires, and moves the
// caller's pointer on: 0x1234 becomes 34 12.
void put16(uint8_t*& p, uint32_t v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t*& p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}

}  // namespace

// A pipe may take only part of the data, so it loops until all is written and retries a call cut
// short by a signal. On false, errno holds the reason.
bool WavOutput::writeAll(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(out_.fd(), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WavOutput::open(const std::string& path, std::string& error) {
    path_ = path;
    if (!out_.open(path)) {
        error = "--wav: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // libsndfile writes a WAV only where it can seek back to fill in the sizes.
    stream_ = ::lseek(out_.fd(), 0, SEEK_CUR) < 0;
    if (stream_) {
        // The fields below add up to exactly these 44 bytes; a changed field needs a changed size.
        uint8_t header[44];
        uint8_t* p = header;
        const uint32_t unknown = 0xFFFFFFFF;
        std::memcpy(p, "RIFF", 4), p += 4;
        put32(p, unknown);
        std::memcpy(p, "WAVEfmt ", 8), p += 8;
        put32(p, 16);  // the format chunk's size
        put16(p, 1);   // PCM
        put16(p, 1);   // mono
        put32(p, machine::clock::sampleRate);
        put32(p, machine::clock::sampleRate * 2);  // bytes a second
        put16(p, 2);                               // bytes a frame
        put16(p, 16);                              // bits a sample
        std::memcpy(p, "data", 4), p += 4;
        put32(p, unknown);
        if (!writeAll(header, sizeof header)) {
            error = "--wav: cannot write " + path + ": " + std::strerror(errno);
            out_.discard();
            return false;
        }
        return true;
    }
    SF_INFO info{};
    info.samplerate = machine::clock::sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    errno = 0;
    // The descriptor stays the file's: libsndfile writes the header through it when it closes.
    file_ = sf_open_fd(out_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        // Saved before building the message can change it; where it is zero, libsndfile's own
        // reason is used.
        const int code = errno;
        error = "--wav: cannot write " + path + ": " + (code ? std::strerror(code) : sf_strerror(nullptr));
        out_.discard();
        return false;
    }
    return true;
}

// Never returns, so sound needs no error path after it. A pending interruption ends the run first,
// before any write error is reported.
void WavOutput::failWrite(int error) {
    signals::exitIfPending();
    reportWriteError("--wav", path_, error);
    platform::exitToDos(1);
}

void WavOutput::sound(const int16_t* samples, int count) {
    if (stream_) {
        if (!out_.isOpen()) return;
        // Room for 1,024 samples of two bytes: a count of 2,500 goes out as 1,024, 1,024 and 452.
        uint8_t bytes[2 * 1024];
        while (count > 0) {
            const int n = count < 1024 ? count : 1024;
            uint8_t* p = bytes;
            for (int i = 0; i < n; ++i) put16(p, static_cast<uint16_t>(samples[i]));
            if (!writeAll(bytes, size_t(n) * 2)) failWrite(errno);
            samples += n;
            count -= n;
        }
        return;
    }
    if (!file_) return;
    errno = 0;
    if (sf_write_short(file_, samples, count) != count) failWrite(errno);
}

// Clears file_ before closing, so a second call cannot close the handle again. In the stream form
// there is no handle and it succeeds at once.
bool WavOutput::close() {
    if (!file_) return true;
    SNDFILE* file = file_;
    file_ = nullptr;
    errno = 0;
    return sf_close(file) == 0;
}

bool WavOutput::finish() {
    if (!out_.isOpen()) return true;
    // Closing comes first, so the header has its final sizes before the file is committed.
    if (!close() || !out_.commit()) {
        const int error = errno;
        out_.discard();
        reportWriteError("--wav", path_, error);
        return false;
    }
    return true;
}

// The result of closing does not matter here, since the output is thrown away.
void WavOutput::abandon() {
    close();
    out_.discard();
}

}  // namespace host
