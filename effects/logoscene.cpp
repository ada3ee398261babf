#include "effects/logoscene.h"

#include <array>
#include <cmath>
#include <cstring>

#include "effects/scenes.h"
#include "effects/textwriter.h"
#include "engine/math.h"
#include "frame/main.h"
#include "platform/platform.h"
#include "synth/sync.h"
#include "video/video.h"

namespace effects {

LogoSceneRecord LogoScene;

const uint8_t GreyTable[8] = {0, 0, 15, 32, 55, 76, 99, 132};

namespace {

constexpr int pixel = video::pixelBytes;
constexpr int stride = video::frameStride;
constexpr int mapRow = 160;  // the mosaic reads the map as rows of 160 bytes

// --- The logo: text art of grey indices, run-length coded at compile time. ---

constexpr char emblemArt[] =
#include "effects/content/emblem.inc"
    ;
static_assert(sizeof(emblemArt) - 1 == logoBytes, "80 x 120 greys");

constexpr int greyIndex(char c) {
    constexpr char greys[] = " .:-=+*#";
    for (int i = 0; i < 8; ++i)
        if (greys[i] == c) return i;
    throw "emblem art holds only ' .:-=+*#'";
}

// Calls out(byte) for every run of up to 32 equal greys.
template <typename Out>
constexpr void encodeEmblem(Out out) {
    int i = 0;
    while (i < logoBytes) {
        int g = greyIndex(emblemArt[i]);
        int run = 1;
        while (run < 32 && i + run < logoBytes && greyIndex(emblemArt[i + run]) == g) ++run;
        out(uint8_t((run - 1) << 3 | g));
        i += run;
    }
}

constexpr int streamLength() {
    int n = 0;
    encodeEmblem([&](uint8_t) { ++n; });
    return n;
}

constexpr auto streamBytes = [] {
    std::array<uint8_t, streamLength()> s{};
    int n = 0;
    encodeEmblem([&](uint8_t b) { s[n++] = b; });
    return s;
}();

}  // namespace

const uint8_t* const LogoStream = streamBytes.data();
const int logoStreamSize = int(streamBytes.size());

bool decodeLogo() {
    auto* image = static_cast<uint8_t*>(platform::allocate(logoBytes));
    if (!image) return false;
    int written = 0;
    for (int i = 0; written < logoBytes && i < logoStreamSize; ++i) {
        uint8_t s = LogoStream[i];
        int run = (s >> 3) + 1;
        if (run > logoBytes - written) run = logoBytes - written;
        std::memset(image + written, GreyTable[s & 7], run);
        written += run;
    }
    LogoScene.logoImage = image;
    return true;
}

void setLogoMosaic(const uint8_t* logoImage, uint8_t* frame, uint8_t* sizeMap) {
    LogoScene.mosaicLogo = logoImage;
    LogoScene.mosaicFrame = frame;
    LogoScene.sizeMap = sizeMap;
}

void buildSizeMap(int32_t t, uint8_t* map) {
    const int32_t* S = engine::SineTable;
    int32_t p = S[(t >> 1) & 4095];
    uint32_t q = uint32_t(t >> 2) * 52627570u;
    int32_t s = S[(q >> 16) & 4095];
    // The row term depends on the row only, the column term on the column only.
    int32_t b[320];
    for (int k = 0; k < 320; ++k) b[k] = S[((s * (320 - k)) >> 11) & 4095];
    for (int r = 0; r < 240; ++r) {
        int32_t a = S[((p * (240 - r)) >> 8) & 4095];
        uint8_t* row = map + r * 320;
        for (int k = 0; k < 320; ++k) row[k] = uint8_t(((a + b[k]) >> 13) + 6);
    }
}

void drawLogoMosaic() {
    int32_t brightness = int32_t(std::lrint(synth::SyncBlock.logoBrightness.load(std::memory_order_relaxed))) & 255;
    uint8_t* ramp = LogoScene.brightnessRamp;
    for (int g = 0; g < 256; ++g) ramp[g] = uint8_t(((g + 1) * brightness) >> 8);
    uint8_t* map = LogoScene.sizeMap;
    uint8_t* frame = LogoScene.mosaicFrame;
    for (int y = 0; y < 240; ++y) {
        const uint8_t* logoRow = LogoScene.mosaicLogo + (y >> 1) * logoWidth;
        uint8_t* row = frame + y * stride;
        int x = 0;
        while (x < 160) {
            int d = map[y * mapRow + x];
            if (d == 0) {
                ++x;
                continue;
            }
            uint8_t v = ramp[logoRow[x >> 1]];
            int w = d < 320 - x ? d : 320 - x;
            int h = d < 240 - y ? d : 240 - y;
            for (int i = 0; i < h; ++i) {
                uint8_t* p = row + i * stride + x * pixel;
                for (int j = 0; j < w; ++j, p += pixel) p[0] = p[1] = p[2] = v;
                // A block that passes column 159 clears the first bytes of the next map row.
                std::memset(map + (y + i) * mapRow + x, 0, w);
            }
            x += d;
        }
        std::memset(row + 160 * pixel, 0, 160 * pixel);
    }
}

void drawLogoScene() {
    buildSizeMap(frame::partTime, LogoScene.sizeMap);
    drawLogoMosaic();
    drawRippleText();
}

}  // namespace effects
