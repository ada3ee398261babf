// The five scene routines of the scene table, one per part.
#pragma once

namespace effects {

void drawRayScene();    // part 0: light rays behind a sparkle shape
void drawLogoScene();   // part 1: logo mosaic and ripple text
void drawTrailScene();  // part 2: glowing net and objects with motion trail
void drawSwarmScene();  // part 3: particle swarm
void drawRingScene();   // part 4: rings and wobbling glow sphere

}  // namespace effects
