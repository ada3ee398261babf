#include "effects/ringscene.h"

#include <cmath>

#include "effects/flare.h"
#include "effects/scenes.h"
#include "engine/glowline.h"
#include "engine/math.h"
#include "engine/transform.h"
#include "frame/main.h"
#include "video/video.h"

namespace effects {

RingSceneRecord RingScene;

namespace {

using engine::MeshVertex;
using engine::SineTable;

inline int32_t S(int32_t k) { return SineTable[k & engine::sineMask]; }
inline int32_t Q(int32_t k) { return SineTable[(k & engine::sineMask) + engine::cosineOffset]; }

}  // namespace

uint32_t isqrt(uint32_t v) {
    uint32_t root = 0;
    uint32_t bit = 1u << 30;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

bool buildWaveMesh() {
    RingScene.wave = engine::allocVertexMesh(waveVertices);
    return RingScene.wave != nullptr;
}

void updateWaveMesh(engine::Mesh* mesh) {
    const int32_t T = frame::partTime;
    // Along a meridian: x, the circle's half chord there scaled to the sphere, and the wave phase.
    // The same every frame: worked out at the first, as the root's steps branch on every bit.
    struct Meridian {
        int32_t xs[wavePoints], rs[wavePoints], ps[wavePoints];
    };
    static const Meridian along = [] {
        Meridian a;
        for (int32_t b = -15; b < 15; ++b) {
            const int32_t x = ((b + 15) * 578524 - 8355840) >> 16;
            const int32_t h = int32_t(isqrt(uint32_t((16384 - x * x) * 65536)));  // 8.8
            a.xs[b + 15] = x;
            a.rs[b + 15] = (21 * h) >> 6;
            a.ps[b + 15] = (b * 2184) >> 8;
        }
        return a;
    }();
    // One meridian's points from its two wave terms: the first's table (sine or cosine), the second's.
    auto meridian = [&](MeshVertex* v, const int32_t* first, int32_t firstBase, int32_t firstStep,
                        const int32_t* second, int32_t secondBase, int32_t secondStep, int32_t planeY, int32_t planeZ) {
        for (int j = 0; j < wavePoints; ++j, ++v) {
            const int32_t p = along.ps[j];
            const int32_t s1 = first[(firstBase + firstStep * p) & engine::sineMask] >> 6;
            const int32_t s2 = second[(s1 + secondStep * p + secondBase) & engine::sineMask] + 32768;
            const int32_t r2 = (along.rs[j] * s2) >> 14;  // the radius scaled by 1 to 3
            v->x = along.xs[j];
            v->y = (planeY * r2) >> 22;
            v->z = (planeZ * r2) >> 22;
        }
    };
    const int32_t* const sine = SineTable;
    const int32_t* const cosine = SineTable + engine::cosineOffset;
    MeshVertex* v = mesh->vertices;
    for (int32_t m = -30; m < 30; ++m, v += wavePoints) {
        // The meridian's plane about the x axis; 60 x 68 steps leave a wider gap at the seam.
        const int32_t k = (68 * m) & engine::sineMask;
        const int32_t planeY = Q(k), planeZ = S(k);
        if (m & 1)
            meridian(v, cosine, 32 * T + 128 * m, 8, sine, 16 * T, 16, planeY, planeZ);
        else
            meridian(v, sine, 8 * T + 64 * m, 12, cosine, 24 * T, 8, planeY, planeZ);
    }
}

void drawWaveLines(engine::Mesh* mesh) {
    MeshVertex* v = mesh->vertices;
    for (uint32_t n = 0; n < mesh->vertexCount; ++n) {
        MeshVertex& p = v[n];
        if (p.clipFlags == ~uint32_t(0)) continue;  // at the near limit: keeps its last position
        p.screenX -= 3;
        p.screenY -= 3;
        p.clipFlags = uint32_t(p.screenX < 0) | uint32_t(p.screenX >= engine::stampColumns) << 1 |
                      uint32_t(p.screenY < 0) << 2 | uint32_t(p.screenY >= engine::stampRows) << 3;
    }
    // Some 1,700 short lines a frame: the brushes are laid out for them once.
    engine::GlowPen pens[2];
    engine::prepareGlowPen(pens[0], GlowBrushes[0]);
    engine::prepareGlowPen(pens[1], GlowBrushes[1]);
    for (int i = 0; i < waveMeridians; ++i) {
        const engine::GlowPen& brush = pens[(i & 1) ? 0 : 1];
        const MeshVertex* line = v + i * wavePoints;
        for (int j = 0; j < wavePoints - 1; ++j) {
            const MeshVertex& p = line[j];
            const MeshVertex& q = line[j + 1];
            if (p.clipFlags & q.clipFlags) continue;
            if ((p.clipFlags | q.clipFlags) == 0)
                engine::drawGlowLine(brush, p.screenX, p.screenY, q.screenX, q.screenY);
            else
                engine::drawGlowLineClipped(brush, p.screenX, p.screenY, q.screenX, q.screenY);
        }
    }
}

void drawRingScene() {
    halveFrame(video::WorkBuffer);
    const double t = frame::partTime * 0.0025;
    const engine::Matrix3 m =
        engine::rotationFromAxisAngle(float(t + 2), float(8 * std::sin(t)), float(2 * std::cos(t)), 1);
    engine::loadCameraRotation(m);
    engine::loadCameraTranslation(0.0f, 0.0f, 1.1f);

    engine::transformMesh(RingScene.ring[0]);
    engine::beginFaceList(RingScene.ring[0]);
    for (int v = 1; v < 3; ++v) {
        engine::transformMesh(RingScene.ring[v]);
        engine::collectFaces(RingScene.ring[v]);
    }
    engine::drawFaceList();

    updateWaveMesh(RingScene.wave);
    engine::transformMesh(RingScene.wave);
    drawWaveLines(RingScene.wave);
}

}  // namespace effects
