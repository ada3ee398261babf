#include "effects/flare.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/swarmscene.h"
#include "engine/math.h"
#include "engine/simd.h"
#include "platform/platform.h"
#include "video/video.h"

namespace effects {

FlareSpritesRecord FlareSprites;
engine::GlowBrush* GlowBrushes = nullptr;

namespace {

constexpr int stride = video::frameStride;
constexpr int pixel = video::pixelBytes;

struct FlareStyle {
    double exponent[3];  // red, green, blue
    double scale;
    int rays;
};
constexpr FlareStyle flareStyle[flareStyles] = {
    {{3.5, 3.5, 3.0}, 4.0, 0},
    {{4.1, 4.7, 6.5}, 7.6, 0},
    {{5.1, 6.1, 2.9}, 7.6, 6},
    {{3.8, 6.6, 6.6}, 7.6, 0},
};
struct Ray {
    double phase, radialExponent;
};
constexpr Ray flareRay[6] = {{1.0, 1.0}, {3.645, 2.0}, {8.345, 5.0}, {9.345, 5.0}, {10.345, 5.0}, {11.3245, 5.0}};
constexpr double raySharpness = 128.0, rayGain = 64.0, rayWeight = 1.0;

struct BrushColour {
    double exponent[3], gain[3];  // red, green, blue
};
constexpr BrushColour brushColour[2] = {
    {{1.9, 1.9, 1.0}, {0.7, 0.7, 1.0}},
    {{1.0, 1.9, 1.9}, {1.0, 0.7, 0.7}},
};

uint32_t pack(long red, long green, long blue) {
    return (uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue)) & 0xFEFEFEu;
}

// An image per call, and its prepared forms per call: the browser's engine runs each call in the
// code it began in, so a call over all the images would run in its baseline code to the end.
[[gnu::noinline]] void buildFlare(uint32_t* out, int style, int n) {
    const FlareStyle& fs = flareStyle[style];
    double h = n / 2.0;
    // Whatever depends on the distance from the centre alone is the same at the mirrored and
    // swapped places (|2x - n|, |2y - n|): worked out at the first of them, taken at the others.
    struct Radial {
        bool known = false;
        double r, channel[3], ray[6];
    };
    Radial radial[25][25];
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            int a = std::abs(2 * x - n), b = std::abs(2 * y - n);
            Radial& rd = a < b ? radial[a][b] : radial[b][a];
            double u = (x - h) / h, v = (y - h) / h;
            if (!rd.known) {
                rd.known = true;
                rd.r = 1.0 - std::sqrt((u * u + v * v) / 2.0);
                for (int i = 0; i < 3; ++i) rd.channel[i] = engine::power(rd.r, fs.exponent[i]);
                for (int k = 0; k < fs.rays; ++k) rd.ray[k] = engine::power(rd.r, flareRay[k].radialExponent);
            }
            double r = rd.r;
            double amplitude = n * fs.scale;
            double raySum = 0.0;
            if (fs.rays > 0) {
                double theta = std::atan2(v, u);
                for (int k = 0; k < fs.rays; ++k) {
                    double e = 1.0 + raySharpness * (1.0 - r);
                    double w = std::sin(2.0 * theta + n / 6.0 + flareRay[k].phase);
                    double wp = w > 0.0 ? engine::power(w, e) : 0.0;
                    raySum += wp * rd.ray[k] * rayGain * (n / 32.0) * rayWeight;
                }
            }
            long c[3];
            for (int i = 0; i < 3; ++i) {
                long value = std::lrint(rd.channel[i] * amplitude + raySum);
                c[i] = value > 255 ? 255 : value;
            }
            *out++ = pack(c[0], c[1], c[2]);
        }
    }
}

