#include <cmath>

#include "synth/state.h"

namespace synth {

PadState pad;

namespace {

void padControl() {
    const double noise = renderer.noiseValue;
    for (PadLayer& l : pad.layers) {
        // The swell moves before the state is looked at: a layer just back at start takes one
        // more step with its old, negative step.
        l.swell = static_cast<float>(static_cast<double>(l.swell) + l.swellStep);
        switch (l.state) {
            case SwellState::start:
                // A new random corner for every swell, roughly 100 Hz to 1.6 kHz.
                l.cutoff = static_cast<float>(std::exp(-1.5 - noise / 12000.0));
                l.swellStep = pad.padRate;
                l.state = SwellState::rising;
                break;
            case SwellState::rising:
                if (l.swell > 1.0f) {
                    l.swellStep = -l.swellStep;
                    l.state = SwellState::falling;
                }
                break;
            case SwellState::falling:
                if (l.swell <= 0.0f) {
                    l.swell = 0.0f;
                    l.state = SwellState::start;
                }
                l.cutoff = static_cast<float>(static_cast<double>(l.cutoff) * pad.padCutoffDecay);
                break;
        }
    }
}

}  // namespace

void padStep() {
    if (--pad.padCountdown == 0) {
        padControl();
        pad.padCountdown = samplesPerTick;
    }
    const double x = renderer.noiseValue - 16384.0;
    for (PadLayer& l : pad.layers) svfStep(l.filter, x, l.cutoff, 0.04 * l.cutoff);
}

float padMix() {
    const PadLayer* l = pad.layers;
    const double p = ((static_cast<double>(l[0].swell) * l[0].filter.low +
                       static_cast<double>(l[1].swell) * l[1].filter.low) +
                      static_cast<double>(l[2].swell) * l[2].filter.low) +
                     static_cast<double>(l[3].swell) * l[3].filter.low;
    return static_cast<float>(p);
}

}  // namespace synth
