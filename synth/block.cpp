// Runs of samples between control ticks. Inside a run nothing but the latched voice, the drums and
// the noise changes, so each of them is carried in locals and the other voices' terms are
// constants; every value is worked out exactly as renderSample and the voice routines work it out,
// in the same order, and written back at the end of the run. The samples that tick (the sequencer
// or the voice's own control clock) go through renderSample itself.
//
// The chord and the bass go in chunks, and each chunk in two loops: first the voice, whose filters
// chain each sample to the one before, then the drums and the mix, which chain nothing. Apart,
// each loop is short enough for the processor to overlap many of its samples. The pad's four
// filters side by side already give it that, so it keeps one loop.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
#include <emmintrin.h>
#include <xmmintrin.h>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif
#endif

#include "synth/state.h"
#include "synth/synth.h"

namespace synth {

namespace {

constexpr int chunk = 256;

// The drum positions and their mix; ready is read once per run (the tables are published before
// the flag, and a run that still sees it clear reads silence, as renderSample would).
struct DrumRun {
    float kick = drums.kickPosition;
    float snare = drums.snarePosition;
    float hat = drums.hatPosition;
    bool ready = instrumentsReady.load(std::memory_order_acquire);

    static float at(const float (&table)[drumLength + 1], float position) {
        int i = roundIndex(position);
        if (i > drumLength) i = drumLength;
        return table[i];
    }

    // Past their ends the positions never move again, and the mix is a constant.
    bool idle = !(kick <= 8000.0f) && !(snare <= 8000.0f) && !(hat <= 8000.0f);
    float idleMix = idle ? mixAt() : 0.0f;

    float mixAt() const {
        if (!ready) return 0.0f;
        const double k = at(drumTables.kickTable, kick);
        const double s = at(drumTables.snareTable, snare);
        const double h = at(drumTables.hatTable, hat);
        return static_cast<float>((k + s) + h);
    }

    float step() {
        if (idle) return idleMix;
        if (kick <= 8000.0f) kick = static_cast<float>(kick + 1.0);
        if (snare <= 8000.0f) snare = static_cast<float>(snare + 1.4);
        if (hat <= 8000.0f) hat = static_cast<float>(hat + 1.0);
        return mixAt();
    }

    // n steps (at most a chunk) into d. From a whole position (the kick and the hi-hat) or from a
    // hit (the snare) the positions of the steps are known in advance, and their table indexes
    // are read from a sequence; the steps in floats chain a conversion or three from one sample
    // to the next, which bounds the loop. Other positions go step by step.
    void steps(float* d, int n) {
        const int kickFrom = wholeStart(kick), hatFrom = wholeStart(hat);
        const int snareFrom = snare <= 8000.0f ? snareSteps.find(snare) : SnareSteps::last;
        if (idle || !ready || kickFrom < 0 || hatFrom < 0 || snareFrom < 0) {
            for (int k = 0; k < n; ++k) d[k] = step();
            return;
        }
        // A drum past its end moves no more and reads the table's last entry.
        const int kickBy = kick <= 8000.0f, hatBy = hat <= 8000.0f, snareBy = snare <= 8000.0f;
        for (int i = 0; i < n; ++i) {
            const double kv = drumTables.kickTable[std::min(kickFrom + kickBy * (i + 1), drumLength)];
            const double sv = drumTables.snareTable[snareSteps.index[snareFrom + snareBy * (i + 1)]];
            const double hv = drumTables.hatTable[std::min(hatFrom + hatBy * (i + 1), drumLength)];
            d[i] = static_cast<float>((kv + sv) + hv);
        }
        if (kickBy) kick = static_cast<float>(std::min(kickFrom + n, drumLength + 1));
        if (hatBy) hat = static_cast<float>(std::min(hatFrom + n, drumLength + 1));
        if (snareBy) snare = snareSteps.position[std::min(snareFrom + n, SnareSteps::last)];
    }

    // Where the steps by 1 of a whole position start, the last entry for a position past the
    // end, or -1.
    static int wholeStart(float p) {
        if (!(p <= 8000.0f)) return drumLength;
        return p >= 0.0f && static_cast<float>(static_cast<int>(p)) == p ? static_cast<int>(p) : -1;
    }

