/*
 * Renders the soundtrack's voices and their mix into six mono float WAV files in one run of the
 * synthesizer. writeStems opens the files, then frame::runVoices calls takeSample, which copies
 * the values in synth::mixTap into one buffer per stem; flush hands the buffers to libsndfile a
 * block at a time. The Render on writeStems' stack is the state they share, passed as the context
 * pointer. Sound handles are closed before the files are committed, because closing completes the
 * WAV header.
 */
#include "host/stems.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/main.h"
#include "host/file.h"
#include "host/message.h"
#include "host/signals.h"
#include "host/progress.h"
#include "machine/clock.h"
#include "platform/platform.h"
#include "synth/state.h"

namespace host::stems {

namespace {

// Must match the entries of names and of values in takeSample: one index picks a stem's name,
// buffer and file.
constexpr int stemCount = 6;
constexpr size_t block = 8192;

// The sound handle writes through the descriptor that file owns, so it has to be closed before
// file is committed or discarded.
struct Stem {
    std::string path;
    AtomicFile file;
    SNDFILE* sound = nullptr;
    std::vector<float> buffer;
};

struct Render {
    std::unique_ptr<Stem[]> stems{new Stem[stemCount]};
    long last = 0;  // one past the last sample
    long first = 0;
    int error = 0;
    std::string failed;
    progress::Meter meter{stderr, false, 0.0};
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();

    // Stops at the first short write and keeps its path and errno for the caller, with EIO where
    // errno stayed zero.
    bool flush() {
        for (int i = 0; i < stemCount; ++i) {
            Stem& s = stems[i];
            const auto n = static_cast<sf_count_t>(s.buffer.size());
            errno = 0;
            if (n > 0 && sf_write_float(s.sound, s.buffer.data(), n) != n) {
                error = errno ? errno : EIO;
                failed = s.path;
                return false;
            }
            s.buffer.clear();
        }
        return true;
    }
};

double wall(const Render& r) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - r.begun).count();
}

bool takeSample(long index, void* context) {
    auto& r = *static_cast<Render*>(context);
    if (index >= r.last || signals::pending()) return false;
    // Full scale of the card (the offset mix's 0 .. 65,535) is -1 .. 1.
    constexpr float unit = 1.0f / 32768.0f;
    const synth::MixTap& t = synth::mixTap;
    const float values[stemCount] = {t.pad, t.chord, t.bass, t.drums, t.reverb, t.mix};
    for (int i = 0; i < stemCount; ++i) r.stems[i].buffer.push_back(values[i] * unit);
    // The buffers grow in step, so the first one's size speaks for all six.
    if (r.stems[0].buffer.size() >= block) {
        if (!r.flush()) return false;
        r.meter.update(static_cast<double>(index) / machine::clock::sampleRate, wall(r));
    }
    return true;
}

}  // namespace

int writeStems(const std::string& directory, double start, double end) {
    Render r;
    const double length = platform::showLength();
    const double stop = end >= 0.0 ? std::min(end, length) : length;
    // The first sample at or after the start: 0.00001 s is 0.441 samples and gives 1. The small
    // subtraction keeps a product a hair above a whole number from rounding up to the next sample.
    r.first = std::lrint(std::ceil(start * machine::clock::sampleRate - 1e-6));
    r.last = std::lrint(std::ceil(stop * machine::clock::sampleRate - 1e-6));
    // Takes the error by value, since closing and discarding can change errno before it is
    // reported.
    auto fail = [&](const std::string& path, int error) {
        for (int i = 0; i < stemCount; ++i) {
            if (r.stems[i].sound) sf_close(r.stems[i].sound);
            r.stems[i].sound = nullptr;
            r.stems[i].file.discard();
        }
        r.meter.finish(static_cast<double>(r.last) / machine::clock::sampleRate, wall(r));
        reportWriteError("--stems", path, error);
        return 1;
    };
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return fail(directory, errno);
    for (int i = 0; i < stemCount; ++i) {
        Stem& s = r.stems[i];
        s.path = directory + "/" + names[i] + ".wav";
        if (!s.file.open(s.path)) return fail(s.path, errno);
        SF_INFO info{};
        info.samplerate = machine::clock::sampleRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        errno = 0;
        s.sound = sf_open_fd(s.file.fd(), SFM_WRITE, &info, SF_FALSE);
        if (!s.sound) return fail(s.path, errno);
        // Samples beyond full scale stay as they are: the mix is the one before the clip.
        sf_command(s.sound, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        s.buffer.reserve(block);
    }
    r.meter = progress::Meter(stderr, ::isatty(STDERR_FILENO) == 1, stop);
    r.begun = std::chrono::steady_clock::now();
    // An empty window skips the run and yields WAV files without samples.
    if (r.first < r.last) frame::runVoices(r.first, takeSample, &r);
    if (signals::pending()) {
        // Interrupted: nothing stays, and the run ends as the interruption.
        for (int i = 0; i < stemCount; ++i) {
            if (r.stems[i].sound) sf_close(r.stems[i].sound);
            r.stems[i].sound = nullptr;
            r.stems[i].file.discard();
        }
        return signals::exitStatus();
    }
    // An error here comes from a flush inside takeSample; otherwise this flush writes the last,
    // partly filled block.
    if (r.error || !r.flush()) return fail(r.failed, r.error);
    for (int i = 0; i < stemCount; ++i) {
        Stem& s = r.stems[i];
        errno = 0;
        const bool closed = sf_close(s.sound) == 0;
        s.sound = nullptr;
        if (!closed) return fail(s.path, errno);
    }
    for (int i = 0; i < stemCount; ++i)
        if (!r.stems[i].file.commit()) return fail(r.stems[i].path, errno);
    r.meter.finish(stop, wall(r));
    return 0;
}

}  // namespace host::stems
