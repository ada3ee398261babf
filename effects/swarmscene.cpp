#include "effects/swarmscene.h"

#include <cmath>
#include <limits>

#include "effects/flare.h"
#include "effects/scenes.h"
#include "engine/math.h"
#include "frame/main.h"
#include "platform/platform.h"
#include "video/video.h"

namespace effects {

SwarmRecord Swarm;

namespace {

using engine::randomSum;
using engine::randomUniform;

constexpr float infinity = std::numeric_limits<float>::infinity();

void spawnDisc(Particle& p, int n) {
    float a = randomSum(9) * 2.0f;
    float ra = std::fabs(a);
    float px = float(a * std::sin(8.0 * ra));
    float py = float(a * std::cos(8.0 * ra));
    p.x = float(px + randomSum(7) * 0.05 / (ra + 0.1));
    p.y = float(py + randomSum(7) * 0.05 / (ra + 0.1));
    p.z = float(randomSum(7) * 0.5 / (ra + 0.75));
    p.massFactor = 1.0f / 0.001f;
    p.vx = float(-0.01 * p.y);
    p.vy = float(0.01 * p.x);
    p.vz = 0.0f;
    p.style = 0;
    if (n % 31 == 0) p.style = 25;
    if (n % 37 == 0) p.style = 50;
    p.delay = 0;
    p.life = -1;
}

void spawnRing(Particle& p, int n) {
    float rx = randomUniform();
    p.y = float(randomSum(7) * 0.1);
    float rz = randomUniform();
    float length = float(0.75 * std::sqrt(double(rx) * rx + double(rz) * rz));
    p.x = rx / length;
    p.z = rz / length;
    p.massFactor = 1.0f / 0.004f;
    p.vx = float(0.04 * p.z);
    p.vy = float(0.04 * p.z);
    p.vz = float(-0.04 * p.x);
    p.style = n % 11 == 0 ? 75 : 25;
    p.delay = 0;
    p.life = -1;
}

void spawnBurst(Particle& p, int) {
    p.x = float(0.001 * randomUniform());
    p.y = float(0.001 * randomUniform());
    p.z = float(0.001 * randomUniform());
    p.massFactor = infinity;
    p.vx = float(0.025 * randomSum(5));
    p.vy = float(0.025 * randomSum(5));
    p.vz = randomUniform() < 0.0f ? -0.05f : 0.05f;
    p.style = 50;
    p.delay = int32_t(std::lrint(64.0 * (randomUniform() + 0.5)));
    p.life = 64;
}

void spawnShell(Particle& p, int) {
    float rx = randomUniform(), ry = randomUniform(), rz = randomUniform();
    float k = float(8.0 / std::sqrt(double(rx) * rx + double(ry) * ry + double(rz) * rz));
    p.x = k * rx;
    p.y = k * ry;
    p.z = k * rz;
    p.massFactor = infinity;
    p.vx = p.vy = p.vz = 0.0f;
    p.style = 75;
    p.delay = 0;
    p.life = -1;
}

// Adding and taking away 1.5 * 2^52 rounds to an integer in the current (nearest, ties to even)
// rounding mode, as nearbyint does, without the library call.
constexpr double roundingBias = 6755399441055744.0;
constexpr double int32Limit = 2147483648.0;

// The projection without branches, so that the projections of the next particles go on while
// this one is decided. A value that does not fit in 32 bits (NaN included) is rounded as 0 and fails.
__attribute__((always_inline)) inline bool project(float x, float y, float z, int32_t maxSize, int32_t& sx,
                                                   int32_t& sy, int32_t& size) {
    const double w = 128.0 / z;  // infinite for z = 0: no position
    const double vx = x * w, vy = y * w;
    auto fits = [](double v) { return v >= -int32Limit && v < int32Limit; };
    const bool fx = fits(vx), fy = fits(vy), fw = fits(w);
    const double rx = ((fx ? vx : 0.0) + roundingBias) - roundingBias;
    const double ry = ((fy ? vy : 0.0) + roundingBias) - roundingBias;
    const double rw = ((fw ? w : 0.0) + roundingBias) - roundingBias;
    const bool ok = !(z < 0.0f) & fx & fy & fw & (rx < int32Limit) & (ry < int32Limit) & (rw < int32Limit);
    sx = (rx < int32Limit ? int32_t(rx) : 0) + 160;
    sy = (ry < int32Limit ? int32_t(ry) : 0) + 120;
    const int32_t q = rw < int32Limit ? int32_t(rw) : 0;
    size = int32_t(uint32_t(q) >> 2) + 1;
    if (size > maxSize) size = maxSize;
    // The whole flare inside the frame, or nothing.
    return ok & (uint32_t(sx) < uint32_t(320 - size)) & (uint32_t(sy) < uint32_t(240 - size));
}

}  // namespace

bool projectToScreen(float x, float y, float z, int32_t maxSize, int32_t& sx, int32_t& sy, int32_t& size) {
    return project(x, y, z, maxSize, sx, sy, size);
}

SpawnKind spawnKindOf(int n) {
    if (n < 2500) return SpawnKind::shell;
    if (n % 15 != 0) return SpawnKind::disc;
    return (n / 15) % 4 != 0 ? SpawnKind::ring : SpawnKind::burst;
}

void spawnParticle(Particle& p, int n) {
    switch (p.spawnKind) {
        case SpawnKind::disc: spawnDisc(p, n); break;
        case SpawnKind::ring: spawnRing(p, n); break;
        case SpawnKind::burst: spawnBurst(p, n); break;
        case SpawnKind::shell: spawnShell(p, n); break;
    }
}

bool buildSwarm() {
    auto* block = static_cast<Particle*>(platform::allocate(swarmCount * sizeof(Particle)));
    if (!block) return false;
    for (int i = 0; i < swarmCount; ++i) {
        int n = swarmCount - i;
        block[i].spawnKind = spawnKindOf(n);
        spawnParticle(block[i], n);
    }
    Swarm.particle = block;
    return true;
}

void drawSwarm() {
    int32_t t = frame::partTime;
    int32_t maxSize = (t >> 3) + 1 < 24 ? (t >> 3) + 1 : 24;
    float a = float(t * 0.0025);
    engine::Matrix3 m = engine::rotationFromAxisAngle(a + 2.0f, float(8.0 * std::sin(a)), float(2.0 * std::cos(a)), 1.0f);
    const float* r = m.m;
    uint8_t* frame = video::WorkBuffer;
    // Three passes, each with short chains that the processor overlaps from particle to particle:
    // the motion into camera space, the projections, then the flares (whose adds commute, so they
    // land as they would in block order).
    struct Seen {
        float x, y, z;
        int32_t style;
    };
    struct Flare {
        const uint32_t* image;
        int size;
        uint8_t* dest;
    };
    static Seen seen[swarmCount];
    static Flare flares[swarmCount];
    int moved = 0;
    for (int i = 0; i < swarmCount; ++i) {
        Particle& p = Swarm.particle[i];
        if (--p.delay >= 0) continue;
        if (--p.life == 0) {
            spawnParticle(p, swarmCount - i);
            continue;
        }
        float dx = -p.x, dy = -p.y, dz = -p.z;
        const double d2 = double(dx) * dx + double(dy) * dy + double(dz) * dz;
        // With no pull (the shell and the bursts, most of the swarm) k is 1 / infinity = 0 for any
        // distance above 0, without the root and the division.
        const float k = p.massFactor == infinity && d2 > 0.0 ? 0.0f : float(1.0 / (std::sqrt(d2) * p.massFactor));
        p.vx += k * dx;
        p.vy += k * dy;
        p.vz += k * dz;
        p.x += p.vx;
        p.y += p.vy;
        p.z += p.vz;
        seen[moved++] = {float(double(r[0]) * p.x + double(r[1]) * p.y + double(r[2]) * p.z),
                         float(double(r[3]) * p.x + double(r[4]) * p.y + double(r[5]) * p.z),
                         float(double(r[6]) * p.x + double(r[7]) * p.y + double(r[8]) * p.z + 2.0), p.style};
    }
    int count = 0;
    for (int i = 0; i < moved; ++i) {
        int32_t sx, sy, s;
        // Queued without a branch: the slot is written either way and kept when the flare is drawn.
        const bool drawn = project(seen[i].x, seen[i].y, seen[i].z, maxSize, sx, sy, s);
        const int32_t at = drawn ? sy * video::frameStride + sx * video::pixelBytes : 0;
        flares[count] = {flareImage(seen[i].style / 25, s), s, frame + at};
        count += drawn;
    }
    for (int i = 0; i < count; ++i) addFlare(flares[i].image, flares[i].size, flares[i].dest);
}

void drawSwarmScene() {
    halveFrame(video::WorkBuffer);
    drawSwarm();
}

}  // namespace effects
