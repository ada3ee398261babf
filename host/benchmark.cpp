/*
 * Times a run of the show and prints the figures as a table. start puts a timing wrapper around
 * the card's output, and the start-up steps, as they are reported, close one interval and open the
 * next. After the last step, frame and sound calls take turns: a frame call ends the drawing time
 * and a sound call begins the next. All of this gathers in one shared record, which start resets
 * and finish turns into the table.
 */
#include "host/benchmark.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <utility>

#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/vesa.h"
#include "platform/platform.h"

namespace host::benchmark {

namespace {

using Steady = std::chrono::steady_clock;

// The figures are the result, the rest is the timers' bookkeeping. frameBegun counts only while
// frameOpen is set, and stepBegun only while step is a real step number, from 1 up.
struct BenchRecord {
    bool installed = false;
    Figures figures;
    Steady::time_point begun{};
    int step = 0;  // the start-up step running now
    Steady::time_point stepBegun{};
    bool frameOpen = false;  // a frame's drawing is being timed since frameBegun
    Steady::time_point frameBegun{};
    machine::clock::PlayFrames card = nullptr;
    // The handlers the timed ones replaced, indexed by interrupt line.
    std::array<platform::InterruptHandler, 16> handlers{};
};

BenchRecord state;

double since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

void timedPlay(int16_t* out, int frames) {
    auto t = Steady::now();
    state.card(out, frames);
    state.figures.soundSeconds += since(t);
    state.figures.samples += static_cast<uint64_t>(frames);
}

// The card's interrupt handler, timed: the refills, i.e. the synthesizer.
template <int line>
void timedHandler() {
    auto t = Steady::now();
    state.handlers[line]();
    state.figures.synthSeconds += since(t);
}

// An interrupt handler takes no argument, so its line has to be fixed at compile time: entry 5 is
// timedHandler<5>, which calls handlers[5].
template <int... lines>
constexpr std::array<platform::InterruptHandler, 16> makeTimed(std::integer_sequence<int, lines...>) {
    return {timedHandler<lines>...};
}
constexpr auto timedHandlers = makeTimed(std::make_integer_sequence<int, 16>{});

// Can run again at each later step. A line that already has its timed handler is skipped;
// otherwise the wrapper would be stored as its own original and call itself without end.
void wrapHandlers() {
    for (int line = 0; line < 16; ++line) {
        platform::InterruptHandler h = platform::getInterruptHandler(line);
        if (!h || h == timedHandlers[line]) continue;
        // Stored before the wrapper is installed, so an interrupt arriving straight afterwards
        // finds the original.
        state.handlers[line] = h;
        platform::setInterruptHandler(line, timedHandlers[line]);
    }
}

// The frame's drawing ends when the clock takes it (before its sound plays) and the next one
// begins when its sound has played.
void frameTaken(const machine::Frame& frame) {
    if (state.frameOpen) {
        const int part = platform::framePart();
        if (part >= 0 && part < platform::partCount) state.figures.frameSeconds[part].push_back(since(state.frameBegun));
    }
    state.frameOpen = false;
    // Taken from the first frame only; a 320 by 240 display of 32 bits reads "320 x 240, 32-bit
    // mode".
    if (state.figures.mode.empty()) {
        const machine::vesa::Display& d = frame.display();
        state.figures.mode = std::to_string(d.width) + " x " + std::to_string(d.height) + ", " +
                             std::to_string(d.bitsPerPixel) + "-bit mode";
    }
}

void soundTaken() {
    state.frameOpen = true;
    state.frameBegun = Steady::now();
}

// Called as a step begins, so the time since the last call belongs to the step before: reaching
// step 5 adds to stepSeconds[4]. The first call finds step 0 and books nothing. A number past the
// last step ends the start-up and opens the first frame.
void stepReached(int step) {
    const auto now = Steady::now();
    if (state.step >= 1 && state.step <= platform::startupSteps)
        state.figures.stepSeconds[state.step] += std::chrono::duration<double>(now - state.stepBegun).count();
    // The card's handler is in place once it is initialised: time it from here on.
    if (step >= 4) wrapHandlers();
    state.step = step;
    state.stepBegun = now;
    if (step > platform::startupSteps) {
        state.frameOpen = true;
        state.frameBegun = now;
    }
}

// Linux lists the processor here. If the file cannot be opened or has no such line, the loop runs
// out and the fallback name is returned.
std::string processorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    return "unknown processor";
}

// Clearing the flag first means a second call, or one after abandon, prints nothing.
void finishTable() {
    if (!state.installed) return;
    state.installed = false;
    Figures& f = state.figures;
    f.wallSeconds = since(state.begun);
    f.showSeconds = machine::clock::showTime();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in kilobytes, hence the division by 1024 for the MB in the table.
    f.peakKb = usage.ru_maxrss;
    std::fflush(stderr);
    printTable(stdout, f);
    std::fflush(stdout);
}

}  // namespace


