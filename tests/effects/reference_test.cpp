// The vector forms of the effects' pixel loops against their plain forms, over random inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/ringscene.h"
#include "effects/scenes.h"
#include "effects/swarmscene.h"
#include "effects/trailscene.h"
#include "engine/simd.h"
#include "engine/texture.h"
#include "scene2d_setup.h"

using namespace effects;

namespace {

constexpr int pixel = video::pixelBytes;
constexpr int stride = video::frameStride;

void randomBytes(std::mt19937& rng, uint8_t* p, size_t n, int top = 255) {
    std::uniform_int_distribution<int> d(0, top);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(d(rng));
}

// --- Plain forms, one pixel at a time. ---

void plainStepRipple(const uint8_t* a, uint8_t* b, uint8_t* frame) {
    for (int y = 1; y < rippleHeight - 1; ++y) {
        const uint8_t* up = a + (y - 1) * rippleWidth;
        const uint8_t* mid = up + rippleWidth;
        const uint8_t* down = mid + rippleWidth;
        uint8_t* out = b + y * rippleWidth;
        uint8_t* p = frame + y * stride + pixel;
        for (int x = 1; x < rippleWidth - 1; ++x, p += pixel) {
            int sum = up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] + down[x] + down[x + 1];
            int diff = int8_t(uint8_t(mid[x] - out[x]));
            int n = (sum >> 3) + diff;
            n = n > rippleLimit ? rippleLimit : n < 0 ? 0 : n;
            out[x] = uint8_t(n);
            p[0] = uint8_t(p[0] + n > 255 ? 255 : p[0] + n);
            p[1] = uint8_t(p[1] + n > 255 ? 255 : p[1] + n);
        }
    }
}

void plainBuildSizeMap(int32_t t, uint8_t* map) {
    const int32_t* S = engine::SineTable;
    int32_t p = S[(t >> 1) & 4095];
    uint32_t q = uint32_t(t >> 2) * 52627570u;
    int32_t s = S[(q >> 16) & 4095];
    for (int r = 0; r < 240; ++r)
        for (int k = 0; k < 320; ++k) {
            int32_t a = S[((p * (240 - r)) >> 8) & 4095], b = S[((s * (320 - k)) >> 11) & 4095];
            map[r * 320 + k] = uint8_t(((a + b) >> 13) + 6);
        }
}

void plainLogoMosaic(const uint8_t* ramp, const uint8_t* logo, uint8_t* map, uint8_t* frame) {
    for (int y = 0; y < 240; ++y) {
        const uint8_t* logoRow = logo + (y >> 1) * logoWidth;
        uint8_t* row = frame + y * stride;
        int x = 0;
        while (x < 160) {
            int d = map[y * 160 + x];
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
                std::memset(map + (y + i) * 160 + x, 0, w);
            }
            x += d;
        }
        std::memset(row + 160 * pixel, 0, 160 * pixel);
    }
}

}  // namespace

// Fields of every kind of height (the full byte range, the ripple's own range, a few levels) over
// frames bright and dark, so that the clamps, the signed difference and the saturation all show.
TEST(Reference, RippleStep) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(7);
    for (int top : {255, rippleLimit, 3}) {
        for (int frameTop : {255, 64}) {
            uint8_t* a = TextWriter.field[TextWriter.current];
            uint8_t* b = TextWriter.field[TextWriter.current ^ 1];
            randomBytes(rng, a, rippleCells, top);
            randomBytes(rng, b, rippleCells, top);
            randomBytes(rng, s.frame, video::frameBytes, frameTop);
            std::vector<uint8_t> field(b, b + rippleCells), frame = s.snapshot();
            plainStepRipple(a, field.data(), frame.data());
            stepRipple(s.frame);
            ASSERT_EQ(TextWriter.field[TextWriter.current], b);
            ASSERT_EQ(std::memcmp(b, field.data(), rippleCells), 0) << top << " " << frameTop;
            ASSERT_EQ(std::memcmp(s.frame, frame.data(), video::frameBytes), 0) << top << " " << frameTop;
        }
    }
    EXPECT_TRUE(s.guardsHold());
}

// The size map over a range of times; the mosaic over built maps and over maps of random sizes
// (blocks wider than the masked writes, zeros, blocks past the frame's edges), on a random frame.
TEST(Reference, SizeMapAndMosaic) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(11);
    std::vector<uint8_t> map(sizeMapBytes);
    for (int32_t t : {0, 1, 7, 500, 4095, 20000, 123456, -3}) {
        plainBuildSizeMap(t, map.data());
        buildSizeMap(t, LogoScene.sizeMap);
        ASSERT_EQ(std::memcmp(map.data(), LogoScene.sizeMap, sizeMapBytes), 0) << t;
    }
    for (int round = 0; round < 12; ++round) {
        const int top = round < 4 ? 0 : round < 8 ? 16 : 255;  // 0: a built map
        if (top == 0) {
            buildSizeMap(round * 997, LogoScene.sizeMap);
        } else {
            std::uniform_int_distribution<int> size(0, top);
            for (uint32_t i = 0; i < sizeMapBytes; ++i) LogoScene.sizeMap[i] = uint8_t(size(rng) * (rng() % 4 != 0));
        }
        synth::SyncBlock.logoBrightness.store(float(rng() % 300));
        randomBytes(rng, s.frame, video::frameBytes);
        std::vector<uint8_t> frame = s.snapshot();
        map.assign(LogoScene.sizeMap, LogoScene.sizeMap + sizeMapBytes);
        drawLogoMosaic();
        plainLogoMosaic(LogoScene.brightnessRamp, LogoScene.mosaicLogo, map.data(), frame.data());
        ASSERT_EQ(std::memcmp(map.data(), LogoScene.sizeMap, sizeMapBytes), 0) << round;
        ASSERT_EQ(std::memcmp(frame.data(), s.frame, video::frameBytes), 0) << round;
    }
    EXPECT_TRUE(s.guardsHold());
}

