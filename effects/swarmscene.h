// The particle swarm of part 3: a spiral disc, a tilted ring, bursts from the centre and a shell.
#pragma once

#include <cstdint>

namespace effects {

enum class SpawnKind : int32_t { disc, ring, burst, shell };

struct Particle {
    float x, y, z;
    float vx, vy, vz;
    float massFactor;  // the pull towards the origin is 1 / massFactor; infinity means none
    int32_t style;     // flare style times 25
    int32_t delay;     // frames to wait before taking part again
    int32_t life;      // frames until respawned; -1 never
    SpawnKind spawnKind;
};

constexpr int swarmCount = 4500;

struct SwarmRecord {
    Particle* particle = nullptr;  // swarmCount particles; particle i has counter 4500 - i
};
extern SwarmRecord Swarm;

// The spawn kind of the particle with counter n (4500 for the first, 1 for the last).
SpawnKind spawnKindOf(int n);
// (Re)initialises every field by the particle's kind, drawing from the shared random generator.
void spawnParticle(Particle& p, int n);

// Camera space to the flare's top-left corner and size (at most maxSize). False when the particle
// is behind the camera, has no valid position, or its flare would not lie wholly in the frame.
bool projectToScreen(float x, float y, float z, int32_t maxSize, int32_t& sx, int32_t& sy, int32_t& size);

// The particles that moved in a frame, in block order, in camera space: one array per field, so
// that the projections take four at a time.
struct SwarmView {
    float x[swarmCount], y[swarmCount], z[swarmCount];
    int32_t style[swarmCount];
};
// A flare of the swarm: its top-left corner, size and flare style.
struct SwarmFlare {
    int32_t x, y, size, style;
};

// One step of motion for the listed particles (indices in block order), their positions turned by
// the row-major rotation r into view entries 0 to count - 1.
void moveParticles(const int32_t* index, int count, const float* r, SwarmView& view);
// The flares of view entries 0 to count - 1 that projectToScreen draws, in order; returns their number.
int queueFlares(const SwarmView& view, int count, int32_t maxSize, SwarmFlare* out);

// Takes the block and spawns every particle once, in block order. False when memory runs out.
bool buildSwarm();
// Moves and draws every particle into the frame.
void drawSwarm();

}  // namespace effects
