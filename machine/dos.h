// DOS services of the virtual PC: the environment block, the console and the way out.
#pragma once

#include <string>

namespace machine::dos {

// The card setting a DOS machine with the card installed carries in its start-up file.
constexpr const char* defaultUltrasnd = "ULTRASND=220,1,1,5,5";

// Builds the environment block from a host environment (NAME=value strings, nullptr-terminated);
// without ULTRASND there the default is added, a host value (even an empty one) is kept.
void buildEnvironment(char** hostEnvironment);

// Steps run by exitToDos before the process ends, in the order they were added (interrupt vectors
// and masks back, the sound device and the window closed); then the outputs are finished, or
// abandoned when the run failed.
void addExitStep(void (*step)());
// The status the process ends with, as far as the exit has come.
int exitStatus();

// No environment, no exit steps, no handler: the load state.
void reset();

// Called by exitToDos instead of ending the process (tests: a handler that throws). It must not
// return.
using ExitHandler = void (*)(int status);
void setExitHandler(ExitHandler handler);

// Thrown by throwingExitHandler, a ready-made handler for tests.
struct ExitCalled {
    int status;
};
[[noreturn]] void throwingExitHandler(int status);

}  // namespace machine::dos