// The whole-frame fades and the trail blend over random frames and slots, against byte-wise forms.
TEST(Reference, FrameBlends) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok && frame::allocateTrailBuffers());
    std::mt19937 rng(3);
    const int n = video::frameBytes;
    std::vector<uint8_t> a(n), b(n);
    randomBytes(rng, s.frame, n);
    a = s.snapshot();
    halveFrame(s.frame);
    for (int i = 0; i < n; ++i) ASSERT_EQ(s.frame[i], a[i] / 2) << i;
    randomBytes(rng, s.frame, n);
    a = s.snapshot();
    threeQuarterFrame(s.frame);
    for (int i = 0; i < n; ++i) ASSERT_EQ(s.frame[i], (a[i] & 0xFC) / 2 + (a[i] & 0xFC) / 4) << i;
    quarterCopyFrame(a.data(), b.data());
    for (int i = 0; i < n; ++i) ASSERT_EQ(b[i], a[i] / 4) << i;

    for (int k = 0; k < 4; ++k) randomBytes(rng, frame::TrailBuffers[k], n, 63);
    for (int32_t slot : {0, 1, 2, 3}) {
        TrailScene.trailSlot = slot;
        randomBytes(rng, s.frame, n);
        a = s.snapshot();
        blendTrail();
        EXPECT_EQ(TrailScene.trailSlot, (slot + 1) & 3);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(frame::TrailBuffers[slot][i], a[i] / 4) << slot << " " << i;
            int sum = 0;
            for (int k = 0; k < 4; ++k) sum += frame::TrailBuffers[k][i];
            ASSERT_EQ(s.frame[i], sum) << slot << " " << i;
        }
    }
    EXPECT_TRUE(s.guardsHold());
}

namespace {

uint64_t fnv(const void* data, size_t n, uint64_t h = 14695981039346656037ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

// The start-up tables that the builders work out faster than texel by texel stay the tables they
// were: their fingerprints as the straightforward builders made them.
TEST(Reference, StartupTables) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok && engine::buildTextures());
    uint64_t flares = fnv(nullptr, 0);
    for (int style = 0; style < flareStyles; ++style)
        for (int n = 1; n < flareSizes; ++n) flares = fnv(flareImage(style, n), size_t(4) * n * n, flares);
    uint64_t textures = fnv(engine::NoiseMap, engine::textureTexels);
    for (const uint32_t* t : engine::TextureSet) textures = fnv(t, size_t(4) * engine::textureTexels, textures);
    const uint64_t hole = fnv(RayScene.holeTable, size_t(holeWidth) * holeHeight);
    EXPECT_EQ(hole, 0x4d7042ba954c5b9aull);
    EXPECT_EQ(flares, 0xcc85323060968523ull);
    EXPECT_EQ(textures, 0xbe61ecc437b5eef7ull);
}

namespace {

bool plainProjectToScreen(float x, float y, float z, int32_t maxSize, int32_t& sx, int32_t& sy, int32_t& size) {
    auto roundToInt = [](double v, int32_t& out) {
        if (!(v >= -2147483648.0 && v < 2147483648.0)) return false;
        double r = std::nearbyint(v);
        if (r >= 2147483648.0) return false;
        out = int32_t(r);
        return true;
    };
    if (z < 0.0f) return false;
    double w = 128.0 / z;
    int32_t q;
    if (!roundToInt(x * w, sx) || !roundToInt(y * w, sy) || !roundToInt(w, q)) return false;
    sx += 160;
    sy += 120;
    size = int32_t(uint32_t(q) >> 2) + 1;
    if (size > maxSize) size = maxSize;
    return uint32_t(sx) < uint32_t(320 - size) && uint32_t(sy) < uint32_t(240 - size);
}

}  // namespace