    // The snare's positions from a hit on, a step of 1.4 a sample until past 8000.
    struct SnareSteps {
        static constexpr int last = 5715;  // the step that takes it past 8000
        float position[last + 1];
        int16_t index[last + 1 + chunk];  // at's table index for each, the last repeated
        SnareSteps() {
            float p = 0.0f;
            for (int j = 0; j <= last; ++j) {
                position[j] = p;
                if (p <= 8000.0f) p = static_cast<float>(p + 1.4);
            }
            for (int j = 0; j <= last + chunk; ++j) {
                index[j] = static_cast<int16_t>(std::min(roundIndex(position[std::min(j, last)]), drumLength));
            }
        }
        // The step at which the snare is at p, or -1.
        int find(float p) const {
            const float* at = std::lower_bound(position, position + last + 1, p);
            return at != position + last + 1 && *at == p ? static_cast<int>(at - position) : -1;
        }
    };
    static const SnareSteps snareSteps;

    void store() const {
        drums.kickPosition = kick;
        drums.snarePosition = snare;
        drums.hatPosition = hat;
    }
};

const DrumRun::SnareSteps DrumRun::snareSteps;

// limit without branches, which a clipping voice mispredicts: the top when above it, then the
// bottom when below it, NaN passed on. A value equal to the bottom comes back as itself, which is
// the bottom bit for bit as long as the bottom is not zero (all bottoms here are not).
inline double clamp(double v, double bottom, double top) {
#if defined(__wasm__)
    // The browser's minsd and maxsd are several vector instructions each. Its own min and max
    // differ from them only for NaN bounds and zero bounds, which no caller passes: a NaN v comes
    // out as itself either way.
    return __builtin_wasm_max_f64(bottom, __builtin_wasm_min_f64(top, v));
#elif defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    // minsd gives its first operand when it is the lower, else the second; maxsd the same upwards.
    const __m128d t = _mm_min_sd(_mm_set_sd(top), _mm_set_sd(v));
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(bottom), t));
#else
    const double t = top < v ? top : v;
    return bottom > t ? bottom : t;
#endif
}

