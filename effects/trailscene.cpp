/*
 * Draws a frame over the halved previous picture: the net first, then the torus and blob, and
 * finally the blend with the three earlier quarter copies. When the finale flag rounds to 1
 * nothing new is drawn, so halving and blending let the picture fade. The meshes must exist in
 * TrailScene before drawing, and transformMesh must run on the net before drawNet, which reads its
 * screen positions and clip flags. The trail slot advances once per blend and carries the order of
 * the copies between frames.
 */
#include "effects/trailscene.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "effects/flare.h"
#include "effects/scenes.h"
#include "engine/glowline.h"
#include "engine/math.h"
#include "engine/simd.h"
#include "engine/transform.h"
#include "frame/main.h"
#include "synth/sync.h"
#include "video/video.h"

namespace effects {

TrailSceneRecord TrailScene;

namespace {

using engine::MeshVertex;

// Marks a point at the near limit, which has no new screen position.
constexpr uint32_t allFlags = ~uint32_t(0);

// The flags of a glow stamp corner: the brush needs six pixels of room.
uint32_t stampFlags(int32_t x, int32_t y) {
    // One bit per side: 1 left, 2 right, 4 top, 8 bottom. A corner at (-1, -1) gives 1 | 4 = 5.
    return uint32_t(x < 0) | uint32_t(x >= engine::stampColumns) << 1 | uint32_t(y < 0) << 2 |
           uint32_t(y >= engine::stampRows) << 3;
}

// A bit set at both ends means both lie beyond the same side, so the line cannot cross the
// picture. Flags 1 and 5 share the left bit and are dropped; 1 and 4 share none and go to the
// clipped drawing.
void netSegment(const engine::GlowPen& pen, const MeshVertex& p, const MeshVertex& q) {
    if (p.clipFlags & q.clipFlags) return;
    if ((p.clipFlags | q.clipFlags) == 0)
        engine::drawGlowLine(pen, p.screenX, p.screenY, q.screenX, q.screenY);
    else
        engine::drawGlowLineClipped(pen, p.screenX, p.screenY, q.screenX, q.screenY);
}

}  // namespace

// The cast keeps the state modulo 65536. From 19222 the next state is 40283, read as -25253, which
// returns about -0.385.
float netSparkRandom() {
    TrailScene.sparkRandomState = uint16_t(TrailScene.sparkRandomState * 5031u + 1u);
    return float(int16_t(TrailScene.sparkRandomState)) * (1.0f / 65536.0f);
}

bool buildNetMesh() {
    engine::Mesh* mesh = engine::allocVertexMesh(netVertices);
    if (!mesh) return false;
    MeshVertex* v = mesh->vertices;
    for (int32_t a = 0; a < 20; ++a)
        for (int32_t b = 0; b < 20; ++b, ++v) {
            v->x = (b - 10) * 256;
            v->y = (a - 10) * 256;
            v->z = 128;
        }
    for (uint32_t n = 0; n < netSparkVertices; ++n, ++v) {
        const float r1 = netSparkRandom();
        const float r2 = netSparkRandom();
        // Rounding before the scaling keeps sparks on multiples of 256: -0.385 x 20 = -7.7 rounds
        // to -8 and gives -2048. The x value is drawn first, so swapping the two draws would
        // change the pattern.
        v->x = int32_t(std::lrint(20.0 * r1)) * 256;
        v->y = int32_t(std::lrint(20.0 * r2)) * 256;
        v->z = 128;
    }
    TrailScene.net = mesh;
    return true;
}

// Changes the mesh's grid points in place, so it may run only once after each transformMesh; a
// second call would shift them by three pixels again.
void drawNet(engine::Mesh* mesh) {
    MeshVertex* v = mesh->vertices;
    // Grid points become brush corners; points at the near limit keep their last position.
    for (uint32_t n = 0; n < netGridVertices; ++n) {
        MeshVertex& p = v[n];
        // Shifting these points too would move their kept position further up and left every
        // frame.
        if (p.clipFlags == allFlags) continue;
        p.screenX -= 3;
        p.screenY -= 3;
        p.clipFlags = stampFlags(p.screenX, p.screenY);
    }
    // 760 lines a frame: the brush is laid out for them once.
    engine::GlowPen pen;
    engine::prepareGlowPen(pen, GlowBrushes[0]);
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 19; ++b) netSegment(pen, v[20 * a + b], v[20 * a + b + 1]);
    for (int b = 0; b < 20; ++b)
        for (int a = 0; a < 19; ++a) netSegment(pen, v[20 * a + b], v[20 * (a + 1) + b]);

    uint8_t* frame = video::WorkBuffer;
    for (uint32_t n = netGridVertices; n < netVertices; ++n) {
        const MeshVertex& p = v[n];
        if (p.clipFlags != 0) continue;
        // Size falls with depth: 0x400000 gives 12. Close sparks are held at 24, and those deeper
        // than 0x3000000 would divide to 0 and are raised to 1.
        uint32_t size = 0x3000000u / uint32_t(p.depth);  // depth > 512 here
        if (size < 1) size = 1;
        if (size > 24) size = 24;
        const int32_t half = int32_t(size >> 1);
        const uint32_t left = uint32_t(p.screenX - half), top = uint32_t(p.screenY - half);
        // A negative left or top wraps to a huge unsigned number, so one comparison per axis
        // rejects both sides.
        if (left >= video::frameWidth - size || top >= video::frameHeight - size) continue;
        addFlare(flareImage(1, int(size)), int(size),
                 frame + top * video::frameStride + left * video::pixelBytes);
    }
}