// Positions near and far, halves that round to even, the edges of the 32-bit range, zero and
// negative depths, infinities and NaN.
TEST(Reference, ProjectToScreen) {
    std::mt19937 rng(9);
    std::vector<float> values = {0.0f, -0.0f, 0.5f, 1.5f, 2.5f, -0.5f, -2.5f, 1e-30f, 1e30f, -1e30f,
                                 16777216.0f, 2147483520.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    std::uniform_real_distribution<float> near(-3.0f, 3.0f);
    for (int i = 0; i < 3000; ++i) values.push_back(near(rng));
    for (int i = 0; i < 200; ++i) values.push_back(float(int(rng() % 4000) - 2000) / 2.0f);
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    for (int i = 0; i < 200000; ++i) {
        const float x = values[pick(rng)], y = values[pick(rng)], z = i % 3 ? std::fabs(values[pick(rng)]) : values[pick(rng)];
        const int32_t maxSize = 1 + int32_t(rng() % 24);
        int32_t a[3] = {1, 2, 3}, b[3] = {1, 2, 3};
        const bool pa = projectToScreen(x, y, z, maxSize, a[0], a[1], a[2]);
        const bool pb = plainProjectToScreen(x, y, z, maxSize, b[0], b[1], b[2]);
        ASSERT_EQ(pa, pb) << x << " " << y << " " << z;
        if (pa) {
            ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << " " << y << " " << z;
        }
    }
}

// The dark disc over a random frame, with the light at either edge, inside and beyond.
TEST(Reference, DarkenDisc) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(13);
    for (int cx : {-150, -99, -3, 0, 57, 160, 219, 222, 319, 419, 450}) {
        randomBytes(rng, s.frame, video::frameBytes);
        std::vector<uint8_t> want = s.snapshot();
        const int left = cx - 100;
        for (int j = 0; j < holeHeight; ++j)
            for (int i = 0; i < holeWidth; ++i) {
                if (left + i < 0 || left + i >= 320) continue;
                uint8_t* p = want.data() + (70 + j) * stride + (left + i) * pixel;
                const unsigned m = RayScene.holeTable[j * holeWidth + i];
                for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * m) >> 8);
            }
        darkenDisc(cx);
        ASSERT_EQ(std::memcmp(want.data(), s.frame, video::frameBytes), 0) << cx;
    }
    EXPECT_TRUE(s.guardsHold());
}

namespace {

// One flare the plain way: kind 0 the word-wise add of every pixel (in 3-byte frames reaching the
// next pixel's blue), kinds 1 to 3 the intro32 byte-wise adds at 255 with the channels kept,
// shifted one byte up, or rotated.
void plainFlare(int kind, const uint32_t* image, int n, uint8_t* at) {
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            uint8_t* p = at + size_t(r) * stride + size_t(c) * pixel;
            const uint32_t v = image[r * n + c];
            if (kind == 0) {
                engine::addSaturatedPixel(p, v);
                continue;
            }
            const uint8_t b = uint8_t(v), g = uint8_t(v >> 8), red = uint8_t(v >> 16);
            auto add = [](uint8_t& d, uint8_t a) { d = uint8_t(d + a > 255 ? 255 : d + a); };
            if (kind == 1) {
                add(p[0], b), add(p[1], g), add(p[2], red);
            } else if (kind == 2) {
                add(p[1], b), add(p[2], g), add(p[4], red);
            } else {
                add(p[2], b), add(p[0], g), add(p[1], red);
            }
        }
}

#if INTRO_PIXEL_BYTES == 4
constexpr FlareVariant variantOfKind[4] = {FlareVariant::plain, FlareVariant::plain, FlareVariant::shifted,
                                           FlareVariant::rotated};
#endif

}  // namespace

// Every flare size at random places over a random frame, against the pixel-by-pixel forms, with
// the block's images (drawn from their prepared forms) and with copies of them from elsewhere.
TEST(Reference, Flares) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(17);
    randomBytes(rng, s.frame, video::frameBytes);
    std::vector<uint8_t> want = s.snapshot();
    std::vector<uint32_t> copy;
    for (int round = 0; round < 4000; ++round) {
        const int style = int(rng() % flareStyles), n = 1 + int(rng() % (flareSizes - 1));
        const uint32_t* image = flareImage(style, n);
        if (round % 2) {
            copy.assign(image, image + n * n);
            image = copy.data();
        }
        const int x = int(rng() % (320 - n)), y = int(rng() % (240 - n));
        const int shift = pixel == 3 ? int(rng() % 3) : 0;  // 3-byte frames move the channels this way
        const size_t at = size_t(y) * stride + size_t(x) * pixel + size_t(shift);
        const int kind = pixel == 4 ? int(rng() % 4) : 0;
        plainFlare(kind, image, n, want.data() + at);
        uint8_t* dest = s.frame + at;
#if INTRO_PIXEL_BYTES == 4
        if (kind == 0)
            addFlare(image, n, dest);
        else
            addFlareRotated(variantOfKind[kind], image, n, dest);
#else
        addFlare(image, n, dest);
#endif
        ASSERT_EQ(std::memcmp(want.data(), s.frame, video::frameBytes), 0) << round << ": " << n << " kind " << kind;
    }
    EXPECT_TRUE(s.guardsHold());
}