// Forms of the block's images prepared once, so that a blit is a plain run of byte adds per row:
// in 3-byte frames the rows packed to 3 n bytes plus the zero byte that clears the lowest bit of
// the byte after the row; in 4-byte frames the rows as they are (for the even add), and with their
// channels moved, the shifted rows one byte longer for the red that lands in the next pixel's blue.
// Every row starts on a 16-byte boundary and is padded with zeros to whole groups of sixteen, so
// that it adds as whole groups from aligned loads: the zeros leave the bytes past the row as they
// were (the even add keeps their lowest bit by its mask).
constexpr int paddedBytes(int bytes) { return (bytes + 15) / 16 * 16; }
template <int (*rowBytes)(int)>
constexpr uint32_t paddedStyleBytes() {
    uint32_t sum = 0;
    for (int n = 0; n < flareSizes; ++n) sum += uint32_t(n * paddedBytes(rowBytes(n)));
    return sum;
}
#if INTRO_PIXEL_BYTES == 3
constexpr int packedRowBytes(int n) { return 3 * n + 1; }
alignas(16) uint8_t packedImages[flareStyles * paddedStyleBytes<packedRowBytes>()];
const uint8_t* packedImage[flareStyles * flareSizes];
#else
constexpr int imageRowBytes(int n) { return 4 * n; }
constexpr int shiftedRowBytes(int n) { return 4 * n + 1; }
alignas(16) uint8_t plainImages[flareStyles * paddedStyleBytes<imageRowBytes>()];
alignas(16) uint8_t rotatedImages[flareStyles * paddedStyleBytes<imageRowBytes>()];
alignas(16) uint8_t shiftedImages[flareStyles * paddedStyleBytes<shiftedRowBytes>()];
const uint8_t* plainImage[flareStyles * flareSizes];
const uint8_t* rotatedImage[flareStyles * flareSizes];
const uint8_t* shiftedImage[flareStyles * flareSizes];
#endif

// Writes the prepared forms of one image at the cursors and moves them on. The arrays start zero.
struct PreparedCursor {
#if INTRO_PIXEL_BYTES == 3
    uint8_t* packed = packedImages;
#else
    uint8_t* plain = plainImages;
    uint8_t* rotated = rotatedImages;
    uint8_t* shifted = shiftedImages;
#endif
};

[[gnu::noinline]] void prepareImage(PreparedCursor& c, int index, const uint32_t* image, int n) {
#if INTRO_PIXEL_BYTES == 3
    packedImage[index] = c.packed;
    for (int y = 0; y < n; ++y, c.packed += paddedBytes(packedRowBytes(n))) {
        for (int x = 0; x < n; ++x) std::memcpy(c.packed + 3 * x, image + y * n + x, 3);
        c.packed[3 * n] = 0;
    }
#else
    plainImage[index] = c.plain;
    rotatedImage[index] = c.rotated;
    shiftedImage[index] = c.shifted;
    for (int y = 0; y < n; ++y) {
        std::memcpy(c.plain, image + y * n, 4 * size_t(n));
        c.shifted[0] = 0;
        for (int x = 0; x < n; ++x) {
            const uint32_t w = image[y * n + x];
            const uint8_t b = uint8_t(w), g = uint8_t(w >> 8), r = uint8_t(w >> 16);
            uint8_t* o = c.rotated + 4 * x;  // blue to red, green to blue, red to green
            o[0] = g, o[1] = r, o[2] = b, o[3] = 0;
            o = c.shifted + 4 * x;  // every channel one byte up
            o[1] = b, o[2] = g, o[3] = 0, o[4] = r;
        }
        c.plain += paddedBytes(imageRowBytes(n));
        c.rotated += paddedBytes(imageRowBytes(n));
        c.shifted += paddedBytes(shiftedRowBytes(n));
    }
#endif
}

// The place of an image in the block, or -1 for an image from elsewhere.
int blockIndex(const uint32_t* image, int n) {
    const uint32_t* block = FlareSprites.block;
    if (!block || image < block || image >= block + flareStyles * flareStylePixels || n < 1 || n >= flareSizes)
        return -1;
    const int index = int((image - block) / flareStylePixels) * flareSizes + n;
    return FlareSprites.image[index] == image ? index : -1;
}

#if INTRO_PIXEL_BYTES == 4
// Notes which of the queued images' groups of zeros are there (they are left out of the adds).
void checkQuietImages();
#endif

}  // namespace

bool buildFlareSprites() {
    engine::seedRandom(19299);
    auto* block = static_cast<uint32_t*>(platform::allocate(flareBlockBytes));
    if (!block) return false;
    FlareSprites.block = block;
    uint32_t* at = block;
    PreparedCursor prepared;
    for (int s = 0; s < flareStyles; ++s) {
        for (int n = 0; n < flareSizes; ++n) {
            FlareSprites.image[s * flareSizes + n] = at;
            buildFlare(at, s, n);
            prepareImage(prepared, s * flareSizes + n, at, n);
            at += n * n;
        }
    }
#if INTRO_PIXEL_BYTES == 4
    checkQuietImages();
#endif
    return buildSwarm();
}

