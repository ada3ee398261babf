#include "effects/logoscene.h"

#include <array>
#include <cmath>
#include <cstring>

#include "effects/scenes.h"
#include "effects/textwriter.h"
#include "engine/math.h"
#include "engine/simd.h"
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
    alignas(16) int32_t b[320];
    for (int k = 0; k < 320; ++k) b[k] = S[((s * (320 - k)) >> 11) & 4095];
    for (int r = 0; r < 240; ++r) {
        const engine::i32x4 a = engine::i32x4{} + S[((p * (240 - r)) >> 8) & 4095];
        uint8_t* row = map + r * 320;
        for (int k = 0; k < 320; k += 16) {
            const engine::i32x4* c = reinterpret_cast<const engine::i32x4*>(b + k);
            engine::store16(row + k, engine::narrowSmall(((a + c[0]) >> 13) + 6, ((a + c[1]) >> 13) + 6,
                                                         ((a + c[2]) >> 13) + 6, ((a + c[3]) >> 13) + 6));
        }
    }
}

namespace {

// Bytes 0xFF for the first n of 48, 0 after them: prefix(n) + 16 i are the masks of the three
// vectors from the start of a run.
alignas(16) constexpr auto prefixBytes = [] {
    std::array<uint8_t, 96> m{};
    for (int i = 0; i < 48; ++i) m[i] = 0xFF;
    return m;
}();
inline const uint8_t* prefix(int n) { return prefixBytes.data() + 48 - n; }

// The colour bytes of every pixel.
alignas(16) constexpr auto colourBytes = [] {
    std::array<uint8_t, 16> m{};
    for (int i = 0; i < 16; ++i) m[i] = pixel == 4 && i % 4 == 3 ? 0 : 0xFF;
    return m;
}();

// A block of at most 12 (intro32) or 16 (intro24) pixels a row and rows: the pixels by masked
// vector writes, the map bytes under it cleared the same way.
inline void smallBlock(uint8_t* p, uint8_t* cell, int w, int h, uint8_t v) {
    using namespace engine;
    const uint8_t* m = prefix(w * pixel);
    const u8x16 colour = load16(colourBytes.data());
    const u8x16 m0 = load16(m) & colour, m1 = load16(m + 16) & colour, m2 = load16(m + 32) & colour;
    const u8x16 fill = splat8(v), keepCells = ~load16(prefix(w));
    for (int i = 0; i < h; ++i, p += stride, cell += mapRow) {
        store16(p, load16(p) ^ ((load16(p) ^ fill) & m0));
        if (w * pixel > 16) store16(p + 16, load16(p + 16) ^ ((load16(p + 16) ^ fill) & m1));
        if (w * pixel > 32) store16(p + 32, load16(p + 32) ^ ((load16(p + 32) ^ fill) & m2));
        store16(cell, load16(cell) & keepCells);
    }
}

}  // namespace

void drawLogoMosaic() {
    int32_t brightness = int32_t(std::lrint(synth::SyncBlock.logoBrightness.load(std::memory_order_relaxed))) & 255;
    uint8_t* ramp = LogoScene.brightnessRamp;
    for (int g = 0; g < 256; ++g) ramp[g] = uint8_t(((g + 1) * brightness) >> 8);
    uint8_t* map = LogoScene.sizeMap;
    uint8_t* frame = LogoScene.mosaicFrame;
    constexpr int smallest = 48 / pixel;  // the widest block of masked writes
    for (int y = 0; y < 240; ++y) {
        const uint8_t* logoRow = LogoScene.mosaicLogo + (y >> 1) * logoWidth;
        uint8_t* row = frame + y * stride;
        int x = 0;
        while (x < 160) {
            int d = map[y * mapRow + x];
            if (d == 0) {
                // Covered positions come in runs: on to the next one that is not.
                const uint32_t open = engine::nonZeroBits(engine::load16(map + y * mapRow + x));
                x += open ? __builtin_ctz(open) : 16;
                continue;
            }
            uint8_t v = ramp[logoRow[x >> 1]];
            int w = d < 320 - x ? d : 320 - x;
            int h = d < 240 - y ? d : 240 - y;
            if (w <= smallest && w <= 16) {
                smallBlock(row + x * pixel, map + y * mapRow + x, w, h, v);
            } else {
                for (int i = 0; i < h; ++i) {
                    uint8_t* p = row + i * stride + x * pixel;
                    for (int j = 0; j < w; ++j, p += pixel) p[0] = p[1] = p[2] = v;
                    // A block that passes column 159 clears the first bytes of the next map row.
                    std::memset(map + (y + i) * mapRow + x, 0, w);
                }
            }
            x += d;
        }
        // Plain vector stores: as a library fill (which the compiler would make of the loop) the
        // short row costs more than the stores themselves.
        static_assert(160 * pixel % 32 == 0);
        for (int i = 160 * pixel; i < 320 * pixel; i += 32) {
            engine::store16(row + i, engine::u8x16{});
            engine::store16(row + i + 16, engine::u8x16{});
            __asm__("" : : "r"(row) : "memory");
        }
    }
}

void drawLogoScene() {
    buildSizeMap(frame::partTime, LogoScene.sizeMap);
    drawLogoMosaic();
    drawRippleText();
}

}  // namespace effects