// The sparkle word, whose flares are queued and drawn out of scan order, against the scan that
// adds each flare where it finds it; over a few frames of a random layer, halved between them.
TEST(Reference, Sparkles) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(19);
    randomBytes(rng, s.frame, video::frameBytes);
    std::vector<uint8_t> want = s.snapshot();
    for (int frame = 0; frame < 6; ++frame) {
        uint32_t state = RayScene.sparkleRandom;
        for (int t = 0; t < shapeTriangleCount; ++t) {
            const ShapeTriangle& tr = ShapeTriangles[t];
            const ShapePoint &p0 = ShapePoints[tr.v[0]], &p1 = ShapePoints[tr.v[1]], &p2 = ShapePoints[tr.v[2]];
            scanTriangle(p0.x + shapeLeft, p0.y + shapeTop, p1.x + shapeLeft, p1.y + shapeTop, p2.x + shapeLeft,
                         p2.y + shapeTop, [&](int x, int y) {
                             const uint32_t q = nextSparkleRandom(state);
                             uint8_t* at = want.data() + y * stride + x * pixel;
                             if ((q & 0xFF) == 0) {
                                 const int j = (q >> 8) & 15, m = j & 3;
                                 uint8_t* dest = want.data() + (y - 12) * stride + (x - 20 + j) * pixel;
                                 if (pixel == 4)
                                     plainFlare(m == 1 ? 3 : m == 2 ? 2 : 1, flareImage(2, 24), 24, dest);
                                 else
                                     plainFlare(0, flareImage(2, 24), 24, dest + m);
                             }
                             if ((q & 0x180) == 0)
                                 plainFlare(pixel == 4 ? 3 : 0, flareImage(1, 8), 8, at - 4 * stride - 4 * pixel - (pixel == 3));
                             if ((q & 0x7800) == 0)
                                 plainFlare(pixel == 4 ? 2 : 0, flareImage(3, 12), 12,
                                            at - 6 * stride - 6 * pixel - (pixel == 3 ? 2 : 0));
                         });
        }
        drawSparkles();
        EXPECT_EQ(RayScene.sparkleRandom, state);
        ASSERT_EQ(std::memcmp(want.data(), s.frame, video::frameBytes), 0) << frame;
        halveFrame(s.frame);
        for (uint8_t& b : want) b = uint8_t(b / 2);
    }
    EXPECT_TRUE(s.guardsHold());
}

namespace {

int32_t plainDrawPageText(uint8_t* frame, uint8_t* field) {
    int32_t at = TextWriter.pageStart;
    int32_t k = TextWriter.revealedCount;
    int px = 0, py = 0;
    while (k > 0) {
        uint8_t code = TextPages[at];
        if (code == pageEnd) break;
        if (code == pagePosition) {
            px = TextPages[at + 1] * glyphSize;
            py = TextPages[at + 2] * glyphSize;
            at += 3;
            continue;
        }
        --k;
        ++at;
        const uint8_t* glyph = GlyphFont + (code - 48) * glyphBytes;
        for (int i = 0; i < glyphSize; ++i) {
            uint8_t* p = frame + (py + i) * stride + px * pixel;
            uint8_t* cell = field + (py + i + 1) * rippleWidth + px + 1;
            for (int j = 0; j < glyphSize; ++j, p += pixel) {
                int v = glyph[i * glyphSize + j];
                if (v)
                    for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] + 64 * v > 255 ? 255 : p[c] + 64 * v);
                cell[j] = uint8_t(cell[j] + 8 * v);
            }
        }
        px += glyphSize;
    }
    return at;
}

}  // namespace

// Every page, partly and wholly revealed, over a random frame and field.
TEST(Reference, PageText) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(29);
    int32_t start = 0;
    for (int page = 0; page < textPageCount; ++page) {
        for (int32_t revealed : {1, 7, 1000}) {
            TextWriter.pageStart = start;
            TextWriter.revealedCount = revealed;
            uint8_t* field = TextWriter.field[TextWriter.current];
            randomBytes(rng, s.frame, video::frameBytes);
            randomBytes(rng, field, rippleCells);
            std::vector<uint8_t> frame = s.snapshot(), cells(field, field + rippleCells);
            const int32_t want = plainDrawPageText(frame.data(), cells.data());
            EXPECT_EQ(drawPageText(s.frame), want);
            ASSERT_EQ(std::memcmp(frame.data(), s.frame, video::frameBytes), 0) << page << " " << revealed;
            ASSERT_EQ(std::memcmp(cells.data(), field, rippleCells), 0) << page << " " << revealed;
        }
        while (TextPages[start] != pageEnd) start += TextPages[start] == pagePosition ? 3 : 1;
        ++start;
    }
    EXPECT_TRUE(s.guardsHold());
}

namespace {

// One step of a particle and its view entry, one particle at a time.
void plainMove(Particle& p, const float* r, float& vx, float& vy, float& vz) {
    const float dx = -p.x, dy = -p.y, dz = -p.z;
    const double d2 = double(dx) * dx + double(dy) * dy + double(dz) * dz;
    const float k = float(1.0 / (std::sqrt(d2) * p.massFactor));
    p.vx += k * dx;
    p.vy += k * dy;
    p.vz += k * dz;
    p.x += p.vx;
    p.y += p.vy;
    p.z += p.vz;
    vx = float(double(r[0]) * p.x + double(r[1]) * p.y + double(r[2]) * p.z);
    vy = float(double(r[3]) * p.x + double(r[4]) * p.y + double(r[5]) * p.z);
    vz = float(double(r[6]) * p.x + double(r[7]) * p.y + double(r[8]) * p.z + 2.0);
}

}  // namespace

