#include "frame/main.h"

#include "effects/scenes.h"
#include "platform/platform.h"

namespace frame {

int32_t partIndex = 0;
int32_t partTime = 0;
int32_t endValue = 0;

const SceneRoutine SceneTable[5] = {
    effects::drawRayScene, effects::drawLogoScene, effects::drawTrailScene,
    effects::drawSwarmScene, effects::drawRingScene,
};

uint8_t* TrailBuffers[4] = {};
uint8_t* SizeMap = nullptr;

void runShow() { platform::exitToDos(0); }

void fatal(Message) { platform::exitToDos(1); }

}  // namespace frame