#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
// Four floats as two registers of doubles, and back (rounding each to float).
struct Doubles {
    __m128d lo, hi;
};
inline Doubles widen(__m128 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
#if defined(__wasm_simd128__)
// Two doubles rounded to floats in the low lanes. clang merges such conversions with the shuffles
// and widenings around them into conversions of four doubles or float round trips, which it then
// takes lane by lane through scalar code; the empty asm statement keeps this one the single
// instruction it is.
inline v128_t demoted(__m128d v) {
    v128_t f = wasm_f32x4_demote_f64x2_zero(v128_t(v));
    __asm__("" : "+r"(f));
    return f;
}
#endif
inline __m128 narrow(__m128d lo, __m128d hi) {
#if defined(__wasm_simd128__)
    return __m128(wasm_i32x4_shuffle(demoted(lo), demoted(hi), 0, 1, 4, 5));
#else
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
#endif
}
#endif

// renderSample's mix of the five terms, clip and conversion; the tap only for the chunk's last
// sample, the one it keeps.
struct Mixer {
    double chordLevel = chord.chordLevel;
    double drumVolume = drums.drumVolume;
    double padLevel = pad.padLevel;
    float outputSample = renderer.outputSample;

    template <bool tap>
    uint32_t mix(float chordOutput, float d, float p, float bassOutput, float reverbOutput) {
        float a = static_cast<float>(static_cast<double>(chordOutput) * chordLevel);
        a = static_cast<float>(a + static_cast<double>(d) * drumVolume);
        a = static_cast<float>(a + static_cast<double>(p) * padLevel);
        a = static_cast<float>(a + static_cast<double>(bassOutput) * 8000.0);
        a = static_cast<float>(static_cast<double>(a) + reverbOutput);
        if constexpr (tap) {
            mixTap.chord = static_cast<float>(static_cast<double>(chordOutput) * chordLevel);
            mixTap.drums = static_cast<float>(static_cast<double>(d) * drumVolume);
            mixTap.pad = static_cast<float>(static_cast<double>(p) * padLevel);
            mixTap.bass = static_cast<float>(static_cast<double>(bassOutput) * 8000.0);
            mixTap.reverb = reverbOutput;
            mixTap.mix = a;
        }
        a = static_cast<float>(a + 32768.0);
        if constexpr (tap) outputSample = clipOutput(a);
        // The clip is done once: convertOutput's own leaves a clipped value as it is.
        const auto v = static_cast<uint32_t>(roundToEven(clipOutput(a)));
        return v + 65536u * v;
    }

    // The drums and the mix of n samples (at most a chunk); the terms by sample index.
    template <typename Chord, typename Pad, typename Bass, typename Reverb>
    void run(uint32_t* out, int n, DrumRun& dr, Chord chordTerm, Pad padTerm, Bass bassTerm, Reverb reverbTerm) {
        int i = 0;
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
        // The drums step from sample to sample; the mix chains nothing, four samples at a time.
        float d[chunk];
        dr.steps(d, n);
        for (; i + 4 < n; i += 4) mixFour(out + i, chordTerm.four(i), _mm_loadu_ps(d + i), padTerm.four(i), bassTerm.four(i), reverbTerm.four(i));
        for (; i < n - 1; ++i) out[i] = mix<false>(chordTerm(i), d[i], padTerm(i), bassTerm(i), reverbTerm(i));
        out[i] = mix<true>(chordTerm(i), d[i], padTerm(i), bassTerm(i), reverbTerm(i));
#else
        for (; i < n - 1; ++i) out[i] = mix<false>(chordTerm(i), dr.step(), padTerm(i), bassTerm(i), reverbTerm(i));
        out[i] = mix<true>(chordTerm(i), dr.step(), padTerm(i), bassTerm(i), reverbTerm(i));
#endif
    }

#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    // mix<false> of four samples, two to a register of doubles: each product and sum in double,
    // rounded to float where mix rounds it.
    void mixFour(uint32_t* out, __m128 c, __m128 d, __m128 p, __m128 b, __m128 r) {
#if defined(__wasm_simd128__)
        // Each half stays in doubles from term to term, rounded to float and back in place:
        // narrowing and widening all four lanes at each step shuffles the halves together and
        // apart again.
        const Doubles cw = widen(c), dw = widen(d), pw = widen(p), bw = widen(b), rw = widen(r);
        __m128 a = __m128(wasm_i32x4_shuffle(sumTwo(cw.lo, dw.lo, pw.lo, bw.lo, rw.lo),
                                             sumTwo(cw.hi, dw.hi, pw.hi, bw.hi, rw.hi), 0, 1, 4, 5));
#else
        auto lo = [](__m128 v) { return _mm_cvtps_pd(v); };
        auto hi = [](__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); };
        auto toFloat = narrow;
        auto add = [&](__m128 a, __m128 t, __m128d scale) {
            return toFloat(_mm_add_pd(lo(a), _mm_mul_pd(lo(t), scale)), _mm_add_pd(hi(a), _mm_mul_pd(hi(t), scale)));
        };
        __m128 a = toFloat(_mm_mul_pd(lo(c), _mm_set1_pd(chordLevel)), _mm_mul_pd(hi(c), _mm_set1_pd(chordLevel)));
        a = add(a, d, _mm_set1_pd(drumVolume));
        a = add(a, p, _mm_set1_pd(padLevel));
        a = add(a, b, _mm_set1_pd(8000.0));
        a = toFloat(_mm_add_pd(lo(a), lo(r)), _mm_add_pd(hi(a), hi(r)));
        a = toFloat(_mm_add_pd(lo(a), _mm_set1_pd(32768.0)), _mm_add_pd(hi(a), _mm_set1_pd(32768.0)));
#endif
        // clipOutput, then round to nearest even (the default mode) and repeat in the high half. (A
        // NaN comes out as the top; mix's conversion of one is undefined.)
        a = _mm_max_ps(_mm_min_ps(a, _mm_set1_ps(65535.0f)), _mm_setzero_ps());
#if defined(__wasm_simd128__)
        // The browser's cvtps2dq is a library call a lane; the clipped lanes are in range, where
        // rounding to a whole float and truncating is the same conversion.
        const __m128i v = __m128i(wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest(v128_t(a))));
#else
        const __m128i v = _mm_cvtps_epi32(a);
#endif
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(v, _mm_slli_epi32(v, 16)));
    }

#if defined(__wasm_simd128__)
    // mixFour's sum of two samples up to the offset, in doubles, as floats in the low lanes.
    v128_t sumTwo(__m128d c, __m128d d, __m128d p, __m128d b, __m128d r) const {
        auto rounded = [](__m128d v) { return __m128d(wasm_f64x2_promote_low_f32x4(demoted(v))); };
        __m128d a = rounded(_mm_mul_pd(c, _mm_set1_pd(chordLevel)));
        a = rounded(_mm_add_pd(a, _mm_mul_pd(d, _mm_set1_pd(drumVolume))));
        a = rounded(_mm_add_pd(a, _mm_mul_pd(p, _mm_set1_pd(padLevel))));
        a = rounded(_mm_add_pd(a, _mm_mul_pd(b, _mm_set1_pd(8000.0))));
        a = rounded(_mm_add_pd(a, r));
        return demoted(_mm_add_pd(a, _mm_set1_pd(32768.0)));
    }