bool buildGlowBrushes() {
    auto* brushes = static_cast<engine::GlowBrush*>(platform::allocate(glowBrushBlockBytes));
    if (!brushes) return false;
    for (int b = 0; b < 2; ++b) {
        for (int i = 0; i < 32; ++i) {
            double level = 47.0 * i / 31.0;
            for (int j = 0; j < 6; ++j) {
                double u = (j - 3) / 3.0;
                double r = 1.0 - std::sqrt(u * u / 2.0);
                long c[3];
                for (int k = 0; k < 3; ++k) {
                    c[k] = std::lrint(engine::power(r, brushColour[b].exponent[k]) * level * brushColour[b].gain[k]);
                }
                brushes[b].profile[i][j] = pack(c[0], c[1], c[2]);
            }
        }
    }
    GlowBrushes = brushes;
    return true;
}

namespace {

// Byte i of the vector: a for i < count, b from there on. Made by a compare of constant lanes,
// which both compilers fold; clang builds a byte-by-byte loop through memory on every row.
template <int count>
engine::u8x16 split(uint8_t a, uint8_t b) {
    using engine::u8x16;
    constexpr u8x16 lanes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const u8x16 first = u8x16(lanes < engine::splat8(uint8_t(count)));
    return (first & engine::splat8(a)) | (~first & engine::splat8(b));
}

// A prepared row of count bytes added as whole groups of sixteen, count fixed per flare size so
// that the adds unroll and the rows of one size leave no branch history that mispredicts the next
// size. even: the flare rule min(254, (d & 0xFE) + s) for even s, which is min(255, d + s) & 0xFE
// (an odd d only adds the bit that the mask takes off again); otherwise min(255, d + s). The bytes
// past the row up to the group's end get zeros added and keep their lowest bit: they are written
// back as they were.
template <int count, bool even>
__attribute__((always_inline)) inline void addPaddedRow(uint8_t* d, const uint8_t* s) {
    using namespace engine;
    constexpr int groups = (count + 15) / 16, rest = count % 16;
    const auto* source = static_cast<const uint8_t*>(__builtin_assume_aligned(s, 16));
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) {
        const u8x16 v = addSaturated(load16(d + 16 * g), load16(source + 16 * g));
        if constexpr (even) {
            store16(d + 16 * g, v & (rest != 0 && g == groups - 1 ? split<rest>(0xFE, 0xFF) : splat8(0xFE)));
        } else {
            store16(d + 16 * g, v);
        }
    }
}

// Rows written out one after the other: their offsets become constants in the addresses, with no
// loop counter or pointer steps between them.
template <int rowBytes, bool even, int... y>
__attribute__((always_inline)) inline void addRowRun(const uint8_t* rows, uint8_t* dest,
                                                     std::integer_sequence<int, y...>) {
    (addPaddedRow<rowBytes, even>(dest + y * stride, rows + y * paddedBytes(rowBytes)), ...);
}

// An image of n rows: small images wholly written out, larger ones four rows a step, so that the
// code of all sizes stays small.
template <int n, int rowBytes, bool even>
__attribute__((always_inline)) inline void addImage(const uint8_t* rows, uint8_t* dest) {
    constexpr int run = n == 0 ? 1 : n <= 12 ? n : 4;
    constexpr int whole = n / run * run;
    for (int y = 0; y < whole; y += run, dest += run * stride, rows += run * paddedBytes(rowBytes))
        addRowRun<rowBytes, even>(rows, dest, std::make_integer_sequence<int, run>());
    addRowRun<rowBytes, even>(rows, dest, std::make_integer_sequence<int, n - whole>());
}

using AddRows = void (*)(const uint8_t* rows, uint8_t* dest);

template <int n, int rowBytes, bool even>
void addRows(const uint8_t* rows, uint8_t* dest) {
    addImage<n, rowBytes, even>(rows, dest);
}

// The row adders of every size for rows of rowBytes(n) bytes.
template <int (*rowBytes)(int), bool even, size_t... n>
constexpr std::array<AddRows, flareSizes> rowAdders(std::index_sequence<n...>) {
    return {&addRows<int(n), rowBytes(int(n)), even>...};
}

// One image at many places, taken from spread runs of consecutive places in turn. Places next to
// each other overlap, and a flare that reads what the one just before it wrote waits for those
// stores; the runs keep them apart, while each run moves on through a few rows that stay in the
// cache (passes over every spread-th place would each sweep the whole area). The adds saturate and
// commute, so any order gives the same picture.
using AddRowsAt = void (*)(const uint8_t* rows, uint8_t* frame, const uint32_t* places, int count, int spread);

