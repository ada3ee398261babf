// The scene of show part 4: three translucent textured rings in the three axis planes around a
// sphere of glowing meridians whose radius wobbles in travelling waves.
#pragma once

#include <cstdint>

#include "engine/mesh.h"

namespace effects {

constexpr int waveMeridians = 60;
constexpr int wavePoints = 30;  // per meridian
constexpr uint32_t waveVertices = waveMeridians * wavePoints;

struct RingSceneRecord {
    engine::Mesh* ring[3] = {};  // in the x-y, y-z and x-z planes
    engine::Mesh* wave = nullptr;
};
extern RingSceneRecord RingScene;

// floor(sqrt(v)), bit by bit.
uint32_t isqrt(uint32_t v);

// The vertex-only sphere: vertex 30 i + j is point j of meridian i. False when memory runs out.
bool buildWaveMesh();
// The sphere's shape at the current partTime.
void updateWaveMesh(engine::Mesh* mesh);
// The meridians as glow lines, red-white and blue-white in turn; after transformMesh.
void drawWaveLines(engine::Mesh* mesh);

}  // namespace effects