#endif
#endif
};

// The noise as a whole number, which it is from its first draw on: the same draws in integers.
bool noiseWhole() {
    const float v = renderer.noiseValue;
    return v >= 0.0f && v < 32768.0f && static_cast<float>(static_cast<int32_t>(v)) == v;
}
inline int32_t nextNoiseWhole(int32_t v) { return (15625 * v + 1) & 32767; }

// A mix term: one value for the whole run, or one per sample.
struct Constant {
    float value;
    float operator()(int) const { return value; }
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    __m128 four(int) const { return _mm_set1_ps(value); }
#endif
};
struct PerSample {
    const float* values;
    float operator()(int i) const { return values[i]; }
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    __m128 four(int i) const { return _mm_loadu_ps(values + i); }
#endif
};
Constant constant(float v) { return {v}; }
PerSample from(const float* values) { return {values}; }

// Ends a run of n samples: the clocks that counted them and the records every run touches.
void endRun(int n, int32_t noise, const DrumRun& d, const Mixer& m) {
    renderer.noiseValue = static_cast<float>(noise);
    renderer.tickCountdown -= n;
    renderer.outputSample = m.outputSample;
    d.store();
}

void runPad(uint32_t* out, int n) {
    int32_t noise = static_cast<int32_t>(renderer.noiseValue);
    DrumRun dr;
    Mixer m;
    double f[4], q[4], swell[4];
    StateVariableFilter filter[4];
    for (int k = 0; k < 4; ++k) {
        const PadLayer& l = pad.layers[k];
        f[k] = l.cutoff;
        q[k] = 0.04 * l.cutoff;
        swell[k] = l.swell;
        filter[k] = l.filter;
    }
    const float chordOutput = chord.chordOutput, bassOutput = bass.bassOutput, reverbOutput = reverb.reverbOutput;
    for (int i = 0; i < n; ++i) {
        noise = nextNoiseWhole(noise);
        const double x = noise - 16384.0;
        for (int k = 0; k < 4; ++k) svfStep(filter[k], x, f[k], q[k]);
        const float p = static_cast<float>(
            ((swell[0] * filter[0].low + swell[1] * filter[1].low) + swell[2] * filter[2].low) +
            swell[3] * filter[3].low);
        const float d = dr.step();
        out[i] = i == n - 1 ? m.mix<true>(chordOutput, d, p, bassOutput, reverbOutput)
                            : m.mix<false>(chordOutput, d, p, bassOutput, reverbOutput);
    }
    for (int k = 0; k < 4; ++k) pad.layers[k].filter = filter[k];
    pad.padCountdown -= n;
    endRun(n, noise, dr, m);
}

// Root, fifth and octave over a 440-cell loop (as the chord voice steps them).
constexpr double stringStep[3] = {220.0, 329.628, 440.0};