template <typename Draw>
__attribute__((always_inline)) inline void inRuns(uint8_t* frame, const uint32_t* places, int count, int spread,
                                                  Draw draw) {
    const int length = (count + spread - 1) / spread;
    for (int j = 0; j < length; ++j)
        for (int r = 0; r < spread; ++r)
            if (const int i = r * length + j; i < count) draw(frame + places[i]);
}

// Rows first to first + count of the image at every place, their groups held in registers from
// place to place: no loads of the image between the stores into the frame (which such a load may
// wait on when their addresses match in the lower bits). Bit row * groups + group of quiet marks
// a group of zeros, left out: only for the plain saturating add, which zeros leave unchanged.
template <int rowBytes, bool even, int first, int count, uint64_t quiet = 0>
__attribute__((always_inline)) inline void addBandAt(const uint8_t* rows, uint8_t* frame, const uint32_t* places,
                                                     int placeCount, int spread) {
    using namespace engine;
    static_assert(!even || quiet == 0, "the even add changes the bytes under zeros");
    constexpr int groups = (rowBytes + 15) / 16, rest = rowBytes % 16;
    constexpr auto isQuiet = [](int k) {
        const int bit = (first + k / groups) * groups + k % groups;
        return bit < 64 && (quiet >> bit & 1);
    };
    u8x16 image[count * groups];
#pragma GCC unroll 16
    for (int k = 0; k < count * groups; ++k)
        if (!isQuiet(k)) image[k] = load16(rows + (first + k / groups) * paddedBytes(rowBytes) + k % groups * 16);
    inRuns(frame, places, placeCount, spread, [&](uint8_t* d) {
#pragma GCC unroll 16
        for (int k = 0; k < count * groups; ++k) {
            if (isQuiet(k)) continue;
            uint8_t* p = d + (first + k / groups) * stride + k % groups * 16;
            const u8x16 v = addSaturated(load16(p), image[k]);
            if constexpr (even) {
                store16(p, v & (rest != 0 && k % groups == groups - 1 ? split<rest>(0xFE, 0xFF) : splat8(0xFE)));
            } else {
                store16(p, v);
            }
        }
    });
}

// An image in bands of rows that fit the sixteen vector registers, one pass over the places per
// band (the even add's masks may take a few groups to the stack).
constexpr int bandRows(int rowBytes) {
    const int groups = (rowBytes + 15) / 16, fit = groups > 0 ? 16 / groups : 1;
    return fit > 0 ? fit : 1;
}

template <int n, int rowBytes, bool even, uint64_t quiet, int... b>
__attribute__((always_inline)) inline void addBandsAt(const uint8_t* rows, uint8_t* frame, const uint32_t* places,
                                                      int count, int spread, std::integer_sequence<int, b...>) {
    constexpr int band = bandRows(rowBytes);
    (addBandAt<rowBytes, even, b * band, (n - b * band < band ? n - b * band : band), quiet>(rows, frame, places, count,
                                                                                          spread),
     ...);
}

template <int n, int rowBytes, bool even, uint64_t quiet = 0>
void addRowsAt(const uint8_t* rows, uint8_t* frame, const uint32_t* places, int count, int spread) {
    constexpr int band = bandRows(rowBytes);
    if constexpr (n > 0)
        addBandsAt<n, rowBytes, even, quiet>(rows, frame, places, count, spread,
                                             std::make_integer_sequence<int, (n + band - 1) / band>());
}

// Other sizes at many places: the whole image at each place in turn, through its row adder.
template <int n, int rowBytes, bool even>
void addEachAt(const uint8_t* rows, uint8_t* frame, const uint32_t* places, int count, int spread) {
    inRuns(frame, places, count, spread, [rows](uint8_t* d) { addRows<n, rowBytes, even>(rows, d); });
}

// Only the sparkle word's small and middle flares come in queues long enough for the banded
// adders to pay; their code for every size would take a fifth of the program (and the browser
// page past its size).
constexpr bool queuedSize(int n) { return n == 8 || n == 12; }

template <int (*rowBytes)(int), bool even, size_t... n>
constexpr std::array<AddRowsAt, flareSizes> manyAdders(std::index_sequence<n...>) {
    return {(queuedSize(int(n)) ? &addRowsAt<int(n), rowBytes(int(n)), even> : &addEachAt<int(n), rowBytes(int(n)), even>)...};
}

