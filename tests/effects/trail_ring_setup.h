// What the scenes of parts 2 and 4 need from start-up, built as the main program builds it, with a
// guarded frame so that a write outside the picture shows.
#pragma once

#include <cstring>
#include <vector>

#include "effects/flare.h"
#include "effects/ringscene.h"
#include "effects/trailscene.h"
#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/texture.h"
#include "frame/main.h"
#include "machine/memory.h"
#include "synth/sync.h"
#include "video/video.h"

struct SceneSetup {
    // Bytes kept on each side of the picture. They start at 0 and must stay so.
    static constexpr int guard = 8192;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(video::frameBytes + 2 * guard, 0);
    // Points into bytes, so bytes has to be declared first: members are initialised in the order
    // of declaration.
    uint8_t* frame = bytes.data() + guard;

    SceneSetup() {
        machine::memory::configure(0xA0000, uint64_t(64) << 20);
        synth::resetSyncBlock();
        // The scenes are globals that outlive a test. They are emptied before the builders fill
        // them, since doing it later would drop the meshes just stored.
        effects::TrailScene = {};
        effects::RingScene = {};
        video::WorkBuffer = frame;
        ok = effects::buildFlareSprites();
        engine::buildRowTable(frame);
        // Once ok is false, the calls after && are skipped. A test must assert ok before it draws.
        ok = ok && engine::buildTextures() && frame::allocateTrailBuffers();
        engine::buildSineTable();
        effects::TrailScene.torus = engine::makeTorusMesh();
        effects::TrailScene.blob = engine::makeBlobMesh();
        ok = ok && effects::TrailScene.torus && effects::TrailScene.blob && effects::buildNetMesh() &&
             effects::buildGlowBrushes();
        for (uint32_t v = 0; v < 3; ++v) {
            effects::RingScene.ring[v] = engine::makeRingMesh(v);
            ok = ok && effects::RingScene.ring[v];
        }
        ok = ok && effects::buildWaveMesh();
    }
    // This initialiser runs before the constructor's body, so it does not undo the result stored
    // there.
    bool ok = false;

    // Checks both guards in one pass, the rear one from its end backwards.
    bool guardsHold() const {
        for (int i = 0; i < guard; ++i)
            if (bytes[i] || bytes[bytes.size() - 1 - i]) return false;
        return true;
    }
    int litPixels() const {
        int n = 0;
        for (int i = 0; i < video::frameBytes; i += video::pixelBytes)
            n += (frame[i] | frame[i + 1] | frame[i + 2]) != 0;
        return n;
    }
    uint8_t* at(int x, int y) { return frame + y * video::frameStride + x * video::pixelBytes; }
};
