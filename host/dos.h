// DOS services of the virtual PC: the environment block, the console and the way out.
#pragma once

#include <string>

namespace host::dos {

// The card setting a DOS machine with the card installed carries in its start-up file.
constexpr const char* defaultUltrasnd = "ULTRASND=220,1,1,5,5";

// Builds the environment block from a host environment (NAME=value strings, nullptr-terminated);
// without ULTRASND there the default is added, a host value (even an empty one) is kept.
void buildEnvironment(char** hostEnvironment);

// Steps run by exitToDos before the process ends, in the order they were added: interrupt vectors
// and masks back, then the outputs finished (window closed, files completed).
void addExitStep(void (*step)());
void clearExitSteps();
// The status the process ends with, as far as the exit has come: in an exit step, 0 means every
// output may be completed, anything else that the run failed (an output's file is then removed,
// not left looking complete).
int exitStatus();

// Called by exitToDos instead of ending the process (tests: a handler that throws). It must not
// return.
using ExitHandler = void (*)(int status);
void setExitHandler(ExitHandler handler);

// Thrown by throwingExitHandler, a ready-made handler for tests.
struct ExitCalled {
    int status;
};
[[noreturn]] void throwingExitHandler(int status);

}  // namespace host::dos
