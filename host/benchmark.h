// --benchmark: the whole show offline without files, timed. At the exit it prints a table: the
// time of every start-up step, per scene the median and 95th-percentile time of a frame and the
// frames drawn, the synthesizer's speed, the whole run's speed against real time and the peak
// memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/output.h"
#include "platform/platform.h"

namespace host::benchmark {

// The benchmark as an output of the run. There is one: it times the card's interrupt handlers
// through wrappers of its own. The table is printed to standard output when the run finishes.
class BenchmarkOutput : public machine::Output {
public:
    // Starts the clock and wraps the card's output (call once the machine is built).
    void start(const std::string& title);

    void frame(const machine::Frame& frame) override;
    void sound(const int16_t* samples, int count) override;
    void startupStep(int step) override;
    bool finish() override;
    void abandon() override;
};

// The figures the table is made of (tests build it by hand).
struct Figures {
    std::string title;
    std::string mode;                        // the display mode the frames were shown in
    double stepSeconds[platform::startupSteps + 1] = {};  // index 1..startupSteps
    std::vector<double> frameSeconds[5];     // per scene, one entry per frame
    double synthSeconds = 0.0;               // spent in the card's interrupt handler
    double soundSeconds = 0.0;               // spent letting the card play (interrupts included)
    uint64_t samples = 0;                    // samples the card played
    double showSeconds = 0.0;                // show time covered
    double wallSeconds = 0.0;                // the whole run
    long peakKb = 0;
};
void printTable(std::FILE* out, const Figures& figures);

// The q-quantile (0..1) of values, nearest rank; 0 for none.
double quantile(std::vector<double> values, double q);

}  // namespace host::benchmark
