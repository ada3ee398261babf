#include "effects/scenes.h"

namespace effects {

void drawTrailScene() {}

}  // namespace effects
