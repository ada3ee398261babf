// Runs of samples between control ticks. Inside a run nothing but the latched voice, the drums and
// the noise changes, so each of them is carried in locals and the other voices' terms are
// constants; every value is worked out exactly as renderSample and the voice routines work it out,
// in the same order, and written back at the end of the run. The samples that tick (the sequencer
// or the voice's own control clock) go through renderSample itself.
#include <algorithm>
#include <cmath>

#include "synth/state.h"
#include "synth/synth.h"

namespace synth {

namespace {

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

    float step() {
        if (kick <= 8000.0f) kick = static_cast<float>(kick + 1.0);
        if (snare <= 8000.0f) snare = static_cast<float>(snare + 1.4);
        if (hat <= 8000.0f) hat = static_cast<float>(hat + 1.0);
        if (!ready) return 0.0f;
        const double k = at(drumTables.kickTable, kick);
        const double s = at(drumTables.snareTable, snare);
        const double h = at(drumTables.hatTable, hat);
        return static_cast<float>((k + s) + h);
    }

    void store() const {
        drums.kickPosition = kick;
        drums.snarePosition = snare;
        drums.hatPosition = hat;
    }
};

// renderSample's mix of the five terms, its tap, clip and conversion.
struct Mixer {
    double chordLevel = chord.chordLevel;
    double drumVolume = drums.drumVolume;
    double padLevel = pad.padLevel;
    float outputSample = renderer.outputSample;

    uint32_t mix(float chordOutput, float d, float p, float bassOutput, float reverbOutput) {
        float a = static_cast<float>(static_cast<double>(chordOutput) * chordLevel);
        mixTap.chord = a;
        mixTap.drums = static_cast<float>(static_cast<double>(d) * drumVolume);
        a = static_cast<float>(a + static_cast<double>(d) * drumVolume);
        mixTap.pad = static_cast<float>(static_cast<double>(p) * padLevel);
        a = static_cast<float>(a + static_cast<double>(p) * padLevel);
        mixTap.bass = static_cast<float>(static_cast<double>(bassOutput) * 8000.0);
        a = static_cast<float>(a + static_cast<double>(bassOutput) * 8000.0);
        mixTap.reverb = reverbOutput;
        a = static_cast<float>(static_cast<double>(a) + reverbOutput);
        mixTap.mix = a;
        a = static_cast<float>(a + 32768.0);
        outputSample = clipOutput(a);
        return convertOutput(outputSample);
    }
};

// Ends a run of n samples: the clocks that counted them and the records every run touches.
void endRun(int n, float noise, const DrumRun& d, const Mixer& m) {
    renderer.noiseValue = noise;
    renderer.tickCountdown -= n;
    renderer.outputSample = m.outputSample;
    d.store();
}

void runPad(uint32_t* out, int n) {
    float noise = renderer.noiseValue;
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
        noise = nextNoise(noise);
        const double x = noise - 16384.0;
        for (int k = 0; k < 4; ++k) svfStep(filter[k], x, f[k], q[k]);
        const float d = dr.step();
        const float p = static_cast<float>(((swell[0] * filter[0].low + swell[1] * filter[1].low) +
                                            swell[2] * filter[2].low) +
                                           swell[3] * filter[3].low);
        out[i] = m.mix(chordOutput, d, p, bassOutput, reverbOutput);
    }
    for (int k = 0; k < 4; ++k) pad.layers[k].filter = filter[k];
    pad.padCountdown -= n;
    endRun(n, noise, dr, m);
}

// Root, fifth and octave over a 440-cell loop (as the chord voice steps them).
constexpr double stringStep[3] = {220.0, 329.628, 440.0};

