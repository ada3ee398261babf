/*
 * Plays a looping riff on three string loops that recirculate noise bursts through an averaging
 * low-pass. On a tick, chordControl sets the row's pitch and hold; chordStep then sums, filters,
 * clips and flanges the strings, and pluckCycle comes last, so its changes are heard from the next
 * sample. The two sides meet in strumHold: a raised value asks for a pluck, and pluckCycle counts
 * it down.
 */
#include <cmath>

#include "synth/state.h"

namespace synth {

ChordState chord;

namespace {

// The riff, by chordRow. A pitch above 0.5 means no new note on that row.
constexpr float riffPitch[16] = {0.0031426f, 0.0031426f, 0.0031426f, 0.0033294f, 1.0f,       0.0031426f,
                                 0.0037372f, 0.0031426f, 0.0031426f, 0.0041948f, 0.0031426f, 0.0031426f,
                                 0.0044443f, 0.0041948f, 0.0037372f, 1.0f};
// The hold falls by 0.001 a sample and ends at 0.5, so a 7 lasts about 6,500 samples after the
// burst and a 1 about 500.
constexpr float riffHold[16] = {2, 1, 1, 7, 0, 1, 2, 1, 1, 2, 1, 1, 2, 1, 7, 0};

// Root, fifth and octave over a 440-cell loop.
constexpr double stringStep[3] = {220.0, 329.628, 440.0};

void chordControl() {
    ChordState& c = chord;
    c.chordRowPhase = static_cast<float>(static_cast<double>(c.chordRowPhase) + c.chordTempo);
    if (c.chordRowPhase > 900.0f) {
        c.chordRowPhase = static_cast<float>(c.chordRowPhase - 900.0);
        const int row = roundIndex(c.chordRow);
        // A rest leaves pitch and hold alone, so the sounding note carries on.
        if (riffPitch[row] <= 0.5f) {
            c.chordPitch = riffPitch[row];
            c.strumHold = riffHold[row];
        }
        c.chordRow = static_cast<float>(remainderOf(c.chordRow + 1.0, 16.0));
    }
}

void pluckCycle() {
    ChordState& c = chord;
    switch (c.pluckState) {
        case PluckState::wait:
            // From 1 the gain takes about 2,300 samples to fall to its floor of 0.1.
            c.pluckGain = static_cast<float>(limit(0.999 * c.pluckGain, 0.1, INFINITY));
            if (c.strumHold > 0.5f) {
                // One extra step of the comb position; the next combStep brings it back in range.
                c.flanger.index = static_cast<float>(c.flanger.index + 1.0);
                c.exciteIndex = 0.0f;
                c.pluckGain = 1.0f;
                c.pluckState = PluckState::excite;
            }
            break;
        case PluckState::excite: {
            // The strings keep running while the burst overwrites cells 0 to 439.
            const float e = static_cast<float>(renderer.noiseValue / 32768.0 - 0.5);
            const int i = roundIndex(c.exciteIndex);
            for (PluckString& s : c.strings) s.line[i] = e;
            c.exciteIndex = static_cast<float>(c.exciteIndex + 1.0);
            if (c.exciteIndex > 439.0f) c.pluckState = PluckState::hold;
            break;
        }
        case PluckState::hold:
            // A row that arrives now replaces the remaining hold and the pitch without a new
            // burst, because only the wait state starts one.
            c.strumHold = static_cast<float>(c.strumHold - 0.001);
            if (c.strumHold <= 0.5f) {
                c.strumHold = 0.0f;
                c.pluckState = PluckState::wait;
            }
            break;
    }
}

}  // namespace

void chordStep() {
    ChordState& c = chord;
    if (--c.chordCountdown == 0) {
        chordControl();
        c.chordCountdown = samplesPerTick;
    }

    for (int k = 0; k < 3; ++k) {
        PluckString& s = c.strings[k];
        s.position = static_cast<float>(remainderOf(s.position + stringStep[k] * c.chordPitch, 440.0));
        // Positions from 439.5 up round to cell 440, so a line needs 441 cells.
        float& cell = s.line[roundIndex(s.position)];
        s.lastValue = static_cast<float>((static_cast<double>(cell) + s.lastValue) * 0.5);
        cell = s.lastValue;
    }

    const float x = static_cast<float>(
        ((static_cast<double>(c.strings[0].lastValue) + c.strings[1].lastValue) + c.strings[2].lastValue -
         static_cast<double>(c.chordFeedback) * c.lastClipped) *
        c.pluckGain);
    const float low = svfStep(c.chordFilter, x, c.chordCutoff, c.chordDamping).low;
    // Clipping bounds what the feedback returns on the next sample, whatever the drive; at a drive
    // of 100 it sets in once low passes 0.01.
    const float y = static_cast<float>(limit(static_cast<double>(c.chordDrive) * low, -1.0, 1.0));
    c.lastClipped = y;
    c.chordOutput = static_cast<float>(combStep(c.flanger, c.flangerLength, c.flangerFeedback, y));

    pluckCycle();
}

}  // namespace synth
