// An output of the machine made of functions, for tests that watch what the clock hands out.
#pragma once

#include <functional>

#include "machine/output.h"

namespace testsupport {

struct FunctionOutput : machine::Output {
    std::function<void(const machine::Frame&)> onFrame;
    std::function<void(const int16_t*, int)> onSound;
    std::function<void(int)> onStep;
    void frame(const machine::Frame& f) override {
        if (onFrame) onFrame(f);
    }
    void sound(const int16_t* samples, int count) override {
        if (onSound) onSound(samples, count);
    }
    void startupStep(int step) override {
        if (onStep) onStep(step);
    }
};

}  // namespace testsupport
