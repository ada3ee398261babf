#include <cmath>

#include "synth/state.h"

namespace synth {

ReverbState reverb;

namespace {

// Each gain is 0.001 raised to delay / reverbTime: -60 dB after 6 s.
constexpr double reverbTime = 6.0;
constexpr double combDelay[4] = {0.0297, 0.0371, 0.0411, 0.0437};
constexpr double allpassDelay[2] = {0.005, 0.0017};

inline float gainFor(double delay) { return static_cast<float>(std::exp(-6.90776 * delay / reverbTime)); }

template <int Cells>
inline float& advance(DelayLine<Cells>& line) {
    advanceIndex(line.index, Cells);
    return line.cells[roundIndex(line.index)];
}

template <int Cells>
inline float combPass(DelayLine<Cells>& line, double x, double gain) {
    float& cell = advance(line);
    const float ck = static_cast<float>(x + gain * cell);
    cell = ck;
    return ck;
}

}  // namespace

void computeReverbGains() {
    for (int k = 0; k < 4; ++k) reverb.combGain[k] = gainFor(combDelay[k]);
    for (int k = 0; k < 2; ++k) reverb.allpassGain[k] = gainFor(allpassDelay[k]);
}

void reverbStep() {
    ReverbState& r = reverb;
    // The bass runs after this step, so this is the bass of the previous sample.
    const double x = bass.bassOutput;
    // Until precomputeInstruments has published them the gains are their zero load values.
    const bool ready = instrumentsReady.load(std::memory_order_acquire);
    const double g1 = ready ? r.combGain[0] : 0.0, g2 = ready ? r.combGain[1] : 0.0;
    const double g3 = ready ? r.combGain[2] : 0.0, g4 = ready ? r.combGain[3] : 0.0;
    const double a1 = ready ? r.allpassGain[0] : 0.0, a2 = ready ? r.allpassGain[1] : 0.0;

    // Each index advances just before its line is used; the lines are independent, so this is the
    // same as advancing all of them first.
    const float c1 = combPass(r.comb1, x, g1);
    const float c2 = combPass(r.comb2, x, g2);
    const float c3 = combPass(r.comb3, x, g3);
    const float c4 = combPass(r.comb4, x, g4);
    const float s = static_cast<float>(((static_cast<double>(c1) + c2) + c3) + c4);

    float& cell1 = advance(r.allpass1);
    const float d1 = cell1;
    const float w1 = static_cast<float>(a1 * d1 + s);
    cell1 = w1;
    const float y1 = static_cast<float>(d1 - a1 * w1);

    float& cell2 = advance(r.allpass2);
    const float d2 = cell2;
    const float w2 = static_cast<float>(a2 * d2 + y1);
    cell2 = w2;
    const float y2 = static_cast<float>(d2 - a2 * w2);

    r.reverbOutput = static_cast<float>(800.0 * y2);
}

}  // namespace synth
