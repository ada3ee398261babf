#include "effects/logoscene.h"

#include <array>
#include <cmath>
#include <cstring>

#include "effects/ripplestep.h"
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
    using namespace engine;
    const int32_t* S = engine::SineTable;
    int32_t p = S[(t >> 1) & 4095];
    uint32_t q = uint32_t(t >> 2) * 52627570u;
    int32_t s = S[(q >> 16) & 4095];
    // With sines within +-16384, ((a + b) >> 13) + 6 is (a/2 + b/2 + both odd + 6 * 4096) >> 12 on
    // 16 bits (halves floored), all of it 8192..40961: a 16-bit add and shift per byte. The column
    // term comes in two forms, for rows with an even and an odd row term.
    alignas(16) uint16_t b[2][320];
    for (int k = 0; k < 320; ++k) {
        const int32_t v = S[((s * (320 - k)) >> 11) & 4095];
        b[0][k] = uint16_t((v >> 1) + 6 * 4096);
        b[1][k] = uint16_t((v >> 1) + (v & 1) + 6 * 4096);
    }
    for (int r = 0; r < 240; ++r) {
        const int32_t a = S[((p * (240 - r)) >> 8) & 4095];
        const u16x8 half = u16x8{} + uint16_t(a >> 1);
        const uint16_t* c = b[a & 1];
        uint8_t* row = map + r * 320;
        for (int k = 0; k < 320; k += 16) {
            const u16x8 lo = (load16<u16x8>(c + k) + half) >> 12, hi = (load16<u16x8>(c + k + 8) + half) >> 12;
            store16(row + k, narrowSaturated(i16x8(lo), i16x8(hi)));
        }
    }
}

