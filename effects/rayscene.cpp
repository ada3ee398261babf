#include "effects/scenes.h"

namespace effects {

void drawRayScene() {}

}  // namespace effects