void blendTrail() {
    uint8_t* frame = video::WorkBuffer;
    int32_t& slot = TrailScene.trailSlot;
    // The frame's quarter goes into its slot and the four slots' sum back into the frame, in one
    // pass. Every byte is at most 63 in each slot, so whole words add without carries. The quarter
    // enters the sum from the register: its slot is written, never read back.
    uint8_t* const own = frame::TrailBuffers[slot];
    // The mask wraps the slot numbers: with slot 3 current, the others are 0, 1 and 2.
    const uint8_t* const a = frame::TrailBuffers[(slot + 1) & 3];
    const uint8_t* const b = frame::TrailBuffers[(slot + 2) & 3];
    const uint8_t* const c = frame::TrailBuffers[(slot + 3) & 3];
    using engine::u64x2;
    // Any address off a 16-byte boundary leaves a low bit set here. The direct vector accesses
    // need that alignment, so such buffers take the other loop.
    const uintptr_t misaligned = (uintptr_t(frame) | uintptr_t(own) | uintptr_t(a) | uintptr_t(b) | uintptr_t(c)) & 15;
    // Each step handles four vectors, 64 bytes, so any other frame size would run past the end.
    if (misaligned == 0 && video::frameBytes % 64 == 0) {
        // Aligned, as the buffers are allocated: the slots' loads fold into the additions, and a
        // cache line a step keeps the loop's own instructions few.
        auto* f = reinterpret_cast<u64x2*>(frame);
        auto* o = reinterpret_cast<u64x2*>(own);
        const auto* pa = reinterpret_cast<const u64x2*>(a);
        const auto* pb = reinterpret_cast<const u64x2*>(b);
        const auto* pc = reinterpret_cast<const u64x2*>(c);
        for (int i = 0; i < video::frameBytes / 16; i += 4) {
#pragma GCC unroll 4
            for (int k = i; k < i + 4; ++k) {
                // The mask clears each byte's two low bits before the shift, which would otherwise
                // push them into the byte below: 0x0103 >> 2 is 0x40, while the masked value gives
                // 0.
                const u64x2 quarter = (f[k] & 0xFCFCFCFCFCFCFCFCull) >> 2;
                o[k] = quarter;
                f[k] = quarter + pa[k] + pb[k] + pc[k];
            }
        }
    } else {
        for (int i = 0; i < video::frameBytes; i += 16) {
            const u64x2 quarter = (engine::load16<u64x2>(frame + i) & 0xFCFCFCFCFCFCFCFCull) >> 2;
            engine::store16(own + i, quarter);
            const u64x2 sum = quarter + engine::load16<u64x2>(a + i) + engine::load16<u64x2>(b + i) +
                              engine::load16<u64x2>(c + i);
            engine::store16(frame + i, sum);
        }
    }
    // The next slot holds the oldest of the four copies, the one to be replaced.
    slot = (slot + 1) & 3;
}

// The eye circles at a distance of 1 to 3 and completes a turn when t reaches pi, at a part time
// of about 1257, where its height peaks at 2. The target starts at y = 1.5, and the falling power
// of 6 draws it to the origin.
TrailCamera trailCamera(int32_t partTime) {
    const double t = partTime * 0.0025;
    const double s = 2 + std::sin(4 * t);
    return {{float(s * std::cos(2 * t)), float(s * std::sin(2 * t)),
             float(2 * engine::power((1 - std::cos(t)) / 2, 5))},
            {0, float(1.5 * (1 + std::sin(4 * t)) * engine::power(6, -t / 2)), 0}};
}

void drawTrailScene() {
    halveFrame(video::WorkBuffer);
    if (std::lrint(synth::SyncBlock.finaleFlag.load()) != 1) {
        const double t = frame::partTime * 0.0025;
        const engine::Matrix3 flip = engine::rotationFromAxisAngle(float(std::numbers::pi), 1, 0, 0);
        const engine::Matrix3 spin = engine::rotationFromAxisAngle(float(4 * t), 1, 0, 1);
        const engine::Matrix3 spun = engine::matMul3(spin, flip);

        const TrailCamera view = trailCamera(frame::partTime);
        const engine::CameraPose camera = engine::lookAt(view.eye, view.target);
        // Loaded once for all three meshes; only the rotation changes between them.
        engine::loadCameraTranslation(camera.translation);

        engine::loadCameraRotation(engine::matMul3(camera.rotation, flip));
        engine::transformMesh(TrailScene.net);
        drawNet(TrailScene.net);

        // The torus and blob get the spin as well as the flip. The net must already be
        // transformed, or it would turn with them.
        engine::loadCameraRotation(engine::matMul3(camera.rotation, spun));
        engine::setTorusParams();
        engine::updateTorus(TrailScene.torus);
        engine::transformMesh(TrailScene.torus);
        engine::beginFaceList(TrailScene.torus);
        engine::setBlobParams();
        engine::updateBlob(TrailScene.blob);
        engine::transformMesh(TrailScene.blob);
        // The blob's faces join the list begun with the torus, so a single call draws both; its
        // vertices have to be transformed before this.
        engine::collectFaces(TrailScene.blob);
        engine::drawFaceList();
    }
    blendTrail();
}

}  // namespace effects