// The motion over lists of every length up to a few vectors and over the whole block, of particles
// with and without pull (infinite mass), at the origin and far away, in runs of one kind (as the
// shell lies in the block) and mixed.
TEST(Reference, SwarmMotion) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> place(-3.0f, 3.0f), speed(-0.05f, 0.05f);
    const float masses[] = {1.0f / 0.001f, 1.0f / 0.004f, std::numeric_limits<float>::infinity()};
    static SwarmView view;
    std::vector<Particle> want(swarmCount);
    std::vector<int32_t> index;
    for (int round = 0; round < 40; ++round) {
        const int count = round < 12 ? round : round < 38 ? 1 + int(rng() % 200) : swarmCount;
        for (int i = 0; i < swarmCount; ++i) {
            Particle& p = Swarm.particle[i];
            const bool far = rng() % 8 == 0, origin = rng() % 16 == 0;
            p.x = origin ? 0.0f : place(rng) * (far ? 1e6f : 1.0f);
            p.y = origin ? 0.0f : place(rng);
            p.z = origin ? 0.0f : place(rng);
            p.vx = speed(rng), p.vy = speed(rng), p.vz = speed(rng);
            p.massFactor = masses[round % 4 == 0 ? 2 : rng() % 3];
            p.style = 25 * int(rng() % 4);
        }
        index.clear();
        for (int i = 0; i < swarmCount && int(index.size()) < count; ++i)
            if (count == swarmCount || rng() % 4 == 0) index.push_back(i);
        const int n = int(index.size());
        const float r[9] = {place(rng), place(rng), place(rng), place(rng), place(rng),
                            place(rng), place(rng), place(rng), place(rng)};
        want.assign(Swarm.particle, Swarm.particle + swarmCount);
        moveParticles(index.data(), n, r, view);
        for (int i = 0; i < n; ++i) {
            float vx, vy, vz;
            Particle& p = want[index[i]];
            plainMove(p, r, vx, vy, vz);
            ASSERT_EQ(std::memcmp(&p, &Swarm.particle[index[i]], sizeof p), 0) << round << " " << i;
            ASSERT_EQ(std::memcmp(&vx, &view.x[i], 4), 0) << round << " " << i;
            ASSERT_EQ(std::memcmp(&vy, &view.y[i], 4), 0) << round << " " << i;
            ASSERT_EQ(std::memcmp(&vz, &view.z[i], 4), 0) << round << " " << i;
            ASSERT_EQ(view.style[i], p.style) << round << " " << i;
        }
        ASSERT_EQ(std::memcmp(want.data(), Swarm.particle, swarmCount * sizeof(Particle)), 0) << round;
    }
}

// The flare queue of views of every length up to a few vectors and of the whole block, over the
// projection's hard values, against projectToScreen entry by entry.
TEST(Reference, SwarmFlareQueue) {
    std::mt19937 rng(37);
    std::vector<float> values = {0.0f, -0.0f, 0.5f, 1.5f, 2.5f, -0.5f, -2.5f, 1e-30f, 1e30f, -1e30f,
                                 16777216.0f, 2147483520.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    std::uniform_real_distribution<float> near(-3.0f, 3.0f), depth(0.5f, 4.0f);
    for (int i = 0; i < 1000; ++i) values.push_back(near(rng));
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    static SwarmView view;
    static SwarmFlare queue[swarmCount + 4];
    for (int round = 0; round < 60; ++round) {
        const int count = round < 12 ? round : round < 58 ? 1 + int(rng() % 300) : swarmCount;
        const int32_t maxSize = 1 + int32_t(rng() % 24);
        for (int i = 0; i < count; ++i) {
            const bool hard = rng() % 3 == 0;  // else mostly in the frame
            view.x[i] = hard ? values[pick(rng)] : near(rng);
            view.y[i] = hard ? values[pick(rng)] : near(rng);
            view.z[i] = hard ? (i % 2 ? std::fabs(values[pick(rng)]) : values[pick(rng)]) : depth(rng);
            // Now and then any style at all, negative ones too: the queue divides them one by one.
            view.style[i] = rng() % 16 ? 25 * int(rng() % 4) : int32_t(rng()) >> (rng() % 24);
        }
        const int queued = queueFlares(view, count, maxSize, queue);
        int k = 0;
        for (int i = 0; i < count; ++i) {
            int32_t x, y, size;
            if (!projectToScreen(view.x[i], view.y[i], view.z[i], maxSize, x, y, size)) continue;
            ASSERT_LT(k, queued) << round;
            const SwarmFlare& f = queue[k++];
            ASSERT_TRUE(f.x == x && f.y == y && f.size == size && f.style == view.style[i] / 25)
                << round << " " << i << ": " << view.x[i] << " " << view.y[i] << " " << view.z[i];
        }
        ASSERT_EQ(k, queued) << round;
    }
}

// Whole frames of the swarm, whose flares are drawn size by size, against the particles moved,
// respawned, projected and drawn one at a time in block order; with waiting bursts, bursts that
// respawn (drawing from the shared generator) and every flare size.
TEST(Reference, SwarmFrames) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(41);
    randomBytes(rng, s.frame, video::frameBytes);
    std::vector<uint8_t> want = s.snapshot();
    for (int i = 0; i < swarmCount; i += 7) {
        Particle& p = Swarm.particle[i];
        p.delay = int32_t(rng() % 3);
        p.life = rng() % 2 ? -1 : 1 + int32_t(rng() % 3);
    }
    std::vector<Particle> particles(Swarm.particle, Swarm.particle + swarmCount);
    for (int32_t t : {0, 9, 40, 100, 187, 400, 401}) {
        const engine::RandomStateRecord random = engine::RandomState;
        frame::partTime = t;
        drawSwarm();
        const engine::RandomStateRecord after = engine::RandomState;
        engine::RandomState = random;
        const int32_t maxSize = (t >> 3) + 1 < 24 ? (t >> 3) + 1 : 24;
        const float a = float(t * 0.0025);
        const engine::Matrix3 m = engine::rotationFromAxisAngle(a + 2.0f, float(8.0 * std::sin(a)), float(2.0 * std::cos(a)), 1.0f);
        for (int i = 0; i < swarmCount; ++i) {
            Particle& p = particles[i];
            if (--p.delay >= 0) continue;
            if (--p.life == 0) {
                spawnParticle(p, swarmCount - i);
                continue;
            }
            float vx, vy, vz;
            plainMove(p, m.m, vx, vy, vz);
            int32_t x, y, size;
            if (projectToScreen(vx, vy, vz, maxSize, x, y, size))
                plainFlare(0, flareImage(p.style / 25, size), size, want.data() + y * stride + x * pixel);
        }
        ASSERT_EQ(std::memcmp(&after, &engine::RandomState, sizeof after), 0) << t;
        ASSERT_EQ(std::memcmp(particles.data(), Swarm.particle, swarmCount * sizeof(Particle)), 0) << t;
        ASSERT_EQ(std::memcmp(want.data(), s.frame, video::frameBytes), 0) << t;
    }
    EXPECT_TRUE(s.guardsHold());
}

