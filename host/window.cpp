#include "host/window.h"

namespace host::window {

// Headless until the window lands.
void present() {}
void pumpEvents() {}

}  // namespace host::window
