/*
 * Ends the process through normal library termination.
 */
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

// Static destructors run, but callers' local objects are not destroyed.
void exitToDos(int status) { std::exit(status); }

}  // namespace platform
