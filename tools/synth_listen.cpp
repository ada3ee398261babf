// synth_listen: renders the soundtrack through renderSample alone, as the show's start order does
// (two stream halves before the instruments are precomputed), and prints its levels per passage
// of the script. Optionally writes the sound as raw signed 16-bit mono (--raw FILE), as a WAV file
// (--wav FILE) and one line of levels per second (--levels FILE, CSV).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/wav.h"
#include "synth/state.h"
#include "synth/sync.h"
#include "synth/synth.h"

namespace {

struct Passage {
    long firstTick, lastTick;
    const char* what;
};

// The arrangement as the script lays it out.
constexpr Passage passages[] = {
    {0, 1711, "noise pad swells in (parts 1, 3)"},
    {1712, 2156, "plucked power chords, drums (part 0)"},
    {2157, 2601, "noise pad (part 3)"},
    {2602, 3448, "plucked power chords, drums (part 0)"},
    {3449, 4360, "held chord, feedback rising, drive fading"},
    {4361, 5341, "held chord fading, drums fade out"},
    {5342, 8398, "acid bass with drums"},
    {8399, 15392, "acid bass, reverb, drums"},
};

struct Levels {
    double sum = 0, sumSquares = 0, peak = 0;
    long samples = 0, clipped = 0, longestClip = 0, silent = 0;
};

void add(Levels& l, int v, long& clipRun) {
    const double s = v - 32768.0;
    l.sum += s;
    l.sumSquares += s * s;
    l.peak = std::fmax(l.peak, std::fabs(s));
    ++l.samples;
    l.silent += v == 32768;
    if (v == 0 || v == 65535) {
        ++l.clipped;
        ++clipRun;
        if (clipRun > l.longestClip) l.longestClip = clipRun;
    } else {
        clipRun = 0;
    }
}

double dbfs(double v) { return v > 0 ? 20.0 * std::log10(v / 32768.0) : -INFINITY; }

double mean(const Levels& l) { return l.sum / l.samples; }
double rms(const Levels& l) { return std::sqrt(l.sumSquares / l.samples); }
// The level of what is heard: the frozen outputs of voices that are not running stay in the mix
// as a constant offset.
double acRms(const Levels& l) { return std::sqrt(std::fmax(0.0, l.sumSquares / l.samples - mean(l) * mean(l))); }

}  // namespace

int main(int argc, char** argv) {
    const char *rawPath = nullptr, *wavPath = nullptr, *levelsPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--raw") == 0) {
            rawPath = argv[++i];
        } else if (i + 1 < argc && std::strcmp(argv[i], "--wav") == 0) {
            wavPath = argv[++i];
        } else if (i + 1 < argc && std::strcmp(argv[i], "--levels") == 0) {
            levelsPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--raw FILE] [--wav FILE] [--levels FILE]\n", argv[0]);
            return 2;
        }
    }

    constexpr long endSample = 15393L * 735;  // through the tick that raises the end flag
    std::vector<int16_t> sound(endSample);
    synth::resetSynth();
    for (long i = 0; i < endSample; ++i) {
        if (i == 2048) synth::precomputeInstruments();
        sound[i] = static_cast<int16_t>(static_cast<int>(synth::renderSample() & 0xffff) - 32768);
    }

    std::printf("%-7s %-7s %-42s %8s %8s %8s %8s %8s %8s %7s\n", "from s", "to s", "passage", "RMS dB", "AC dB",
                "offset", "peak dB", "clipped", "max run", "silent");
    for (const Passage& p : passages) {
        Levels l;
        long run = 0;
        for (long i = p.firstTick * 735; i < (p.lastTick + 1) * 735; ++i) add(l, sound[i] + 32768, run);
        std::printf("%-7.2f %-7.2f %-42s %8.1f %8.1f %8.0f %8.1f %8ld %8ld %7ld\n", p.firstTick / 60.0,
                    (p.lastTick + 1) / 60.0, p.what, dbfs(rms(l)), dbfs(acRms(l)), mean(l), dbfs(l.peak), l.clipped,
                    l.longestClip, l.silent);
    }

    if (levelsPath) {
        std::FILE* f = std::fopen(levelsPath, "w");
        if (!f) {
            std::perror(levelsPath);
            return 1;
        }
        std::fprintf(f, "second,rmsDbfs,acRmsDbfs,offset,peakDbfs,clipped\n");
        for (long s = 0; s * 44100 < endSample; ++s) {
            Levels l;
            long run = 0;
            for (long i = s * 44100; i < std::min(endSample, (s + 1) * 44100); ++i) add(l, sound[i] + 32768, run);
            std::fprintf(f, "%ld,%.2f,%.2f,%.0f,%.2f,%ld\n", s, dbfs(rms(l)), dbfs(acRms(l)), mean(l), dbfs(l.peak),
                         l.clipped);
        }
        std::fclose(f);
    }
    if (rawPath) {
        std::FILE* f = std::fopen(rawPath, "wb");
        if (!f || std::fwrite(sound.data(), sizeof(int16_t), sound.size(), f) != sound.size() || std::fclose(f)) {
            std::perror(rawPath);
            return 1;
        }
    }
    if (wavPath) {
        // The program's own WAV output, as --wav writes it.
        host::WavOutput wav;
        std::string error;
        if (!wav.open(wavPath, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        wav.sound(sound.data(), static_cast<int>(sound.size()));
        if (!wav.finish()) return 1;
    }
    return 0;
}