namespace {

// Bytes 0xFF for the first n of 48, 0 after them.
alignas(16) constexpr auto prefixBytes = [] {
    std::array<uint8_t, 96> m{};
    for (int i = 0; i < 48; ++i) m[i] = 0xFF;
    return m;
}();
inline const uint8_t* prefix(int n) { return prefixBytes.data() + 48 - n; }

// Sixteen bytes of each value.
alignas(16) constexpr auto splatBytes = [] {
    std::array<std::array<uint8_t, 16>, 256> m{};
    for (int v = 0; v < 256; ++v) m[v].fill(uint8_t(v));
    return m;
}();

// The colour bytes of every pixel.
alignas(16) constexpr auto colourBytes = [] {
    std::array<uint8_t, 16> m{};
    for (int i = 0; i < 16; ++i) m[i] = pixel == 4 && i % 4 == 3 ? 0 : 0xFF;
    return m;
}();

// The mosaic works row by row: a block is a run of columns that holds its grey down to its end
// row, and each frame row is written once from the columns' state. Blocks that start in the same
// row never overlap; a later row's block covers an earlier one where they meet.
constexpr int endColumns = 320 + 16;  // map positions 0..319 of a row, and room for a store past them

// The blocks that start in each of the last rows: their end row (0 between them) and grey by map
// position, for the rare pixel whose newest block ends while an older one still covers it. A block
// that covers a row more than ringRows - 1 rows below its start is also listed as a tall block.
constexpr int ringRows = 16;
alignas(16) uint8_t rowEnds[ringRows][endColumns];
alignas(16) uint8_t rowGreys[ringRows][endColumns];
struct TallBlock {
    uint8_t x, w, end, grey;
};
TallBlock tallBlocks[240 * 160 / ringRows];  // a row holds at most 160 / ringRows of them

struct MosaicColumns {
    alignas(16) uint8_t grey[160];             // the grey of the newest block over each column
    alignas(16) uint8_t ownerEnd[160];         // the first row below that block
    alignas(16) uint8_t coverEnd[endColumns];  // the first row below all blocks over each map position
    alignas(16) uint8_t unspilt[160];          // 0 at map positions of this row cleared by blocks past column 159
    uint64_t open[3];                          // positions where a block can start
};
MosaicColumns Columns;

// max(a, b) per byte.
inline engine::u8x16 maxOf(engine::u8x16 a, engine::u8x16 b) { return engine::subSaturated(a, b) + b; }

// Bit i set where byte i of a mask (bytes 0 or 0xFF) is set: with SSE2 the byte signs at once.
inline uint32_t maskBits(engine::u8x16 mask) {
#if defined(INTRO_VECTORS_SSE2)
    return uint32_t(_mm_movemask_epi8(__m128i(mask)));
#else
    return engine::nonZeroBits(mask);
#endif
}

// 0xFF where no block so far reaches row y.
inline engine::u8x16 uncovered(engine::u8x16 ends, int y) {
    using namespace engine;
    return u8x16(subSaturated(ends, splat8(uint8_t(y))) == u8x16{});
}

// Positions of map row y where a block can start: not cleared by the blocks so far, not 0.
inline uint32_t openBits(const MosaicColumns& s, const uint8_t* line, int y, int c, engine::u8x16 unspilt) {
    using namespace engine;
    return nonZeroBits(load16(line + c) & uncovered(load16(s.coverEnd + c), y) & unspilt);
}

// Sixteen pixels: the grey where open is 0, the pixel as it was elsewhere and in the fourth byte;
// full when open is 0 throughout.
inline void writeGreys(uint8_t* p, engine::u8x16 grey, engine::u8x16 open, bool full) {
    using namespace engine;
    const u8x16 g = full ? grey : grey & ~open;
    if constexpr (pixel == 4) {
        const u8x16 colour = load16(colourBytes.data());
#if defined(__wasm_simd128__)
        if (full) {
            // clang would fold the interleaves and the fixed blend into byte shuffles, whose masks
            // the browser builds anew at each use; kept apart, each is one instruction there.
            const u16x8 ga = u16x8(opaque(zipLo8(g, g))), gb = u16x8(opaque(zipHi8(g, g)));
            store16(p, selectBits(colour, u8x16(zipLo16(ga, ga)), load16(p)));
            store16(p + 16, selectBits(colour, u8x16(zipHi16(ga, ga)), load16(p + 16)));
            store16(p + 32, selectBits(colour, u8x16(zipLo16(gb, gb)), load16(p + 32)));
            store16(p + 48, selectBits(colour, u8x16(zipHi16(gb, gb)), load16(p + 48)));
            return;
        }
#endif
        const u16x8 ga = u16x8(zipLo8(g, g)), gb = u16x8(zipHi8(g, g));
        const u8x16 g0 = u8x16(zipLo16(ga, ga)), g1 = u8x16(zipHi16(ga, ga)), g2 = u8x16(zipLo16(gb, gb)),
                    g3 = u8x16(zipHi16(gb, gb));
        u8x16 m0 = colour, m1 = colour, m2 = colour, m3 = colour;
        if (!full) {
            const u8x16 cover = ~open;
            const u16x8 ma = u16x8(zipLo8(cover, cover)), mb = u16x8(zipHi8(cover, cover));
            m0 &= u8x16(zipLo16(ma, ma));
            m1 &= u8x16(zipHi16(ma, ma));
            m2 &= u8x16(zipLo16(mb, mb));
            m3 &= u8x16(zipHi16(mb, mb));
        }
        store16(p, load16(p) ^ ((load16(p) ^ g0) & m0));
        store16(p + 16, load16(p + 16) ^ ((load16(p + 16) ^ g1) & m1));
        store16(p + 32, load16(p + 32) ^ ((load16(p + 32) ^ g2) & m2));
        store16(p + 48, load16(p + 48) ^ ((load16(p + 48) ^ g3) & m3));
    } else {
        const Spread3 gx = spreadTriples3(g);
        if (full) {
            store16(p, gx.a);
            store16(p + 16, gx.b);
            store16(p + 32, gx.c);
        } else {
            const Spread3 mx = spreadTriples3(~open);
            store16(p, load16(p) ^ ((load16(p) ^ gx.a) & mx.a));
            store16(p + 16, load16(p + 16) ^ ((load16(p + 16) ^ gx.b) & mx.b));
            store16(p + 32, load16(p + 32) ^ ((load16(p + 32) ^ gx.c) & mx.c));
        }
    }
}

// The blocks that start in map row y, left to right, into the row's end rows and greys; returns
// the end of the last store. Each store reaches past its block and the next block's store writes
// over that part. The search goes through the open positions a 64-bit word at a time, the word in
// a register and positions counted from its start: from one block to the next is a bit scan, a
// load, an add and a mask. With onlyShort every size in the row is below ringRows, as the show's
// are: each block is one store and none is tall, and the loop holds nothing else (the browser's
// compiler would keep its values in memory for the other kind).
template <bool onlyShort>
int startBlocks(const uint8_t* line, const uint64_t* open, const uint8_t* ramp, const uint8_t* logoRow, uint8_t* ends,
                uint8_t* greys, int y, int& talls) {
    using namespace engine;
    int written = 0;
    for (int k = 0, x = 0; k < 3; ++k) {
        const uint8_t* word = line + 64 * k;
        long at = x - 64 * k;  // the first position of the word not inside a block
        if (at >= 64) continue;
        uint64_t bits = open[k] & (at > 0 ? ~uint64_t(0) << at : ~uint64_t(0));
        while (bits) {
            at = __builtin_ctzll(bits);
            const int d = word[at];
            x = 64 * k + int(at);
            const uint8_t v = ramp[logoRow[x >> 1]];
            if (onlyShort || d < ringRows) {
                // The usual block: within one store, short of the right edge (x < 160), not tall.
                const int end = y + d < 240 ? y + d : 240;
                store16(greys + x, load16(splatBytes[v].data()));
                store16(ends + x, load16(splatBytes[end].data()) & load16(prefix(d)));
                written = x + 16;
            } else {
                const int w = d < 320 - x ? d : 320 - x;
                const int h = d < 240 - y ? d : 240 - y;
                const u8x16 end = splat8(uint8_t(y + h));
                if (h >= ringRows) tallBlocks[talls++] = {uint8_t(x), uint8_t(w), uint8_t(y + h), v};
                for (int i = 0; i < w; i += 16) {
                    store16(greys + x + i, splat8(v));
                    store16(ends + x + i, end & load16(prefix(w - i < 16 ? w - i : 16)));
                    written = x + i + 16;
                }
            }
            at += d;
            if (at >= 64) break;
            bits &= ~uint64_t(0) << at;
        }
        x = 64 * k + int(at);
    }
    return written;
}

// The mosaic, and with withRipple the ripple step on every row it steps over (1..238), added to
// each frame row right after the mosaic has drawn it: over the black right half the ripple is
// then written as it is, without clearing the pixels first and reading them back. Flattened: in
// so large a routine the compiler would leave the 3-byte spreads as calls.
template <bool withRipple>
__attribute__((flatten)) void mosaicRows() {
    using namespace engine;
    int32_t brightness = int32_t(std::lrint(synth::SyncBlock.logoBrightness.load(std::memory_order_relaxed))) & 255;
    uint8_t* ramp = LogoScene.brightnessRamp;
    for (int g = 0; g < 256; ++g) ramp[g] = uint8_t(((g + 1) * brightness) >> 8);
    uint8_t* map = LogoScene.sizeMap;
    uint8_t* frame = LogoScene.mosaicFrame;
    MosaicColumns& s = Columns;
    std::memset(s.ownerEnd, 0, sizeof s.ownerEnd);
    std::memset(s.coverEnd, 0, sizeof s.coverEnd);
    std::memset(s.unspilt, 0xFF, sizeof s.unspilt);
    s.open[0] = s.open[1] = s.open[2] = 0;
    for (int c = 0; c < 160; c += 16) s.open[c >> 6] |= uint64_t(openBits(s, map, 0, c, ~u8x16{})) << (c & 63);
    int reach = 160;  // coverEnd is 0 from here on
    int talls = 0;
    RippleSums sums;
    RippleFields fields{};
    if constexpr (withRipple) fields = startRippleStep(sums);
    for (int y = 0; y < 240; ++y) {
        const bool rippleOn = withRipple && y >= 1 && y < rippleHeight - 1;
        RippleRow ripple{};
        if (rippleOn) ripple = rippleRow(sums, fields, y);
        const uint8_t* logoRow = LogoScene.mosaicLogo + (y >> 1) * logoWidth;
        uint8_t* line = map + y * mapRow;
        uint8_t* ends = rowEnds[y % ringRows];
        uint8_t* greys = rowGreys[y % ringRows];
        for (int c = 0; c < 160; c += 16) {
            store16(ends + c, u8x16{});
            __asm__("" : : "r"(ends) : "memory");  // not a library fill
        }
        u8x16 sizes{};
        for (int c = 0; c < 160; c += 16) sizes |= load16(line + c);
        static_assert(ringRows == 16);
        const int written = nonZeroBits(sizes & splat8(0xF0)) == 0
                                ? startBlocks<true>(line, s.open, ramp, logoRow, ends, greys, y, talls)
                                : startBlocks<false>(line, s.open, ramp, logoRow, ends, greys, y, talls);
        // Map positions past column 159 (the start of the next map row): only their cover. They
        // are left 0 for the row's next frame, whose blocks may write fewer of them.
        for (int c = 160; c < written; c += 16) {
            store16(s.coverEnd + c, maxOf(load16(s.coverEnd + c), load16(ends + c)));
            store16(ends + c, u8x16{});
        }
        if (written > reach) reach = written;
        uint8_t* pixels = frame + y * stride;
        s.open[0] = s.open[1] = s.open[2] = 0;
        for (int c = 0; c < 160; c += 16) {
            const u8x16 newEnd = load16(ends + c);
            const u8x16 old = u8x16(newEnd == u8x16{});  // no block starts here in this row
            const u8x16 grey = (load16(s.grey + c) & old) | (load16(greys + c) & ~old);
            const u8x16 ownerEnd = newEnd | (load16(s.ownerEnd + c) & old);
            const u8x16 coverEnd = maxOf(load16(s.coverEnd + c), newEnd);
            store16(s.grey + c, grey);
            store16(s.ownerEnd + c, ownerEnd);
            store16(s.coverEnd + c, coverEnd);
            const u8x16 open = uncovered(coverEnd, y);
            const u8x16 lost = uncovered(ownerEnd, y) & ~open;
            if (maskBits(open | lost) == 0) {
                // The usual case: every pixel under its newest block.
                writeGreys(pixels + c * pixel, grey, u8x16{}, true);
            } else {
                // The newest of the older blocks that still cover the column.
                for (uint32_t bits = maskBits(lost); bits; bits &= bits - 1) {
                    const int k = c + __builtin_ctz(bits);
                    int r = y - 1;
                    while (r > y - ringRows && r >= 0 && rowEnds[r % ringRows][k] <= y) --r;
                    if (r > y - ringRows && r >= 0) {
                        s.grey[k] = rowGreys[r % ringRows][k];
                        s.ownerEnd[k] = rowEnds[r % ringRows][k];
                    } else {
                        const TallBlock* b = tallBlocks + talls - 1;
                        while (!(b->x <= k && k < b->x + b->w && b->end > y)) --b;
                        s.grey[k] = b->grey;
                        s.ownerEnd[k] = b->end;
                    }
                }
                writeGreys(pixels + c * pixel, load16(s.grey + c), open, maskBits(open) == 0);
            }
            // The map as the blocks leave it: cleared under them and where blocks past column 159
            // reached into this row.
            store16(line + c, load16(line + c) & open & load16(s.unspilt + c));
            const u8x16 unspilt = 160 + c < reach ? uncovered(load16(s.coverEnd + 160 + c), y) : ~u8x16{};
            store16(s.unspilt + c, unspilt);
            if (y < 239) {
                const u8x16 next = load16(line + mapRow + c) & uncovered(coverEnd, y + 1) & unspilt;
                s.open[c >> 6] |= uint64_t(nonZeroBits(next)) << (c & 63);
            }
        }
        if (rippleOn) {
            // The border columns on their own, which leaves the loops without tests for them.
            addRipple(pixels, ripplePixels(rippleHeights(ripple, 0)));
            for (int c = 16; c < 160; c += 16) addRipple(pixels + c * pixel, ripplePixels(rippleHeights(ripple, c)));
            constexpr int last = rippleWidth - 16;
            for (int c = 160; c < last; c += 16) {
                storeRippleOverBlack(pixels + c * pixel, ripplePixels(rippleHeights(ripple, c)));
            }
            storeRippleOverBlack(pixels + last * pixel, ripplePixels(rippleHeights(ripple, last)));
        } else {
            // Plain vector stores: as a library fill (which the compiler would make of the loop)
            // the short row costs more than the stores themselves.
            static_assert(160 * pixel % 32 == 0);
            for (int i = 160 * pixel; i < 320 * pixel; i += 32) {
                store16(pixels + i, u8x16{});
                store16(pixels + i + 16, u8x16{});
                __asm__("" : : "r"(pixels) : "memory");
            }
        }
    }
    // Blocks of the last row that pass column 159 clear the start of the map row after it.
    for (int c = 0; c < 160; c += 16) {
        uint8_t* p = map + 240 * mapRow + c;
        store16(p, load16(p) & load16(s.unspilt + c));
    }
}

}  // namespace

void drawLogoMosaic() { mosaicRows<false>(); }

void drawLogoMosaicAndRipple() { mosaicRows<true>(); }

void drawLogoScene() {
    buildSizeMap(frame::partTime, LogoScene.sizeMap);
    if (LogoScene.mosaicFrame == video::WorkBuffer) {
        drawLogoMosaicAndRipple();
        takeTextEvents(drawPageText(video::WorkBuffer));
    } else {
        drawLogoMosaic();
        drawRippleText();
    }
}

}  // namespace effects
