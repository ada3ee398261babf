#include "effects/flare.h"

#include <cmath>
#include <cstring>

#include "effects/swarmscene.h"
#include "engine/math.h"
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

void buildFlare(uint32_t* out, int style, int n) {
    const FlareStyle& fs = flareStyle[style];
    double h = n / 2.0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double u = (x - h) / h, v = (y - h) / h;
            double r = 1.0 - std::sqrt((u * u + v * v) / 2.0);
            double theta = std::atan2(v, u);
            double amplitude = n * fs.scale;
            double raySum = 0.0;
            for (int k = 0; k < fs.rays; ++k) {
                double e = 1.0 + raySharpness * (1.0 - r);
                double w = std::sin(2.0 * theta + n / 6.0 + flareRay[k].phase);
                double wp = w > 0.0 ? engine::power(w, e) : 0.0;
                raySum += wp * engine::power(r, flareRay[k].radialExponent) * rayGain * (n / 32.0) * rayWeight;
            }
            long c[3];
            for (int i = 0; i < 3; ++i) {
                long value = std::lrint(engine::power(r, fs.exponent[i]) * amplitude + raySum);
                c[i] = value > 255 ? 255 : value;
            }
            *out++ = pack(c[0], c[1], c[2]);
        }
    }
}

}  // namespace

bool buildFlareSprites() {
    engine::seedRandom(19299);
    auto* block = static_cast<uint32_t*>(platform::allocate(flareBlockBytes));
    if (!block) return false;
    FlareSprites.block = block;
    uint32_t* at = block;
    for (int s = 0; s < flareStyles; ++s) {
        for (int n = 0; n < flareSizes; ++n) {
            FlareSprites.image[s * flareSizes + n] = at;
            buildFlare(at, s, n);
            at += n * n;
        }
    }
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

void addFlare(const uint32_t* image, int n, uint8_t* dest) {
    // Row by row as one run of bytes. In 3-byte frames the image row is packed first; its last
    // pixel's zero fourth byte clears the lowest bit of the byte after the row, as a word-wise add
    // of every pixel would.
    for (int y = 0; y < n; ++y, dest += stride, image += n) {
        if constexpr (pixel == 4) {
            engine::addEvenBytes(dest, reinterpret_cast<const uint8_t*>(image), 4 * n);
        } else {
            uint8_t packed[24 * 3 + 4];
            for (int x = 0; x < n; ++x) std::memcpy(packed + 3 * x, image + x, 4);
            engine::addEvenBytes(dest, packed, 3 * n + 1);
        }
    }
}

#if INTRO_PIXEL_BYTES == 4
void addFlareRotated(FlareVariant variant, const uint32_t* image, int n, uint8_t* dest) {
    // Each row's image words are first moved to the destination bytes they land on; the shifted
    // variant reaches one byte into the pixel after the row.
    uint32_t moved[24 + 1];
    for (int y = 0; y < n; ++y, dest += stride, image += n) {
        int count = 4 * n;
        switch (variant) {
            case FlareVariant::plain:
                std::memcpy(moved, image, 4 * n);
                break;
            case FlareVariant::rotated:  // blue to red, green to blue, red to green
                for (int x = 0; x < n; ++x) moved[x] = (image[x] & 0xFFu) << 16 | image[x] >> 8;
                break;
            case FlareVariant::shifted: {  // blue to green, green to red, red to the next blue
                uint32_t carry = 0;
                for (int x = 0; x < n; ++x) {
                    moved[x] = (image[x] << 8 & 0xFFFF00u) | carry;
                    carry = image[x] >> 16 & 0xFFu;
                }
                moved[n] = carry;
                count = 4 * n + 1;
                break;
            }
        }
        engine::addBytesSaturated(dest, dest, reinterpret_cast<const uint8_t*>(moved), count);
    }
}
#endif

// The fades work eight bytes at a time; every byte is treated alike, so a wider word changes nothing.
void halveFrame(uint8_t* frame) {
    for (int i = 0; i < video::frameBytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, frame + i, 8);
        w = (w & 0xFEFEFEFEFEFEFEFEull) >> 1;
        std::memcpy(frame + i, &w, 8);
    }
}

void threeQuarterFrame(uint8_t* frame) {
    for (int i = 0; i < video::frameBytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, frame + i, 8);
        w &= 0xFCFCFCFCFCFCFCFCull;
        w = (w >> 1) + (w >> 2);
        std::memcpy(frame + i, &w, 8);
    }
}

void quarterCopyFrame(const uint8_t* source, uint8_t* dest) {
    for (int i = 0; i < video::frameBytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, source + i, 8);
        w = (w & 0xFCFCFCFCFCFCFCFCull) >> 2;
        std::memcpy(dest + i, &w, 8);
    }
}

void saturatingAddFrame(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    engine::addBytesSaturated(out, a, b, video::frameBytes);
}

}  // namespace effects
