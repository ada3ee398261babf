// What an application takes from a run: every frame the clock shows, the sound the card played
// for it, and the end of the run. Outputs sit in one list that the clock walks in order.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/vesa.h"

namespace machine {

struct Frame {
    uint64_t number = 0;   // seconds x fps
    double seconds = 0.0;  // the show time it begins at
    // What the screen shows; the card writes its windows back first, once per frame at most.
    const vesa::Display& display() const {
        if (!taken_) shown_ = vesa::display(), taken_ = true;
        return shown_;
    }

private:
    mutable bool taken_ = false;
    mutable vesa::Display shown_;
};

class Output {
public:
    virtual ~Output() = default;
    // A frame the offline clock shows, from the start time on.
    virtual void frame(const Frame&) {}
    // What the card played while that frame was on screen (signed 16-bit mono, 44,100 Hz).
    virtual void sound(const int16_t*, int) {}
    // After every frame either clock displays, before the start time too.
    virtual void advanced(uint64_t /*framesDisplayed*/, double /*showTime*/) {}
    // The show's start-up reached step `step` (24: complete).
    virtual void startupStep(int) {}
    // The run has ended well: complete the output. False when that failed (the output has said
    // why); the run then fails and the outputs after it are abandoned.
    virtual bool finish() { return true; }
    // The run failed or was interrupted: nothing of this output may stay looking complete.
    virtual void abandon() {}
};

// The list, in the order added; the outputs are the application's and outlive the run.
void addOutput(Output* output);
void clearOutputs();
const std::vector<Output*>& outputs();

// Every output finished (status 0) or abandoned (anything else), each once, in order; returns the
// status the process ends with. The DOS exit calls it after the devices' exit steps.
int finishOutputs(int status);

}  // namespace machine