// The 3-byte spreads by lane shuffles against byte by byte: single values at every place (a slip
// of one lane shows as a value in the wrong pixel) and random vectors.
TEST(Reference, SpreadsOverThreeBytePixels) {
    std::mt19937 rng(31);
    for (int round = 0; round < 16 * 8 + 200; ++round) {
        engine::u8x16 v{};
        if (round < 16 * 8) {
            v[round % 16] = uint8_t(1u << (round / 16));
        } else {
            for (int i = 0; i < 16; ++i) v[i] = uint8_t(rng());
        }
        uint8_t pairs[48], triples[48];
        for (int i = 0; i < 16; ++i) {
            pairs[3 * i] = pairs[3 * i + 1] = v[i];
            pairs[3 * i + 2] = 0;
            triples[3 * i] = triples[3 * i + 1] = triples[3 * i + 2] = v[i];
        }
        const engine::Spread3 p = engine::spreadPairs3(v), t = engine::spreadTriples3(v);
        const engine::u8x16 pv[3] = {p.a, p.b, p.c}, tv[3] = {t.a, t.b, t.c};
        ASSERT_EQ(std::memcmp(pv, pairs, 48), 0) << round;
        ASSERT_EQ(std::memcmp(tv, triples, 48), 0) << round;
    }
}

// A short block drawn over the left columns of an older, taller one: below the short block the
// older block's grey shows again. Older blocks a few rows up and far up (taller than the rows the
// mosaic keeps at hand), from row 0 and from lower rows; around them nothing, or blocks of size 1
// everywhere (so that no pixel near them is left as it was).
TEST(Reference, MosaicOlderBlockShowsAgain) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::vector<uint8_t> logo(logoBytes);
    for (int i = 0; i < logoBytes; ++i) logo[i] = uint8_t(i % 251 + 1);
    const uint8_t* keptLogo = LogoScene.mosaicLogo;
    setLogoMosaic(logo.data(), LogoScene.mosaicFrame, LogoScene.sizeMap);
    struct Case {
        int olderRow, olderSize, newerRow, newerSize;
    };
    for (int background : {0, 1}) {
        for (const Case c : {Case{0, 10, 5, 3}, Case{0, 40, 20, 3}, Case{100, 30, 101, 4}, Case{17, 200, 200, 9}}) {
            std::fill_n(LogoScene.sizeMap, sizeMapBytes, uint8_t(background));
            LogoScene.sizeMap[c.olderRow * 160 + 40] = uint8_t(c.olderSize);
            LogoScene.sizeMap[c.newerRow * 160 + 38] = uint8_t(c.newerSize);  // over column 40
            synth::SyncBlock.logoBrightness.store(255.0f);
            std::vector<uint8_t> frame = s.snapshot(), map(LogoScene.sizeMap, LogoScene.sizeMap + sizeMapBytes);
            drawLogoMosaic();
            plainLogoMosaic(LogoScene.brightnessRamp, logo.data(), map.data(), frame.data());
            ASSERT_EQ(std::memcmp(frame.data(), s.frame, video::frameBytes), 0)
                << c.olderRow << " " << c.newerRow << " " << background;
            ASSERT_EQ(std::memcmp(map.data(), LogoScene.sizeMap, sizeMapBytes), 0)
                << c.olderRow << " " << c.newerRow << " " << background;
        }
    }
    setLogoMosaic(keptLogo, LogoScene.mosaicFrame, LogoScene.sizeMap);
    EXPECT_TRUE(s.guardsHold());
}