void runChord(uint32_t* out, int n) {
    ChordState& c = chord;
    float noise = renderer.noiseValue;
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

    for (int i = 0; i < n; ++i) {
        noise = nextNoise(noise);
        for (int k = 0; k < 3; ++k) {
            position[k] = static_cast<float>(remainderOf(position[k] + step[k], 440.0));
            float& cell = c.strings[k].line[roundIndex(position[k])];
            last[k] = static_cast<float>((static_cast<double>(cell) + last[k]) * 0.5);
            cell = last[k];
        }
        const float x = static_cast<float>(
            ((static_cast<double>(last[0]) + last[1]) + last[2] - feedback * lastClipped) * pluckGain);
        const float low = svfStep(filter, x, cutoff, damping).low;
        const float y = static_cast<float>(limit(drive * low, -1.0, 1.0));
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
                pluckGain = static_cast<float>(limit(0.999 * pluckGain, 0.1, INFINITY));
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

        out[i] = m.mix(chordOutput, dr.step(), p, bassOutput, reverbOutput);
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

template <bool withReverb>
void runBass(uint32_t* out, int n) {
    BassState& b = bass;
    ReverbState& r = reverb;
    float noise = renderer.noiseValue;
    DrumRun dr;
    Mixer m;

    const double sawStep = b.bassPitch * 0.0099773 * 0.125;
    const double g = static_cast<float>(static_cast<double>(b.bassCutoff) * b.bassEnvelope);
    const double damping = b.bassDamping, envelope = b.bassEnvelope, fade = b.fadeGain;
    const bool fullRow = !(b.bassFullRow <= 0.5f);
    float saw = b.sawPhase;
    StateVariableFilter filter1 = b.bassFilter1, filter2 = b.bassFilter2;
    float bassOutput = b.bassOutput;

    // Until precomputeInstruments has published them the gains are their zero load values.
    const bool ready = dr.ready;
    const double g1 = ready ? r.combGain[0] : 0.0, g2 = ready ? r.combGain[1] : 0.0;
    const double g3 = ready ? r.combGain[2] : 0.0, g4 = ready ? r.combGain[3] : 0.0;
    const double a1 = ready ? r.allpassGain[0] : 0.0, a2 = ready ? r.allpassGain[1] : 0.0;
    LineRun<1308> comb1{r.comb1};
    LineRun<1635> comb2{r.comb2};
    LineRun<1811> comb3{r.comb3};
    LineRun<1926> comb4{r.comb4};
    LineRun<220> allpass1{r.allpass1};
    LineRun<74> allpass2{r.allpass2};
    float reverbOutput = r.reverbOutput;

    const float chordOutput = chord.chordOutput, p = padMix();

    for (int i = 0; i < n; ++i) {
        noise = nextNoise(noise);
        if constexpr (withReverb) {
            const double x = bassOutput;
            auto comb = [x](float& cell, double gain) {
                const float ck = static_cast<float>(x + gain * cell);
                cell = ck;
                return ck;
            };
            const float c1 = comb(comb1.advance(), g1);
            const float c2 = comb(comb2.advance(), g2);
            const float c3 = comb(comb3.advance(), g3);
            const float c4 = comb(comb4.advance(), g4);
            const float s = static_cast<float>(((static_cast<double>(c1) + c2) + c3) + c4);

            float& cell1 = allpass1.advance();
            const float d1 = cell1;
            const float w1 = static_cast<float>(a1 * d1 + s);
            cell1 = w1;
            const float y1 = static_cast<float>(d1 - a1 * w1);

            float& cell2 = allpass2.advance();
            const float d2 = cell2;
            const float w2 = static_cast<float>(a2 * d2 + y1);
            cell2 = w2;
            const float y2 = static_cast<float>(d2 - a2 * w2);
            reverbOutput = static_cast<float>(800.0 * y2);
        }

        saw = static_cast<float>(remainderOf(saw + sawStep, 1.0));
        const float low1 = svfStep(filter1, saw, g, damping).low;
        const float low2 = svfStep(filter2, low1, g, damping).low;
        bassOutput = static_cast<float>(3.0 * (low2 - 0.5) * envelope);
        if (!fullRow) bassOutput = static_cast<float>(static_cast<double>(bassOutput) * fade);
        bassOutput = static_cast<float>(limit(bassOutput, -1.0, 1.0));

        out[i] = m.mix(chordOutput, dr.step(), p, bassOutput, reverbOutput);
    }

    b.sawPhase = saw;
    b.bassFilter1 = filter1;
    b.bassFilter2 = filter2;
    b.bassOutput = bassOutput;
    b.bassCountdown -= n;
    if constexpr (withReverb) {
        comb1.store();
        comb2.store();
        comb3.store();
        comb4.store();
        allpass1.store();
        allpass2.store();
        r.reverbOutput = reverbOutput;
    }
    endRun(n, noise, dr, m);
}

// How many samples from now tick neither the sequencer nor the latched voice's control clock
// (0 when the next one does, or the voice's state is one only renderSample handles).
int quietRun(int count) {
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
            default: out[i] = renderSample(); i += 1; continue;
        }
        i += n;
    }
}

}  // namespace synth
