// The small signal-processing steps the instruments are built from.
//
// Numbers: all state is float. Each assignment is worked out in double and rounded to float as it
// is stored. Inside one assignment everything stays in double, as an extended-precision
// floating-point unit computes it; single-precision intermediates audibly change the feedback
// passages.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace synth {

struct StateVariableFilter {
    float low = 0.0f;
    float band = 0.0f;
};

template <int Cells>
struct DampedComb {
    float cells[Cells] = {};
    float index = 0.0f;
};

struct SvfOutput {
    float low;
    float high;
};

// The double sine also for float phases: std::sin(float) would be the single-precision one.
inline double dsin(double v) { return std::sin(v); }

// Round to nearest, ties to even, as the FPU's default mode does, for |v| < 2^51: adding and
// taking away 1.5 x 2^52 leaves a whole number rounded in the current (default) mode, which then
// converts exactly. Inline, where std::lrint is a library call (it may set errno), and the
// renderer does several per sample. Needs double arithmetic in double (no x87 excess precision)
// and no value-changing optimizations (-ffast-math would fold the pair away).
static_assert(FLT_EVAL_METHOD == 0, "double expressions must be evaluated in double");
inline double roundToEven(double v) {
    constexpr double shift = 6755399441055744.0;
    return (v + shift) - shift;
}

// Table and delay indexes.
inline int roundIndex(double v) { return static_cast<int>(roundToEven(v)); }

// The remainder of a non-negative value by a positive divisor (value minus divisor times the
// truncated quotient), exact like std::fmod, which it calls only for values past twice the
// divisor: below that the remainder is v or v - divisor, and that difference is exact (its
// operands are within a factor of two of each other).
inline double remainderOf(double v, double divisor) {
    if (v >= 0.0 && v < divisor) return v;
    if (v >= divisor && v < 2.0 * divisor) return v - divisor;
    return std::fmod(v, divisor);
}

// Bounds: above the top becomes the top, at most the bottom becomes the bottom.
inline double limit(double v, double bottom, double top) {
    if (v > top) return top;
    if (v <= bottom) return bottom;
    return v;
}

// 15625 x + 1 needs 30 bits: exact in integers, never in single precision.
inline float nextNoise(float x) {
    const auto v = static_cast<int64_t>(roundToEven(x));
    return static_cast<float>((15625 * v + 1) % 32768);
}

inline void advanceIndex(float& index, double length) {
    index = static_cast<float>(remainderOf(static_cast<double>(index) + 1.0, length));
}

inline SvfOutput svfStep(StateVariableFilter& s, double x, double f, double q) {
    s.low = static_cast<float>(s.low + f * s.band);
    const float high = static_cast<float>(x - s.low - q * s.band);
    s.band = static_cast<float>(f * high + s.band);
    return {s.low, high};
}

// Delays x by length samples and blends it into the line with weight 1 - g. The length may change
// between calls; the remainder brings the index back into range.
template <int Cells>
inline double combStep(DampedComb<Cells>& c, double length, double g, float x) {
    advanceIndex(c.index, length);
    float& cell = c.cells[roundIndex(c.index)];
    const float old = cell;
    const float d = static_cast<float>(static_cast<double>(old) - x);
    cell = static_cast<float>(g * d + x);
    return static_cast<double>(x) + d;
}

}  // namespace synth