// The mosaic with the ripple step folded in against the plain mosaic followed by the plain step:
// built maps and maps of random sizes, fields of every kind of height with random border cells
// (which must stay as they are), random frames (the fourth bytes included).
TEST(Reference, MosaicWithRipple) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(41);
    for (int round = 0; round < 9; ++round) {
        const int top = round % 3 == 0 ? 0 : round % 3 == 1 ? 16 : 255;  // 0: a built map
        if (top == 0) {
            buildSizeMap(round * 1013 + 5, LogoScene.sizeMap);
        } else {
            std::uniform_int_distribution<int> size(0, top);
            for (uint32_t i = 0; i < sizeMapBytes; ++i) LogoScene.sizeMap[i] = uint8_t(size(rng) * (rng() % 4 != 0));
        }
        const int fieldTop = round < 3 ? 255 : round < 6 ? rippleLimit : 3;
        randomBytes(rng, TextWriter.field[0], rippleCells, fieldTop);
        randomBytes(rng, TextWriter.field[1], rippleCells, fieldTop);
        TextWriter.current = round % 2;
        synth::SyncBlock.logoBrightness.store(float(rng() % 300));
        randomBytes(rng, s.frame, video::frameBytes, round % 2 ? 255 : 64);
        const uint8_t* a = TextWriter.field[TextWriter.current];
        uint8_t* b = TextWriter.field[TextWriter.current ^ 1];
        std::vector<uint8_t> frame = s.snapshot(), map(LogoScene.sizeMap, LogoScene.sizeMap + sizeMapBytes);
        std::vector<uint8_t> old(a, a + rippleCells), next(b, b + rippleCells);
        drawLogoMosaicAndRipple();
        plainLogoMosaic(LogoScene.brightnessRamp, LogoScene.mosaicLogo, map.data(), frame.data());
        plainStepRipple(old.data(), next.data(), frame.data());
        ASSERT_EQ(TextWriter.field[TextWriter.current], b) << round;
        ASSERT_EQ(std::memcmp(a, old.data(), rippleCells), 0) << round;
        ASSERT_EQ(std::memcmp(b, next.data(), rippleCells), 0) << round;
        ASSERT_EQ(std::memcmp(map.data(), LogoScene.sizeMap, sizeMapBytes), 0) << round;
        ASSERT_EQ(std::memcmp(frame.data(), s.frame, video::frameBytes), 0) << round;
    }
    EXPECT_TRUE(s.guardsHold());
}

// Whole frames of the ray scene, whose sparkle layer is halved only in the rows that the word's
// flares reach, against the steps on whole layers: from a clean start over the light's path (the
// disc at either edge and beyond), with the sparkles on and then frozen for a few frames.
TEST(Reference, RaySceneFrames) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::vector<uint8_t> sparkles(video::frameBytes, 0), rays(video::frameBytes, 0), frame(video::frameBytes);
    for (int f = 0; f < 240; ++f) {
        const bool on = f < 200 || f > 210;
        synth::SyncBlock.sparkleEnable.store(on ? 1.0f : 0.0f);
        const int32_t t = 9 * f;
        frame::partTime = t;
        const int e = (t >> 1) - (t >> 2), cx = e - 100;
        const bool lightOn = e >= 30 && e <= 490;
        const uint32_t state = RayScene.sparkleRandom;
        if (on) {
            video::WorkBuffer = sparkles.data();
            halveFrame(sparkles.data());
            drawSparkles();
            if (lightOn) darkenDisc(cx);
            RayScene.sparkleRandom = state;
        }
        video::WorkBuffer = rays.data();
        threeQuarterFrame(rays.data());
        if (lightOn) drawRays(t, cx);
        saturatingAddFrame(sparkles.data(), rays.data(), frame.data());
        video::WorkBuffer = s.frame;
        drawRayScene();
        ASSERT_EQ(std::memcmp(RayScene.sparkleLayer, sparkles.data(), video::frameBytes), 0) << f;
        ASSERT_EQ(std::memcmp(RayScene.rayLayer, rays.data(), video::frameBytes), 0) << f;
        ASSERT_EQ(std::memcmp(s.frame, frame.data(), video::frameBytes), 0) << f;
    }
    EXPECT_TRUE(s.guardsHold());
}

// Every size of the block at lists of places of every length up to a few runs and beyond (drawn
// in runs of consecutive places, in bands of rows), neighbours overlapping, over a random frame,
// against the pixel-by-pixel forms.
TEST(Reference, QueuedFlares) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok);
    std::mt19937 rng(43);
    randomBytes(rng, s.frame, video::frameBytes);
    std::vector<uint8_t> want = s.snapshot();
    std::vector<uint32_t> places;
    for (int round = 0; round < 220; ++round) {
        int style = int(rng() % flareStyles), n = 1 + round % (flareSizes - 1);
        const int count = round < 40 ? round % 20 : int(rng() % 300);
        int kind = pixel == 4 ? int(rng() % 4) : 0;  // 0: the even add of addBlockFlares
        if (round >= 200) {  // the word's own two queues, whose adds leave out groups of zeros
            const bool small = round % 2 == 0;
            style = small ? 1 : 3, n = small ? 8 : 12;
            if (pixel == 4) kind = small ? 3 : 2;
        }
        places.clear();
        for (int i = 0; i < count; ++i) {
            // Clusters of close places, as the word's scan finds them; every flare ends above the
            // last row.
            const int x = i % 4 == 0 ? int(rng() % (312 - n)) : int(places.back() % stride / pixel) + int(rng() % 3);
            const int y = i % 4 == 0 ? int(rng() % (235 - n)) : int(places.back() / stride) + int(rng() % 2);
            const int shift = pixel == 3 ? int(rng() % 3) : 0;
            places.push_back(uint32_t(y * stride + x * pixel + shift));
            plainFlare(kind, flareImage(style, n), n, want.data() + places.back());
        }
#if INTRO_PIXEL_BYTES == 4
        if (kind == 0)
            addBlockFlares(style, n, s.frame, places.data(), count, 8);
        else
            addBlockFlaresRotated(variantOfKind[kind], style, n, s.frame, places.data(), count, 8);
#else
        addBlockFlares(style, n, s.frame, places.data(), count, 8);
#endif
        ASSERT_EQ(std::memcmp(want.data(), s.frame, video::frameBytes), 0) << round << ": " << n << " kind " << kind;
    }
    EXPECT_TRUE(s.guardsHold());
}

