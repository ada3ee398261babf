#include <cstring>

#include "platform/platform.h"
#include "video/video.h"

namespace video {

namespace {

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool succeeded(const platform::RealModeRegisters& r) { return ((r.eax >> 8) & 0xFF) == 0; }

// A real-mode call addresses a conventional block by segment and offset.
void pointAt(platform::RealModeRegisters& r, const void* block) {
    const uint32_t physical = platform::physicalAddress(block);
    r.es = static_cast<uint16_t>(physical >> 4);
    r.edi = physical & 0xF;
}

platform::RealModeRegisters vbeCall(uint16_t function) {
    platform::RealModeRegisters r{};
    r.eax = function;
    return r;
}

// Offsets in a mode information block.
constexpr int modeAttributes = 0, windowAAttributes = 2, windowBAttributes = 3, granularityKb = 4,
              windowSizeKb = 6, windowASegment = 8, windowBSegment = 10, widthPixels = 18,
              heightPixels = 20, bitsPerPixel = 25, memoryModel = 27;
constexpr uint16_t noWindowedAccess = 0x40;
constexpr uint8_t windowWritable = 0x04;

// A window of size 0, a granularity of 0 or one larger than the window could not be stepped
// through video memory; such a mode is passed over like one without windows.
bool windowUsable(const uint8_t* info) {
    const uint32_t granularity = read16(info + granularityKb);
    const uint32_t size = read16(info + windowSizeKb);
    return granularity != 0 && size >= granularity;
}

}  // namespace

bool selectDisplayMode() {
    auto* controllerInfo = static_cast<uint8_t*>(platform::allocateConventional(512));
    if (!controllerInfo) return false;
    std::memcpy(controllerInfo, "VBE2", 4);
    platform::RealModeRegisters r = vbeCall(0x4F00);
    pointAt(r, controllerInfo);
    platform::realModeInterrupt(0x10, r);
    if (!succeeded(r) || read16(controllerInfo + 4) < 0x0102) return false;

    auto* modeInfo = static_cast<uint8_t*>(platform::allocateConventional(256));
    if (!modeInfo) return false;
    VideoState.modeKind = 0;
    VideoState.modeNumber = 0;
    uint8_t chosen[256] = {};

    for (uint16_t number = 0; number < 512; ++number) {
        r = vbeCall(0x4F01);
        r.ecx = number;
        pointAt(r, modeInfo);
        platform::realModeInterrupt(0x10, r);
        if (!succeeded(r) || modeInfo[memoryModel] != 6 || modeInfo[bitsPerPixel] != pixelBytes * 8) continue;
        if (!windowUsable(modeInfo)) continue;
        const uint16_t width = read16(modeInfo + widthPixels);
        const uint16_t height = read16(modeInfo + heightPixels);
        const bool windowed = !(read16(modeInfo + modeAttributes) & noWindowedAccess);
        if (width == 320) {
            if (height == 240 && windowed) {
                VideoState.modeKind = 1;
                VideoState.modeNumber = number;
                std::memcpy(chosen, modeInfo, sizeof chosen);
                break;
            }
        } else if (width == 640) {
            // The last one found wins, unless a 320 x 240 mode turns up.
            if (height == 480 && windowed) {
                VideoState.modeKind = 2;
                VideoState.modeNumber = number;
                std::memcpy(chosen, modeInfo, sizeof chosen);
            }
        }
    }
    if (VideoState.modeKind == 0) return false;

    WorkBuffer = static_cast<uint8_t*>(platform::allocate(frameBytes));
    if (!WorkBuffer) return false;

    uint16_t segment;
    if (chosen[windowAAttributes] & windowWritable) {
        VideoState.windowNumber = 0;
        segment = read16(chosen + windowASegment);
    } else if (chosen[windowBAttributes] & windowWritable) {
        VideoState.windowNumber = 1;
        segment = read16(chosen + windowBSegment);
    } else {
        return false;
    }
    VideoState.windowSize = uint32_t{read16(chosen + windowSizeKb)} * 1024;
    VideoState.windowStep = VideoState.windowSize / (uint32_t{read16(chosen + granularityKb)} * 1024);
    // The window has to lie in the first megabyte, where the copy writes it.
    const uint32_t base = uint32_t{segment} * 16;
    if (base + VideoState.windowSize > 0x100000) return false;
    VideoState.windowBase = static_cast<uint8_t*>(platform::physicalPointer(base));

    r = vbeCall(0x4F02);
    r.ebx = VideoState.modeNumber;  // banked access, video memory cleared by the BIOS
    platform::realModeInterrupt(0x10, r);
    if (!succeeded(r)) return false;

    platform::RealModeRegisters scanLine = vbeCall(0x4F06);
    scanLine.ebx = 0;  // set the length in pixels
    scanLine.ecx = VideoState.modeKind == 1 ? 320 : 640;

    if (VideoState.modeKind == 2) {
        VideoState.doubledFrame = static_cast<uint8_t*>(platform::allocate(doubledBytes));
        if (!VideoState.doubledFrame) return false;
        std::memset(VideoState.doubledFrame, 0, doubledBytes);
    }

    platform::realModeInterrupt(0x10, scanLine);
    return succeeded(scanLine);
}

}  // namespace video
