#include "effects/scenes.h"

namespace effects {

void drawRingScene() {}

}  // namespace effects
