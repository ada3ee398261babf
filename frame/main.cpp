/*
 * Brings the machine up in a fixed order, then draws one scene per turn until Esc or the
 * soundtrack's end flag stops it, and returns to DOS. Start-up fills the globals and buffers
 * handed to later steps, and a step that reports failure goes to fatal, which does not return. The
 * synthesizer acts as the clock: each turn reads the part and its time from SyncBlock, calls that
 * part's scene, presents the frame and runs the exit tests.
 */
#include "frame/main.h"

#include <cmath>
#include <cstring>

#include "audio/card.h"
#include "audio/playback.h"
#include "effects/flare.h"
#include "effects/logoscene.h"
#include "effects/rayscene.h"
#include "effects/ringscene.h"
#include "effects/scenes.h"
#include "effects/textwriter.h"
#include "effects/trailscene.h"
#include "engine/mesh.h"
#include "engine/texture.h"
#include "engine/math.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "synth/synth.h"
#include "video/video.h"

namespace frame {

int32_t partIndex = 0;
int32_t partTime = 0;
int32_t endValue = 0;

// Indexed by the part number from the sequencer, so the order is fixed: a currentPart of 3.0 runs
// drawSwarmScene.
const SceneRoutine SceneTable[5] = {
    effects::drawRayScene, effects::drawLogoScene, effects::drawTrailScene,
    effects::drawSwarmScene, effects::drawRingScene,
};

uint8_t* TrailBuffers[4] = {};
uint8_t* SizeMap = nullptr;

namespace {

constexpr uint16_t keyboardData = 0x60;
constexpr uint8_t escMakeCode = 0x01;

// The timeline values are whole numbers in floats; the conversion rounds to nearest, ties to even.
int32_t roundToInt(float value) { return static_cast<int32_t>(std::lrint(value)); }

// BIOS interrupt 0x10 with AH = 0 sets the display mode, and AL = 3 is 80 x 25 colour text.
void setTextMode() {
    platform::RealModeRegisters regs{};
    regs.eax = 0x0003;
    platform::realModeInterrupt(0x10, regs);
}

}  // namespace

uint32_t trailSliceBytes() { return video::frameBytes + (video::pixelBytes == 4 ? 32 : 0); }

const char* messageText(Message message) {
    switch (message) {
        case Message::card: return "[MAIN]: Error: autodetect of Ultrasound failed!!!\r\n$";
        case Message::video: return "[MAIN]: Error: videomode 320x240/640x480, 16.7M colors failed!!!\r\n$";
        // Falls out to the return below, which also covers a value outside the enumeration, so the
        // result is never null.
        case Message::memory: break;
    }
    return "[MAIN]: Error: Out of memory!!!\r\n$";
}

bool allocateTrailBuffers() {
    const uint32_t slice = trailSliceBytes();
    auto* block = static_cast<uint8_t*>(platform::allocate(4 * slice));
    if (!block) return false;
    std::memset(block, 0, 4 * slice);
    // For 320 x 240 pixels of 4 bytes a slice is 307200 + 32 = 307232 bytes, so the slices start
    // at 0, 307232, 614464 and 921696. Only entry 0 is the address the allocator returned.
    for (int i = 0; i < 4; ++i) TrailBuffers[i] = block + i * slice;
    return true;
}

bool allocateSizeMap() {
    SizeMap = static_cast<uint8_t*>(platform::allocate(sizeMapBytes));
    return SizeMap != nullptr;
}

void clearWorkBuffer() { std::memset(video::WorkBuffer, 0, video::frameBytes); }

void startCard() {
    declareState();
    // The number is announced before the work it stands for; the matching names are in stepNames.
    platform::startupStep(1);
    platform::enableInterrupts();
    platform::startupStep(2);
    if (!audio::detectCard()) fatal(Message::card);
    platform::startupStep(3);
    audio::initCard();
    platform::startupStep(4);
    // Its result is not tested: startPlayback needs the buffer and fails without it.
    audio::allocateDmaBuffer();
}

void startSound() {
    platform::startupStep(22);
    // An upload never reported finished means no card after all.
    if (!audio::startPlayback()) fatal(Message::card);
    platform::startupStep(23);
    // The first half already plays while the instruments are computed.
    synth::precomputeInstruments();
    platform::startupStep(24);
}

void startUp() {
    startCard();
    platform::startupStep(5);
    if (!video::selectDisplayMode()) fatal(Message::video);
    platform::startupStep(6);
    if (!effects::buildFlareSprites()) fatal(Message::memory);
    platform::startupStep(7);
    // Has to follow selectDisplayMode, because the table is built from the work buffer's address.
    engine::buildRowTable(video::WorkBuffer);
    platform::startupStep(8);
    if (!engine::buildTextures()) fatal(Message::memory);
    platform::startupStep(9);
    if (!allocateTrailBuffers()) fatal(Message::memory);
    platform::startupStep(10);
    engine::buildSineTable();
    platform::startupStep(11);
    effects::TrailScene.torus = engine::makeTorusMesh();
    if (!effects::TrailScene.torus) fatal(Message::memory);
    platform::startupStep(12);
    effects::TrailScene.blob = engine::makeBlobMesh();
    if (!effects::TrailScene.blob) fatal(Message::memory);
    platform::startupStep(13);
    if (!effects::buildNetMesh()) fatal(Message::memory);
    platform::startupStep(14);
    if (!effects::buildGlowBrushes()) fatal(Message::memory);
    platform::startupStep(15);
    for (uint32_t v = 0; v < 3; ++v) {
        effects::RingScene.ring[v] = engine::makeRingMesh(v);
        if (!effects::RingScene.ring[v]) fatal(Message::memory);
    }
    platform::startupStep(16);
    if (!effects::buildWaveMesh()) fatal(Message::memory);
    platform::startupStep(17);
    if (!effects::initTextWriter()) fatal(Message::memory);
    platform::startupStep(18);
    if (!effects::decodeLogo()) fatal(Message::memory);
    platform::startupStep(19);
    // The mosaic's size map is allocated with its parameters.
    if (!allocateSizeMap()) fatal(Message::memory);
    // Needs both the logo decoded in step 18 and the size map allocated just above.
    effects::setLogoMosaic(effects::LogoScene.logoImage, video::WorkBuffer, SizeMap);
    platform::startupStep(20);
    if (!effects::buildRayScene()) fatal(Message::memory);
    platform::startupStep(21);
    clearWorkBuffer();
    // Stays last: the part clocks advance with the soundtrack, so work placed after it would use
    // up time of the first part.
    startSound();
}

bool frameStep(const SceneRoutine* scenes) {
    // The sequencer writes only 0..4 into currentPart; the index needs no range test.
    partIndex = roundToInt(synth::SyncBlock.currentPart.load(std::memory_order_relaxed));
    // Reuses the index just read instead of loading currentPart again, so scene and clock belong
    // to the same part even if the sequencer changes parts between the two loads.
    partTime = roundToInt(synth::SyncBlock.partClock[partIndex].load(std::memory_order_relaxed));
    scenes[partIndex]();
    video::presentFrame();
    return goesOn();
}

bool goesOn() {
    // Esc counts only when its make code is in the port at this moment, after the frame is shown.
    if (platform::inPort8(keyboardData) == escMakeCode) return false;
    // Not reached on Esc, so endValue then keeps its value from the previous turn.
    endValue = roundToInt(synth::SyncBlock.endFlag.load(std::memory_order_relaxed));
    return endValue != 1;
}

void frameLoop(const SceneRoutine* scenes) {
    while (frameStep(scenes)) {
    }
    normalExit();
}

// Playback stops before the buffer it streams from is released.
void normalExit() {
    setTextMode();
    audio::stopPlayback();
    audio::releaseDmaBuffer();
    audio::shutdownCard();
    platform::exitToDos(0);
}

void fatal(Message message) {
    // Once the card is initialised it is brought down before the message.
    if (audio::cardState.initialised) audio::shutdownCard();
    // Setting the mode clears the screen, so it has to come before the message is printed.
    setTextMode();
    platform::printMessage(messageText(message));
    platform::exitToDos(1);
}

void runShow() {
    startUp();
    frameLoop(SceneTable);
}

}  // namespace frame