// Nearest-rank quantile, so the result is a value that was measured: of 10 values, 0.5 gives rank
// 5 (index 4) and 0.95 gives rank 10 (index 9). The vector is passed by value because nth_element
// reorders it.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    size_t index = rank == 0 ? 0 : std::min(rank - 1, values.size() - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

void printTable(std::FILE* out, const Figures& f) {
    std::fprintf(out, "%s%s%s\n\n", f.title.c_str(), f.mode.empty() ? "" : ", ", f.mode.c_str());
    std::fprintf(out, "start-up step                          ms\n");
    double total = 0.0;
    for (int s = 1; s <= platform::startupSteps; ++s) {
        std::fprintf(out, "  %2d %-32s %8.2f\n", s, platform::startupStepName(s), f.stepSeconds[s] * 1e3);
        total += f.stepSeconds[s];
    }
    std::fprintf(out, "     %-32s %8.2f\n\n", "start-up in all", total * 1e3);

    std::fprintf(out, "scene                          frames  median ms  95%% ms\n");
    uint64_t frames = 0;
    double drawing = 0.0;
    for (int p = 0; p < 5; ++p) {
        const auto& v = f.frameSeconds[p];
        frames += v.size();
        for (double t : v) drawing += t;
        std::fprintf(out, "  %d %-27s %7zu %10.3f %7.3f\n", p, platform::partName(p), v.size(), quantile(v, 0.5) * 1e3,
                     quantile(v, 0.95) * 1e3);
    }
    std::fprintf(out, "    %-27s %7llu %10.3f\n\n", "all frames (mean)", static_cast<unsigned long long>(frames),
                  frames ? drawing / static_cast<double>(frames) * 1e3 : 0.0);

    const double soundLength = static_cast<double>(f.samples) / machine::clock::sampleRate;
    // Seconds of sound or show per second of work: 250 s done in 10 s is 25.0x. Where no work was
    // timed it gives 0 instead of dividing by zero.
    auto times = [](double work, double real) { return work > 0.0 ? real / work : 0.0; };
    std::fprintf(out, "synthesizer (card interrupts)  %8.1fx real time  (%.2f s for %.1f s of sound)\n",
                 times(f.synthSeconds, soundLength), f.synthSeconds, soundLength);
    std::fprintf(out, "sound path (card + interrupts) %8.1fx real time  (%.2f s)\n", times(f.soundSeconds, soundLength),
                 f.soundSeconds);
    std::fprintf(out, "whole show offline             %8.1fx real time  (%.2f s for %.1f s of show)\n",
                 times(f.wallSeconds, f.showSeconds), f.wallSeconds, f.showSeconds);
    std::fprintf(out, "peak memory                    %8.1f MB\n", static_cast<double>(f.peakKb) / 1024.0);
}

void BenchmarkOutput::start(const std::string& title) {
    state = BenchRecord{};
    state.installed = true;
    state.figures.title = title + ", " + processorName() + ", one thread";
    state.begun = Steady::now();
    // Saved before timedPlay takes its place, since timedPlay calls through it. Without a card
    // output the sample count stays 0, and so do the sound rates.
    state.card = machine::clock::cardOutput();
    if (state.card) machine::clock::setCardOutput(timedPlay);
}

void BenchmarkOutput::frame(const machine::Frame& frame) { frameTaken(frame); }
void BenchmarkOutput::sound(const int16_t*, int) { soundTaken(); }
void BenchmarkOutput::startupStep(int step) {
    if (state.installed) stepReached(step);
}
bool BenchmarkOutput::finish() {
    finishTable();
    return true;
}
// Only the table is called off: the wrappers stay installed and go on passing calls to the
// originals, so the record must keep its pointers.
void BenchmarkOutput::abandon() { state.installed = false; }

}  // namespace host::benchmark