void runChord(uint32_t* out, int n) {
    ChordState& c = chord;
    int32_t noise = static_cast<int32_t>(renderer.noiseValue);
    DrumRun dr;
    Mixer m;
    const double step[3] = {stringStep[0] * c.chordPitch, stringStep[1] * c.chordPitch, stringStep[2] * c.chordPitch};
    float position[3] = {c.strings[0].position, c.strings[1].position, c.strings[2].position};
    float last[3] = {c.strings[0].lastValue, c.strings[1].lastValue, c.strings[2].lastValue};
    StateVariableFilter filter = c.chordFilter;
    float lastClipped = c.lastClipped;
    float flangerIndex = c.flanger.index;
    float chordOutput = c.chordOutput;
    PluckState state = c.pluckState;
    float pluckGain = c.pluckGain, strumHold = c.strumHold, exciteIndex = c.exciteIndex;
    const double cutoff = c.chordCutoff, damping = c.chordDamping, drive = c.chordDrive;
    const double feedback = c.chordFeedback, flangerLength = c.flangerLength, flangerFeedback = c.flangerFeedback;
    const float p = padMix(), bassOutput = bass.bassOutput, reverbOutput = reverb.reverbOutput;

    float chordOut[chunk];
    for (int at = 0; at < n; at += chunk) {
        const int count = std::min(chunk, n - at);
        for (int i = 0; i < count; ++i) {
            noise = nextNoiseWhole(noise);
            auto pluck = [&](int k) {
                position[k] = static_cast<float>(remainderOf(position[k] + step[k], 440.0));
                float& cell = c.strings[k].line[roundIndex(position[k])];
                last[k] = static_cast<float>((static_cast<double>(cell) + last[k]) * 0.5);
                cell = last[k];
            };
            pluck(0);
            pluck(1);
            pluck(2);
            const float x = static_cast<float>(
                ((static_cast<double>(last[0]) + last[1]) + last[2] - feedback * lastClipped) * pluckGain);
            const float low = svfStep(filter, x, cutoff, damping).low;
            const float y = static_cast<float>(clamp(drive * low, -1.0, 1.0));
            lastClipped = y;

            // The flanger's comb step.
            advanceIndex(flangerIndex, flangerLength);
            float& cell = c.flanger.cells[roundIndex(flangerIndex)];
            const float d = static_cast<float>(static_cast<double>(cell) - y);
            cell = static_cast<float>(flangerFeedback * d + y);
            chordOutput = static_cast<float>(static_cast<double>(y) + d);

            // The pluck's states.
            switch (state) {
                case PluckState::wait:
                    pluckGain = static_cast<float>(clamp(0.999 * pluckGain, 0.1, INFINITY));
                    if (strumHold > 0.5f) {
                        flangerIndex = static_cast<float>(flangerIndex + 1.0);
                        exciteIndex = 0.0f;
                        pluckGain = 1.0f;
                        state = PluckState::excite;
                    }
                    break;
                case PluckState::excite: {
                    const float e = static_cast<float>(noise / 32768.0 - 0.5);
                    const int at = roundIndex(exciteIndex);
                    for (PluckString& s : c.strings) s.line[at] = e;
                    exciteIndex = static_cast<float>(exciteIndex + 1.0);
                    if (exciteIndex > 439.0f) state = PluckState::hold;
                    break;
                }
                case PluckState::hold:
                    strumHold = static_cast<float>(strumHold - 0.001);
                    if (strumHold <= 0.5f) {
                        strumHold = 0.0f;
                        state = PluckState::wait;
                    }
                    break;
            }

            chordOut[i] = chordOutput;
        }
        m.run(out + at, count, dr, from(chordOut), constant(p), constant(bassOutput), constant(reverbOutput));
    }

    for (int k = 0; k < 3; ++k) {
        c.strings[k].position = position[k];
        c.strings[k].lastValue = last[k];
    }
    c.chordFilter = filter;
    c.lastClipped = lastClipped;
    c.flanger.index = flangerIndex;
    c.chordOutput = chordOutput;
    c.pluckState = state;
    c.pluckGain = pluckGain;
    c.strumHold = strumHold;
    c.exciteIndex = exciteIndex;
    c.chordCountdown -= n;
    endRun(n, noise, dr, m);
}

// A reverb line's index as a whole number in range, or -1.
template <int Cells>
int wholeIndex(const DelayLine<Cells>& line) {
    const float v = line.index;
    if (!(v >= 0.0f && v < static_cast<float>(Cells))) return -1;
    const int i = static_cast<int>(v);
    return static_cast<float>(i) == v ? i : -1;
}

bool reverbIndexesWhole() {
    const ReverbState& r = reverb;
    return wholeIndex(r.comb1) >= 0 && wholeIndex(r.comb2) >= 0 && wholeIndex(r.comb3) >= 0 &&
           wholeIndex(r.comb4) >= 0 && wholeIndex(r.allpass1) >= 0 && wholeIndex(r.allpass2) >= 0;
}

// A reverb line with a whole index: adding one and taking the remainder by the length is a
// wrap to 0 at the end.
template <int Cells>
struct LineRun {
    DelayLine<Cells>& line;
    int index = wholeIndex(line);

    float& advance() {
        if (++index == Cells) index = 0;
        return line.cells[index];
    }
    void store() const { line.index = static_cast<float>(index); }
};