constexpr auto sizes = std::make_index_sequence<flareSizes>();
#if INTRO_PIXEL_BYTES == 3
constexpr auto addPackedRows = rowAdders<packedRowBytes, true>(sizes);
constexpr auto addPackedRowsAt = manyAdders<packedRowBytes, true>(sizes);
#else
constexpr auto addImageRows = rowAdders<imageRowBytes, true>(sizes);
constexpr auto addPlainRows = rowAdders<imageRowBytes, false>(sizes);
constexpr auto addShiftedRows = rowAdders<shiftedRowBytes, false>(sizes);
constexpr auto addImageRowsAt = manyAdders<imageRowBytes, true>(sizes);
constexpr auto addPlainRowsAt = manyAdders<imageRowBytes, false>(sizes);
constexpr auto addShiftedRowsAt = manyAdders<shiftedRowBytes, false>(sizes);
#endif

}  // namespace

#if defined(__SSE2__) && INTRO_PIXEL_BYTES == 3
namespace {

const __m128i evenBytes = _mm_set1_epi8(char(0xFE));

inline __m128i addEven(__m128i d, __m128i s) {
    return _mm_and_si128(_mm_adds_epu8(_mm_and_si128(d, evenBytes), s), evenBytes);
}

// A row in a 3-byte frame, four pixels at a time packed into 12 bytes of a register (the image
// words' zero fourth bytes dropped), added as 8 + 4 bytes so that no write overlaps the next
// read; the byte after the row then loses its lowest bit. Left-over pixels go word by word.
void addPackedRow(const uint32_t* image, int n, uint8_t* dest) {
    int x = 0;
    // Packing in the register: each 64-bit lane's two pixels closed up to six bytes, then the upper
    // lane's six moved down behind the lower one's.
    const __m128i lowPixel = _mm_set1_epi64x(0xFFFFFF), highPixel = _mm_set1_epi64x(0xFFFFFF000000);
    const __m128i firstSix = _mm_set_epi64x(0, 0xFFFFFFFFFFFF), nextSix = _mm_set_epi64x(0xFFFFFFFF, 0xFFFF000000000000);
    for (; x + 4 <= n; x += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + x));
        const __m128i pairs = _mm_or_si128(_mm_and_si128(w, lowPixel), _mm_and_si128(_mm_srli_epi64(w, 8), highPixel));
        const __m128i packed = _mm_or_si128(_mm_and_si128(pairs, firstSix), _mm_and_si128(_mm_srli_si128(pairs, 2), nextSix));
        uint8_t* d = dest + 3 * x;
        int32_t hi;
        std::memcpy(&hi, d + 8, 4);
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), _mm_cvtsi32_si128(hi));
        const __m128i sum = addEven(v, packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), sum);
        hi = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
        std::memcpy(d + 8, &hi, 4);
    }
    if (x == n) {
        dest[3 * n] &= 0xFE;
        return;
    }
    for (; x < n; ++x) engine::addSaturatedPixel(dest + 3 * x, image[x]);
}

}  // namespace
#endif

void addBlockFlare(int style, int n, uint8_t* dest) {
    const int index = style * flareSizes + n;
#if INTRO_PIXEL_BYTES == 3
    addPackedRows[n](packedImage[index], dest);
#else
    addImageRows[n](plainImage[index], dest);
#endif
}

void addBlockFlares(int style, int n, uint8_t* frame, const uint32_t* places, int count, int spread) {
    const int index = style * flareSizes + n;
#if INTRO_PIXEL_BYTES == 3
    addPackedRowsAt[n](packedImage[index], frame, places, count, spread);
#else
    addImageRowsAt[n](plainImage[index], frame, places, count, spread);
#endif
}

void addFlare(const uint32_t* image, int n, uint8_t* dest) {
    if (const int index = blockIndex(image, n); index >= 0) {
        addBlockFlare(index / flareSizes, n, dest);
        return;
    }
    // Row by row as one run of bytes. In 3-byte frames the image row is packed first; its last
    // pixel's zero fourth byte clears the lowest bit of the byte after the row, as a word-wise add
    // of every pixel would.
    for (int y = 0; y < n; ++y, dest += stride, image += n) {
        if constexpr (pixel == 4) {
            engine::addEvenBytes(dest, reinterpret_cast<const uint8_t*>(image), 4 * n);
        } else {
#if defined(__SSE2__) && INTRO_PIXEL_BYTES == 3
            addPackedRow(image, n, dest);
#else
            uint8_t packed[24 * 3 + 4];
            for (int x = 0; x < n; ++x) std::memcpy(packed + 3 * x, image + x, 4);
            engine::addEvenBytes(dest, packed, 3 * n + 1);
#endif
        }
    }
}

