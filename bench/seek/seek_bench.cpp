// Seeking on the offline clock at the default snapshot budget: what a snapshot costs while the
// show plays, the memory the store holds, how long seeks to moments already passed take, and
// what a run-ahead to 230 s (the window's --start) costs with and without snapshots.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "frame/main.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/output.h"
#include "machine/snapshot.h"

namespace {

using Steady = std::chrono::steady_clock;

struct Driver : machine::Output {
    std::function<void(uint64_t)> step;
    void advanced(uint64_t frames, double) override { step(frames); }
};

// The show offline with `step` after every frame, until it leaves.
void run(Driver& driver, bool snapshots) {
    machine::dos::setExitHandler(machine::dos::throwingExitHandler);
    machine::buildTestMachine();
    frame::resetShow();
    if (snapshots) machine::snapshot::enable();
    machine::addOutput(&driver);
    try {
        frame::runShow();
    } catch (const machine::dos::ExitCalled&) {
    }
    machine::dos::setExitHandler(nullptr);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Plays to 255 s taking snapshots, then seeks to 200 moments spread over what was passed.
void SeekToPassedMoments(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> takes, seeks;
        uint64_t taken = 0, seekCount = 0;
        uint32_t random = 12345;
        int remaining = 200;
        bool seeking = false;
        machine::snapshot::Figures held;
        Driver d;
        d.step = [&](uint64_t frames) {
            const machine::snapshot::Figures f = machine::snapshot::figures();
            if (f.taken != taken) {
                if (taken > 0) takes.push_back(f.lastTakeMs);  // the first copies everything once
                taken = f.taken;
            }
            const machine::clock::SeekFigures s = machine::clock::seekFigures();
            if (s.seeks != seekCount) {
                seeks.push_back(s.lastMs);
                seekCount = s.seeks;
                seeking = false;
            }
            if (!seeking && (frames >= 15300 || seekCount > 0)) {
                if (seekCount == 0 && !seeking) held = f;
                if (remaining-- == 0) {
                    machine::keyboard::pressEsc();
                    return;
                }
                random = random * 1664525u + 1013904223u;
                machine::clock::requestSeek(double(random >> 8) / double(1u << 24) * 255.0);
                seeking = true;
            }
        };
        run(d, true);
        state.counters["seek_median_ms"] = percentile(seeks, 0.5);
        state.counters["seek_worst_ms"] = percentile(seeks, 1.0);
        state.counters["seeks"] = double(seeks.size());
        state.counters["snapshot_median_ms"] = percentile(takes, 0.5);
        state.counters["snapshot_95_ms"] = percentile(takes, 0.95);
        state.counters["snapshot_worst_ms"] = percentile(takes, 1.0);
        state.counters["stored"] = double(held.stored);
        state.counters["held_MB"] = double(held.bytes) / (1 << 20);
        state.counters["spacing_s"] = held.spacing;
        machine::resetMachine();
    }
}
BENCHMARK(SeekToPassedMoments)->Iterations(1)->Unit(benchmark::kSecond);

// From the first frame to the one at 230 s, unseen, as --start 230 runs ahead.
void RunAheadTo230(benchmark::State& state) {
    const bool snapshots = state.range(0) != 0;
    for (auto _ : state) {
        Steady::time_point begun{};
        double seconds = 0.0;
        Driver d;
        d.step = [&](uint64_t frames) {
            if (frames == 1) begun = Steady::now();
            if (frames == 230 * 60 + 1) {
                seconds = std::chrono::duration<double>(Steady::now() - begun).count();
                machine::keyboard::pressEsc();
            }
        };
        run(d, snapshots);
        state.counters["run_ahead_s"] = seconds;
        machine::resetMachine();
    }
}
BENCHMARK(RunAheadTo230)->Arg(0)->Arg(1)->ArgName("snapshots")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