// The cells the next n steps of a line advance to, in runs that end at the line's end:
// f(cells, first sample, count) for each.
template <int Cells, typename F>
void eachRun(LineRun<Cells>& line, int n, F f) {
    int cell = line.index + 1 == Cells ? 0 : line.index + 1;
    for (int at = 0; at < n;) {
        const int count = std::min(n - at, Cells - cell);
        f(line.line.cells + cell, at, count);
        at += count;
        cell += count;
        if (cell == Cells) cell = 0;
    }
    line.index = cell == 0 ? Cells - 1 : cell - 1;
}

// A comb's steps over a run of its cells: x + gain x cell, into the cell and out.
inline void combCells(float* cells, const float* x, float* out, int n, double gain) {
    int i = 0;
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    const __m128d g = _mm_set1_pd(gain);
    for (; i + 4 <= n; i += 4) {
        const Doubles v = widen(_mm_loadu_ps(x + i)), c = widen(_mm_loadu_ps(cells + i));
        const __m128 ck = narrow(_mm_add_pd(v.lo, _mm_mul_pd(g, c.lo)), _mm_add_pd(v.hi, _mm_mul_pd(g, c.hi)));
        _mm_storeu_ps(cells + i, ck);
        _mm_storeu_ps(out + i, ck);
    }
#endif
    for (; i < n; ++i) {
        const float ck = static_cast<float>(x[i] + gain * cells[i]);
        cells[i] = ck;
        out[i] = ck;
    }
}

// An allpass's steps over a run of its cells.
inline void allpassCells(float* cells, const float* in, float* out, int n, double gain) {
    int i = 0;
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    const __m128d a = _mm_set1_pd(gain);
    for (; i + 4 <= n; i += 4) {
        const Doubles d = widen(_mm_loadu_ps(cells + i)), v = widen(_mm_loadu_ps(in + i));
        const __m128 w4 = narrow(_mm_add_pd(_mm_mul_pd(a, d.lo), v.lo), _mm_add_pd(_mm_mul_pd(a, d.hi), v.hi));
        _mm_storeu_ps(cells + i, w4);
        const Doubles w = widen(w4);
        _mm_storeu_ps(out + i, narrow(_mm_sub_pd(d.lo, _mm_mul_pd(a, w.lo)), _mm_sub_pd(d.hi, _mm_mul_pd(a, w.hi))));
    }
#endif
    for (; i < n; ++i) {
        const float d = cells[i];
        const float w = static_cast<float>(gain * d + in[i]);
        cells[i] = w;
        out[i] = static_cast<float>(d - gain * w);
    }
}

// The reverb with whole indexes.
struct ReverbRun {
    ReverbState& r = reverb;
    double g1, g2, g3, g4, a1, a2;
    LineRun<1308> comb1{r.comb1};
    LineRun<1635> comb2{r.comb2};
    LineRun<1811> comb3{r.comb3};
    LineRun<1926> comb4{r.comb4};
    LineRun<220> allpass1{r.allpass1};
    LineRun<74> allpass2{r.allpass2};

    // Until precomputeInstruments has published them the gains are their zero load values.
    explicit ReverbRun(bool ready)
        : g1(ready ? r.combGain[0] : 0.0),
          g2(ready ? r.combGain[1] : 0.0),
          g3(ready ? r.combGain[2] : 0.0),
          g4(ready ? r.combGain[3] : 0.0),
          a1(ready ? r.allpassGain[0] : 0.0),
          a2(ready ? r.allpassGain[1] : 0.0) {}

    // n samples at once, x the bass before each: each line in turn over all of them, which is the
    // same as sample by sample because the lines are independent, and a cell is read again only
    // a whole line later.
    void block(const float* x, float* reverbOut, int n) {
        float c[4][chunk], s[chunk], y[chunk];
        eachRun(comb1, n, [&](float* cells, int at, int len) { combCells(cells, x + at, c[0] + at, len, g1); });
        eachRun(comb2, n, [&](float* cells, int at, int len) { combCells(cells, x + at, c[1] + at, len, g2); });
        eachRun(comb3, n, [&](float* cells, int at, int len) { combCells(cells, x + at, c[2] + at, len, g3); });
        eachRun(comb4, n, [&](float* cells, int at, int len) { combCells(cells, x + at, c[3] + at, len, g4); });
        for (int i = 0; i < n; ++i) s[i] = static_cast<float>(((static_cast<double>(c[0][i]) + c[1][i]) + c[2][i]) + c[3][i]);
        eachRun(allpass1, n, [&](float* cells, int at, int len) { allpassCells(cells, s + at, y + at, len, a1); });
        eachRun(allpass2, n, [&](float* cells, int at, int len) { allpassCells(cells, y + at, s + at, len, a2); });
        for (int i = 0; i < n; ++i) reverbOut[i] = static_cast<float>(800.0 * s[i]);
    }

