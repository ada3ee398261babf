// The scene of show part 2: a camera circling a flat net of glowing lines and sparks, with a
// spinning torus and blob, every frame averaged with the three before it for a soft motion trail.
#pragma once

#include <cstdint>

#include "engine/math.h"
#include "engine/mesh.h"

namespace effects {

constexpr uint32_t netGridVertices = 400;  // 20 x 20, rows along x
constexpr uint32_t netSparkVertices = 200;
constexpr uint32_t netVertices = netGridVertices + netSparkVertices;

struct TrailSceneRecord {
    engine::Mesh* torus = nullptr;
    engine::Mesh* blob = nullptr;
    engine::Mesh* net = nullptr;
    int32_t trailSlot = 0;             // the trail buffer that receives the next frame
    uint16_t sparkRandomState = 19222;  // the sparks' own generator
};
extern TrailSceneRecord TrailScene;

// In [-0.5, 0.5), a generator of the same kind as engine::randomUniform with its own state.
float netSparkRandom();

// The circling, bobbing camera at a part time: eye and the point it looks at.
struct TrailCamera {
    engine::Vector3 eye, target;
};
TrailCamera trailCamera(int32_t partTime);

// The vertex-only net: the grid, then the sparks scattered on grid nodes. False when memory runs out.
bool buildNetMesh();
// Glow lines between the grid's neighbours and flares at the visible sparks; after transformMesh.
void drawNet(engine::Mesh* mesh);

// The two steps that close every frame of the scene, also during the finale: the quarter copy of
// the frame into the current trail slot, then the frame becomes the sum of the four slots.
void blendTrail();

}  // namespace effects
