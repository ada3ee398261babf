#include "machine/output.h"

#include "platform/platform.h"

namespace machine {

namespace {

struct OutputRecord {
    std::vector<Output*> list;
    size_t nextToFinish = 0;  // the outputs before it have been finished or abandoned
};

OutputRecord state;

}  // namespace

void addOutput(Output* output) { state.list.push_back(output); }
void clearOutputs() { state = OutputRecord{}; }
const std::vector<Output*>& outputs() { return state.list; }

int finishOutputs(int status) {
    // An output may end the run from inside its own finish (exitToDos again): the walk goes on
    // from where it stands, so that each output is finished or abandoned once.
    while (state.nextToFinish < state.list.size()) {
        Output* out = state.list[state.nextToFinish++];
        if (status != 0) {
            out->abandon();
        } else if (!out->finish()) {
            status = 1;
        }
    }
    return status;
}

}  // namespace machine

namespace platform {

void startupStep(int step) {
    for (machine::Output* out : machine::outputs()) out->startupStep(step);
}

}  // namespace platform
