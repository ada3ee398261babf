/*
 * Produces the bass one sample at a time: a sawtooth through two filters in series, shaped by an
 * envelope that sets both their cutoff and the loudness. A slow state machine moves the sound
 * through its stages as the script's clock passes thresholds. Automation and envelope run only on
 * control ticks, so their values hold still in between, and runBass in block.cpp relies on that to
 * repeat the same arithmetic over whole runs.
 */
#include <cmath>

#include "synth/state.h"

namespace synth {

BassState bass;

namespace {

// The slow automation, driven by the script's bassClock. A stage change takes effect at the next
// control tick.
void automate() {
    BassState& b = bass;
    switch (b.automationState) {
        case AutomationState::idle:
            if (b.bassClock > 0.0f) b.automationState = AutomationState::setup;
            break;
        case AutomationState::setup:
            b.attackStep = 0.9f;
            b.decayFactor = 0.9f;
            // With a gain of 0 only full rows sound, until the close stage raises it.
            b.fadeGain = 0.0f;
            b.bassCutoff = 0.4f;
            b.bassDamping = 0.7f;
            b.automationState = AutomationState::steady;
            break;
        case AutomationState::steady:
            if (b.bassClock > 720.0f) b.automationState = AutomationState::close;
            break;
        case AutomationState::close:
            b.bassCutoff = static_cast<float>(0.997 * b.bassCutoff);
            // The test comes before the step, so the gain climbs from 0 in about 500 ticks and
            // stops just above 1.
            if (b.fadeGain <= 1.0f) b.fadeGain = static_cast<float>(b.fadeGain + 0.002);
            if (b.bassDamping > 0.22) b.bassDamping = static_cast<float>(b.bassDamping - 0.001);
            if (b.bassClock > 1440.0f) b.automationState = AutomationState::reopen;
            break;
        case AutomationState::reopen:
            if (b.bassDamping > 0.22) b.bassDamping = static_cast<float>(b.bassDamping - 0.001);
            // Grows only from at or below 0.228; a cutoff still above that stays where close left
            // it.
            if (b.bassCutoff <= 0.228) b.bassCutoff = static_cast<float>(1.003 * b.bassCutoff);
            if (b.bassClock > 2160.0f) b.automationState = AutomationState::modulate;
            break;
        case AutomationState::modulate:
            b.fadeGain = 1.0f;
            // An exponential sweep between about 0.0165 and 0.700.
            b.bassCutoff = static_cast<float>((std::exp(0.8 * dsin(b.cutoffPhase) - 0.1) - 0.367879) * 0.425459);
            b.attackStep = static_cast<float>(0.5 * (dsin(b.attackPhase) + 1.0) + 0.1);
            b.decayFactor = static_cast<float>(0.2 * (dsin(b.decayPhase) + 1.0) + 0.6);
            // Setup does not reset the phases, so a later pass resumes the sweeps where this one
            // stopped.
            b.cutoffPhase = static_cast<float>(b.cutoffPhase + 0.005);
            b.attackPhase = static_cast<float>(b.attackPhase + 0.01);
            b.decayPhase = static_cast<float>(b.decayPhase + 0.011);
            b.bassDamping = static_cast<float>(0.11 * (dsin(0.0075 * b.sweepClock) + 2.0));
            // Only the script setting its clock back to 1 or less leaves this stage.
            if (b.bassClock <= 1.0f) b.automationState = AutomationState::idle;
            break;
    }
}

// Every row retriggers the envelope, whatever its note. The attack is not capped, so a step of
// 0.9 peaks at 1.8.
void envelope() {
    BassState& b = bass;
    if (b.bassNoteOn > 0.0f) {
        b.bassEnvelope = 0.0f;
        // Clearing the request makes one row trigger once. With a step of 0.9 and decay of 0.9 the
        // ticks then give 0.9, 1.8, 1.62.
        b.bassNoteOn = 0.0f;
        b.envelopeState = EnvelopeState::attack;
    }
    if (b.envelopeState == EnvelopeState::attack) {
        b.bassEnvelope = static_cast<float>(static_cast<double>(b.bassEnvelope) + b.attackStep);
        if (b.bassEnvelope > 1.0f) b.envelopeState = EnvelopeState::decay;
    } else {
        b.bassEnvelope = static_cast<float>(static_cast<double>(b.decayFactor) * b.bassEnvelope);
    }
}

}  // namespace

void bassStep() {
    BassState& b = bass;
    // Control ticks fall on the sequencer's tick samples, just after them.
    if (--b.bassCountdown == 0) {
        automate();
        envelope();
        b.bassCountdown = samplesPerTick;
    }

    b.sawPhase = static_cast<float>(remainderOf(b.sawPhase + b.bassPitch * 0.0099773 * 0.125, 1.0));
    // Rounded to float before use; runBass rounds it likewise, and both must match.
    const float g = static_cast<float>(static_cast<double>(b.bassCutoff) * b.bassEnvelope);
    const float low1 = svfStep(b.bassFilter1, b.sawPhase, g, b.bassDamping).low;
    const float low2 = svfStep(b.bassFilter2, low1, g, b.bassDamping).low;
    // 0.5 takes away the sawtooth's mean.
    b.bassOutput = static_cast<float>(3.0 * (low2 - 0.5) * b.bassEnvelope);
    if (b.bassFullRow <= 0.5f) b.bassOutput = static_cast<float>(static_cast<double>(b.bassOutput) * b.fadeGain);
    b.bassOutput = static_cast<float>(limit(b.bassOutput, -1.0, 1.0));
}

}  // namespace synth
