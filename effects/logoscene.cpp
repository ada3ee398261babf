#include "effects/scenes.h"

namespace effects {

void drawLogoScene() {}

}  // namespace effects