// The trail blend with the frame and its slots at every offset from the 16-byte boundary, each
// buffer on its own, against the byte-wise form.
TEST(Reference, TrailBlendAtAnyAlignment) {
    Scene2dSetup s;
    ASSERT_TRUE(s.ok && frame::allocateTrailBuffers());
    uint8_t* const saved[4] = {frame::TrailBuffers[0], frame::TrailBuffers[1], frame::TrailBuffers[2],
                               frame::TrailBuffers[3]};
    std::mt19937 rng(17);
    const int n = video::frameBytes;
    std::vector<uint8_t> storage(size_t(5) * (n + 64));
    const int offsets[][5] = {{0, 0, 0, 0, 0}, {4, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 8, 0, 0},
                              {0, 0, 0, 12, 0}, {0, 0, 0, 0, 3}, {5, 9, 2, 15, 7}};
    for (const auto& offset : offsets) {
        auto* base = reinterpret_cast<uint8_t*>((uintptr_t(storage.data()) + 15) & ~uintptr_t(15));
        uint8_t* buffers[5];
        for (int k = 0; k < 5; ++k) buffers[k] = base + size_t(k) * (n + 32) + offset[k];
        video::WorkBuffer = buffers[4];
        for (int k = 0; k < 4; ++k) {
            frame::TrailBuffers[k] = buffers[k];
            randomBytes(rng, buffers[k], n, 63);
        }
        const int32_t slot = int32_t(rng() % 4);
        TrailScene.trailSlot = slot;
        randomBytes(rng, buffers[4], n);
        const std::vector<uint8_t> before(buffers[4], buffers[4] + n);
        blendTrail();
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(buffers[slot][i], before[i] / 4) << offset[0] << " " << i;
            ASSERT_EQ(buffers[4][i], buffers[0][i] + buffers[1][i] + buffers[2][i] + buffers[3][i]) << i;
        }
    }
    for (int k = 0; k < 4; ++k) frame::TrailBuffers[k] = saved[k];
    video::WorkBuffer = s.frame;
}

namespace {

// The sphere's shape as its formulas give it, point by point, with the root worked out each time.
void plainUpdateWaveMesh(engine::MeshVertex* v, int32_t T) {
    auto S = [](int32_t k) { return engine::SineTable[k & engine::sineMask]; };
    auto Q = [](int32_t k) { return engine::SineTable[(k & engine::sineMask) + engine::cosineOffset]; };
    for (int32_t m = -30; m < 30; ++m) {
        const int32_t k = (68 * m) & engine::sineMask;
        for (int32_t b = -15; b < 15; ++b, ++v) {
            const int32_t x = ((b + 15) * 578524 - 8355840) >> 16;
            const int32_t r = (21 * int32_t(isqrt(uint32_t((16384 - x * x) * 65536)))) >> 6;
            const int32_t p = (b * 2184) >> 8;
            const int32_t s2 = m & 1 ? S((Q(32 * T + 8 * p + 128 * m) >> 6) + 16 * p + 16 * T) + 32768
                                     : Q((S(8 * T + 12 * p + 64 * m) >> 6) + 8 * p + 24 * T) + 32768;
            const int32_t r2 = (r * s2) >> 14;
            v->x = x;
            v->y = (Q(k) * r2) >> 22;
            v->z = (S(k) * r2) >> 22;
        }
    }
}

}  // namespace

// The sphere over the part's times and far beyond, before and past zero: every point, and the
// fields the transform owns left as they were.
TEST(Reference, WaveMesh) {
    engine::buildSineTable();
    std::mt19937 rng(41);
    std::vector<engine::MeshVertex> want(waveVertices), got;
    engine::Mesh mesh{nullptr, waveVertices, nullptr, 0};
    for (int round = 0; round < 200; ++round) {
        const int32_t T = round < 100 ? round * 7 : round % 2 ? int32_t(rng() % (1 << 24)) : -int32_t(rng() % (1 << 20));
        for (engine::MeshVertex& v : want)
            v = {int32_t(rng()), int32_t(rng()), int32_t(rng()), uint32_t(rng()), int32_t(rng()),
                 int32_t(rng()), int32_t(rng()), uint16_t(rng()), uint16_t(rng())};
        got = want;
        mesh.vertices = got.data();
        frame::partTime = T;
        updateWaveMesh(&mesh);
        plainUpdateWaveMesh(want.data(), T);
        for (size_t n = 0; n < want.size(); ++n) {
            const engine::MeshVertex &g = got[n], &w = want[n];
            ASSERT_TRUE(g.x == w.x && g.y == w.y && g.z == w.z && g.clipFlags == w.clipFlags && g.depth == w.depth &&
                        g.screenX == w.screenX && g.screenY == w.screenY && g.u == w.u && g.v == w.v)
                << T << ": " << n;
        }
    }
    frame::partTime = 0;
}
