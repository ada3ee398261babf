// A guarded frame as the work buffer and everything the scenes of parts 0, 1 and 3 build at start-up.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effects/flare.h"
#include "effects/logoscene.h"
#include "effects/rayscene.h"
#include "effects/textwriter.h"
#include "engine/math.h"
#include "frame/main.h"
#include "machine/memory.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "video/video.h"

// Constructing one resets the global scene state, so a test does not inherit what an earlier one
// left there. The globals then point into this object's buffer, so it has to outlive all drawing.
struct Scene2dSetup {
    static constexpr int guard = 4096;
    static constexpr uint8_t guardByte = 0x5A;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(video::frameBytes + 2 * guard, guardByte);
    // Members initialise in declaration order, so bytes must stay above frame.
    uint8_t* frame = bytes.data() + guard;
    bool ok = false;

    Scene2dSetup() {
        // Memory comes first because the size map below is allocated from the platform.
        machine::memory::configure(0x90000, 64u << 20);
        machine::memory::setFillByte(0xAB);
        synth::resetSyncBlock();
        engine::RandomState = {};
        effects::RayScene = {};
        effects::LogoScene = {};
        effects::TextWriter = {};
        std::memset(frame, 0, video::frameBytes);
        video::WorkBuffer = frame;
        frame::partTime = 0;
        ok = effects::buildFlareSprites();
        engine::buildRowTable(frame);
        engine::buildSineTable();
        // Once ok is false, && skips the remaining builders in the chain.
        ok = ok && effects::buildGlowBrushes() && effects::initTextWriter() && effects::decodeLogo();
        frame::SizeMap = static_cast<uint8_t*>(platform::allocate(effects::sizeMapBytes));
        ok = ok && frame::SizeMap;
        effects::setLogoMosaic(effects::LogoScene.logoImage, frame, frame::SizeMap);
        ok = ok && effects::buildRayScene();
    }

    // No bounds check: at(0, 0) is byte 4096 of the buffer, just past the front guard.
    uint8_t* at(int x, int y) const { return frame + y * video::frameStride + x * video::pixelBytes; }
    bool guardsHold() const {
        // Walks inwards from both ends; i = 4095 tests the two bytes that touch the frame.
        for (int i = 0; i < guard; ++i)
            if (bytes[i] != guardByte || bytes[bytes.size() - 1 - i] != guardByte) return false;
        return true;
    }
    // Copies the pixels without the guards, so later drawing leaves the result unchanged.
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(frame, frame + video::frameBytes); }
};