#if INTRO_PIXEL_BYTES == 4
namespace {

inline void addByteSaturated(uint8_t* p, uint32_t v) {
    uint32_t s = *p + v;
    *p = uint8_t(s > 255 ? 255 : s);
}

// One image word moved to the destination bytes it lands on. The shifted variant's red goes to
// the next pixel's blue: it comes back as carry and enters the next word's blue.
template <FlareVariant variant>
inline uint32_t moveChannels(uint32_t w, uint32_t& carry) {
    if constexpr (variant == FlareVariant::rotated) {  // blue to red, green to blue, red to green
        return (w & 0xFFu) << 16 | w >> 8;
    } else if constexpr (variant == FlareVariant::shifted) {  // blue to green, green to red
        uint32_t m = (w << 8 & 0xFFFF00u) | carry;
        carry = w >> 16 & 0xFFu;
        return m;
    } else {
        return w;
    }
}

template <FlareVariant variant>
void addRotatedRows(const uint32_t* image, int n, uint8_t* dest) {
    for (int y = 0; y < n; ++y, dest += stride, image += n) {
        int x = 0;
        uint32_t carry = 0;
#if defined(__SSE2__)
        // Four pixels at once: the same moves on every 32-bit lane; the shifted red of a lane
        // goes to the lane above, and that of the top lane to the next four pixels.
        const __m128i low = _mm_set1_epi32(0xFF);
        for (; x + 4 <= n; x += 4) {
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + x));
            __m128i m = w;
            if constexpr (variant == FlareVariant::rotated) {
                m = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, low), 16), _mm_srli_epi32(w, 8));
            } else if constexpr (variant == FlareVariant::shifted) {
                __m128i red = _mm_and_si128(_mm_srli_epi32(w, 16), low);
                m = _mm_and_si128(_mm_slli_epi32(w, 8), _mm_set1_epi32(0xFFFF00));
                m = _mm_or_si128(m, _mm_or_si128(_mm_slli_si128(red, 4), _mm_cvtsi32_si128(int(carry))));
                carry = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(red, 12)));
            }
            uint8_t* d = dest + 4 * x;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_adds_epu8(v, m));
        }
#endif
        for (; x < n; ++x) {
            uint32_t m = moveChannels<variant>(image[x], carry);
            for (int b = 0; b < 4; ++b) addByteSaturated(dest + 4 * x + b, m >> (8 * b) & 0xFFu);
        }
        if constexpr (variant == FlareVariant::shifted) addByteSaturated(dest + 4 * n, carry);
    }
}

}  // namespace

namespace {

// The sparkle word's two queued images, whose groups of zeros (found once from the images, bit
// row * groups + group) are left out of their adds when the images still have them.
struct QuietImage {
    FlareVariant variant;
    int style, n;
    uint64_t quiet;
    AddRowsAt adder;
};
constexpr uint64_t smallQuiet = 0x3;  // the top row
constexpr uint64_t midQuiet = 0x99800000899F;  // the top row and groups at the sides
constexpr QuietImage quietImages[] = {
    {FlareVariant::rotated, 1, 8, smallQuiet, &addRowsAt<8, imageRowBytes(8), false, smallQuiet>},
    {FlareVariant::shifted, 3, 12, midQuiet, &addRowsAt<12, shiftedRowBytes(12), false, midQuiet>},
};
bool quietImageHolds[std::size(quietImages)];  // set when the images are built

const uint8_t* preparedRows(FlareVariant variant, int index) {
    switch (variant) {
        case FlareVariant::plain: return plainImage[index];
        case FlareVariant::rotated: return rotatedImage[index];
        case FlareVariant::shifted: return shiftedImage[index];
    }
    return nullptr;
}

// Whether every group that q marks is zero in its prepared rows.
bool quietHolds(const QuietImage& q) {
    const int rowBytes = q.variant == FlareVariant::shifted ? shiftedRowBytes(q.n) : imageRowBytes(q.n);
    const int groups = (rowBytes + 15) / 16;
    const uint8_t* rows = preparedRows(q.variant, q.style * flareSizes + q.n);
    for (int k = 0; k < q.n * groups && k < 64; ++k) {
        if (!(q.quiet >> k & 1)) continue;
        const uint8_t* g = rows + k / groups * paddedBytes(rowBytes) + k % groups * 16;
        for (int i = 0; i < 16; ++i)
            if (g[i] != 0) return false;
    }
    return true;
}

void checkQuietImages() {
    for (int i = 0; i < int(std::size(quietImages)); ++i) quietImageHolds[i] = quietHolds(quietImages[i]);
}

}  // namespace

