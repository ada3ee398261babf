#include <cmath>

#include "synth/state.h"
#include "synth/synth.h"

namespace synth {

DrumState drums;
DrumTables drumTables;
std::atomic<bool> instrumentsReady{false};

namespace {

// The three drums from the same noise, in one pass: each drum's filters chain its samples, and
// side by side the three chains overlap.
//
// Kick: a noise-excited, strongly resonant low-pass whose corner falls, a sine sweeping down.
// Hi-hat: high-passed noise with a fast decay, through a short metallic comb.
// Snare: high-passed noise plus a decaying tone of about 175 Hz.
void computeDrums(DrumTables& tables) {
    float n = 0.0f;
    StateVariableFilter kickFilter, hatFilter, snareFilter;
    float f = 0.05f, s = 0.0f;  // kick
    DampedComb<10> comb;        // hi-hat
    float a = 4.0f;
    float b = 100.0f, t = 200000.0f;  // snare
    for (int i = 0; i < drumLength; ++i) {
        n = nextNoise(n);

        const float low = svfStep(kickFilter, n - 16384.0, f, 0.002).low;
        const float y = static_cast<float>(limit(75.0 * low, -20000.0, 20000.0));
        s = static_cast<float>(0.8 * s + 0.2 * y);
        tables.kickTable[i] = s;
        f = static_cast<float>(0.9996 * f);

        const float hatHigh = svfStep(hatFilter, n - 16384.0, 0.73, 1.0).high;
        float h = static_cast<float>(static_cast<double>(hatHigh) * a);
        a = static_cast<float>(0.9993 * a);
        h = static_cast<float>(combStep(comb, 10.0, 0.8, h));
        tables.hatTable[i] = static_cast<float>(limit(h, -10000.0, 10000.0));

        const float snareHigh = svfStep(snareFilter, n - 16384.0, 0.32, 1.0).high;
        float x = static_cast<float>(static_cast<double>(b) * snareHigh);
        b = static_cast<float>(0.999 * b);
        x = static_cast<float>(x + t * std::sin(0.025 * i));
        t = static_cast<float>(0.9996 * t);
        tables.snareTable[i] = static_cast<float>(limit(x, -10000.0, 10000.0));
    }
}

inline float drumSample(const float (&table)[drumLength + 1], float position) {
    int i = roundIndex(position);
    if (i > drumLength) i = drumLength;
    return table[i];
}

inline void advance(float& position, double step) {
    if (position <= 8000.0f) position = static_cast<float>(position + step);
}

}  // namespace

void precomputeInstruments() {
    // The renderer does not read the tables before the release below, so filling them here, in
    // the foreground, races with nothing.
    computeDrums(drumTables);
    drumTables.kickTable[drumLength] = 0.0f;
    drumTables.hatTable[drumLength] = 0.0f;
    drumTables.snareTable[drumLength] = 0.0f;
    computeReverbGains();
    instrumentsReady.store(true, std::memory_order_release);
}

void advanceDrums() {
    advance(drums.kickPosition, 1.0);
    advance(drums.snarePosition, 1.4);  // a higher pitch, 5,715 samples long
    advance(drums.hatPosition, 1.0);
}

float drumMix() {
    // Before the tables are published they are all zero: the sum is exactly 0.
    if (!instrumentsReady.load(std::memory_order_acquire)) return 0.0f;
    const double kick = drumSample(drumTables.kickTable, drums.kickPosition);
    const double snare = drumSample(drumTables.snareTable, drums.snarePosition);
    const double hat = drumSample(drumTables.hatTable, drums.hatPosition);
    return static_cast<float>((kick + snare) + hat);
}

}  // namespace synth
