// --benchmark: the whole show offline without files, timed. At the exit it prints a table: the
// time of every start-up step, per scene the median and 95th-percentile time of a frame and the
// frames drawn, the synthesizer's speed, the whole run's speed against real time and the peak
// memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host::benchmark {

// Hooks the clock's sinks, the card's output and the start-up marks; the table is printed to
// standard output by an exit step. partIndex is the show's own variable (the frame's scene).
void install(const int32_t* partIndex, const std::string& title);

// Called with every start-up mark (step 1 to 23, 24 when complete), benchmark or not; nullptr
// for none. Tests use it to see which step a run ended in.
void setStepObserver(void (*observer)(int step));

// The figures the table is made of (tests build it by hand).
struct Figures {
    std::string title;
    std::string mode;                        // the display mode the frames were shown in
    double stepSeconds[24] = {};             // index 1..23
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

// Names of the start-up steps 1 to 23 and of the scenes 0 to 4.
const char* stepName(int step);
const char* sceneName(int part);

}  // namespace host::benchmark
