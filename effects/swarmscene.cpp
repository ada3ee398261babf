#include "effects/scenes.h"

namespace effects {

void drawSwarmScene() {}

}  // namespace effects