    void store() const {
        comb1.store();
        comb2.store();
        comb3.store();
        comb4.store();
        allpass1.store();
        allpass2.store();
    }
};

// The bass, and the reverb when it runs too (the reverb takes the bass of the sample before): the
// bass filters chain each sample to the one before, the reverb chains nothing, so it follows
// each chunk of the bass in runs of cells.
template <bool withReverb>
void runBass(uint32_t* out, int n) {
    BassState& b = bass;
    int32_t noise = static_cast<int32_t>(renderer.noiseValue);
    DrumRun dr;
    Mixer m;
    ReverbRun rv(dr.ready);

    const double sawStep = b.bassPitch * 0.0099773 * 0.125;
    const double g = static_cast<float>(static_cast<double>(b.bassCutoff) * b.bassEnvelope);
    const double damping = b.bassDamping, envelope = b.bassEnvelope, fade = b.fadeGain;
    const bool fullRow = !(b.bassFullRow <= 0.5f);
    float saw = b.sawPhase;
    StateVariableFilter filter1 = b.bassFilter1, filter2 = b.bassFilter2;
    float reverbOutput = reverb.reverbOutput;
    const float chordOutput = chord.chordOutput, p = padMix();

    // bassOut[0] is the bass before the chunk, bassOut[i + 1] that of its sample i.
    float bassOut[chunk + 1], reverbOut[chunk];
    bassOut[0] = b.bassOutput;
    for (int at = 0; at < n; at += chunk) {
        const int count = std::min(chunk, n - at);
        for (int i = 0; i < count; ++i) {
            noise = nextNoiseWhole(noise);
            saw = static_cast<float>(remainderOf(saw + sawStep, 1.0));
            const float low1 = svfStep(filter1, saw, g, damping).low;
            const float low2 = svfStep(filter2, low1, g, damping).low;
            float y = static_cast<float>(3.0 * (low2 - 0.5) * envelope);
            if (!fullRow) y = static_cast<float>(static_cast<double>(y) * fade);
            bassOut[i + 1] = static_cast<float>(clamp(y, -1.0, 1.0));
        }
        if constexpr (withReverb) {
            rv.block(bassOut, reverbOut, count);
            reverbOutput = reverbOut[count - 1];
            m.run(out + at, count, dr, constant(chordOutput), constant(p), from(bassOut + 1), from(reverbOut));
        } else {
            m.run(out + at, count, dr, constant(chordOutput), constant(p), from(bassOut + 1), constant(reverbOutput));
        }
        bassOut[0] = bassOut[count];
    }

    b.sawPhase = saw;
    b.bassFilter1 = filter1;
    b.bassFilter2 = filter2;
    b.bassOutput = bassOut[0];
    b.bassCountdown -= n;
    if constexpr (withReverb) {
        rv.store();
        reverb.reverbOutput = reverbOutput;
    }
    endRun(n, noise, dr, m);
}

// How many samples from now tick neither the sequencer nor the latched voice's control clock
// (0 when the next one does, or the voice's state is one only renderSample handles).
int quietRun(int count) {
    if (!noiseWhole()) return 0;
    int n = std::min(count, renderer.tickCountdown - 1);
    switch (renderer.latchedVoice) {
        case 0: n = std::min(n, pad.padCountdown - 1); break;
        case 1: n = std::min(n, chord.chordCountdown - 1); break;
        case 2: n = std::min(n, bass.bassCountdown - 1); break;
        case 3: n = reverbIndexesWhole() ? std::min(n, bass.bassCountdown - 1) : 0; break;
        default: n = 0; break;
    }
    return std::max(n, 0);
}

}  // namespace

void renderSamples(uint32_t* out, int count) {
    int i = 0;
    while (i < count) {
        const int n = quietRun(count - i);
        switch (n == 0 ? -1 : renderer.latchedVoice) {
            case 0: runPad(out + i, n); break;
            case 1: runChord(out + i, n); break;
            case 2: runBass<false>(out + i, n); break;
            case 3: runBass<true>(out + i, n); break;
            default:
                out[i] = renderSample();
                i += 1;
                continue;
        }
        i += n;
    }
}

}  // namespace synth
