#include "machine/dos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/output.h"
#include "platform/platform.h"

extern char** environ;

namespace machine::dos {

namespace {

struct DosRecord {
    std::string environment;  // strings ending in 0, the block ending in a second 0
    bool built = false;
    std::vector<void (*)()> exitSteps;
    size_t nextStep = 0;  // exit steps before it have run
    bool exiting = false;
    int status = 0;
};

DosRecord state;
// The application's, not the machine's: it outlives a reset.
ExitHandler exitHandler = nullptr;

}  // namespace

void buildEnvironment(char** hostEnvironment) {
    std::string block;
    bool haveCard = false;
    for (char** e = hostEnvironment; e && *e; ++e) {
        if (std::strncmp(*e, "ULTRASND=", 9) == 0) haveCard = true;
        block.append(*e);
        block.push_back('\0');
    }
    if (!haveCard) {
        block.append(defaultUltrasnd);
        block.push_back('\0');
    }
    block.push_back('\0');
    state.environment = std::move(block);
    state.built = true;
}

void addExitStep(void (*step)()) { state.exitSteps.push_back(step); }
void reset() { state = DosRecord{}; }

int exitStatus() { return state.status; }

void setExitHandler(ExitHandler handler) { exitHandler = handler; }

void throwingExitHandler(int status) { throw ExitCalled{status}; }

}  // namespace machine::dos

namespace platform {

using machine::dos::state;

const char* environmentBlock() {
    if (!state.built) machine::dos::buildEnvironment(environ);
    return state.environment.c_str();
}

void printMessage(const char* text) {
    const char* end = std::strchr(text, '$');
    std::fwrite(text, 1, end ? static_cast<size_t>(end - text) : std::strlen(text), stdout);
    std::fflush(stdout);
}

void exitToDos(int status) {
    // A step may itself end up here (an output that cannot be completed): the failure's status
    // wins, and the steps not run yet still run, each once.
    if (!state.exiting || status != 0) state.status = status;
    state.exiting = true;
    while (state.nextStep < state.exitSteps.size()) state.exitSteps[state.nextStep++]();
    state.status = machine::finishOutputs(state.status);
    std::fflush(nullptr);
    const int code = state.status;
    state.exiting = false;
    if (machine::dos::exitHandler) {
        machine::dos::exitHandler(code);
        std::abort();
    }
    // The audio thread may still run: end without static destructors.
    std::_Exit(code);
}

}  // namespace platform