void addBlockFlaresRotated(FlareVariant variant, int style, int n, uint8_t* frame, const uint32_t* places, int count,
                           int spread) {
    const int index = style * flareSizes + n;
    for (int i = 0; i < int(std::size(quietImages)); ++i) {
        const QuietImage& q = quietImages[i];
        if (q.variant == variant && q.style == style && q.n == n && quietImageHolds[i]) {
            q.adder(preparedRows(variant, index), frame, places, count, spread);
            return;
        }
    }
    switch (variant) {
        case FlareVariant::plain:
            addPlainRowsAt[n](plainImage[index], frame, places, count, spread);
            break;
        case FlareVariant::rotated: addPlainRowsAt[n](rotatedImage[index], frame, places, count, spread); break;
        case FlareVariant::shifted: addShiftedRowsAt[n](shiftedImage[index], frame, places, count, spread); break;
    }
}

void addFlareRotated(FlareVariant variant, const uint32_t* image, int n, uint8_t* dest) {
    if (const int index = blockIndex(image, n); index >= 0) {
        switch (variant) {
            case FlareVariant::plain: addPlainRows[n](plainImage[index], dest); break;
            case FlareVariant::rotated: addPlainRows[n](rotatedImage[index], dest); break;
            case FlareVariant::shifted: addShiftedRows[n](shiftedImage[index], dest); break;
        }
        return;
    }
    switch (variant) {
        case FlareVariant::plain: addRotatedRows<FlareVariant::plain>(image, n, dest); break;
        case FlareVariant::shifted: addRotatedRows<FlareVariant::shifted>(image, n, dest); break;
        case FlareVariant::rotated: addRotatedRows<FlareVariant::rotated>(image, n, dest); break;
    }
}
#endif

// The whole-frame passes work sixteen bytes at a time, four of them between the loop's own steps;
// every byte is treated alike, so a wider word changes nothing.
namespace {

static_assert(video::frameBytes % 64 == 0);

template <typename Step>
__attribute__((always_inline)) inline void overFrame(Step step, int begin = 0, int end = video::frameBytes) {
    for (int i = begin; i < end; i += 64) {
        step(i);
        step(i + 16);
        step(i + 32);
        step(i + 48);
    }
}

}  // namespace

void halveRows(uint8_t* frame, int first, int count) {
    static_assert(video::frameStride % 64 == 0);
    overFrame(
        [&](int i) {
            const engine::u64x2 w = engine::load16<engine::u64x2>(frame + i);
            engine::store16(frame + i, (w & 0xFEFEFEFEFEFEFEFEull) >> 1);
        },
        first * video::frameStride, (first + count) * video::frameStride);
}

void halveFrame(uint8_t* frame) { halveRows(frame, 0, video::frameHeight); }

void threeQuarterFrame(uint8_t* frame) {
    // 3 (b / 4) as w - w / 4 with w = 4 (b / 4): the quarter of every byte comes from one shift of
    // the lanes (the bytes' cleared low bits move in), and the subtraction has no borrows.
    overFrame([&](int i) {
        const engine::u8x16 w = engine::load16(frame + i) & engine::splat8(0xFC);
        engine::store16(frame + i, w - engine::u8x16(engine::u64x2(w) >> 2));
    });
}

void quarterCopyFrame(const uint8_t* source, uint8_t* dest) {
    overFrame([&](int i) {
        const engine::u64x2 w = engine::load16<engine::u64x2>(source + i);
        engine::store16(dest + i, (w & 0xFCFCFCFCFCFCFCFCull) >> 2);
    });
}

void saturatingAddFrame(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    overFrame([&](int i) { engine::store16(out + i, engine::addSaturated(engine::load16(a + i), engine::load16(b + i))); });
}

}  // namespace effects
