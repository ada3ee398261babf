#include "effects/swarmscene.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
#include <emmintrin.h>
#endif

#include "effects/flare.h"
#include "effects/scenes.h"
#include "engine/math.h"
#include "engine/simd.h"
#include "frame/main.h"
#include "platform/platform.h"
#include "video/video.h"

namespace effects {

SwarmRecord Swarm;

namespace {

using engine::randomSum;
using engine::randomUniform;

constexpr float infinity = std::numeric_limits<float>::infinity();

void spawnDisc(Particle& p, int n) {
    float a = randomSum(9) * 2.0f;
    float ra = std::fabs(a);
    float px = float(a * std::sin(8.0 * ra));
    float py = float(a * std::cos(8.0 * ra));
    p.x = float(px + randomSum(7) * 0.05 / (ra + 0.1));
    p.y = float(py + randomSum(7) * 0.05 / (ra + 0.1));
    p.z = float(randomSum(7) * 0.5 / (ra + 0.75));
    p.massFactor = 1.0f / 0.001f;
    p.vx = float(-0.01 * p.y);
    p.vy = float(0.01 * p.x);
    p.vz = 0.0f;
    p.style = 0;
    if (n % 31 == 0) p.style = 25;
    if (n % 37 == 0) p.style = 50;
    p.delay = 0;
    p.life = -1;
}

void spawnRing(Particle& p, int n) {
    float rx = randomUniform();
    p.y = float(randomSum(7) * 0.1);
    float rz = randomUniform();
    float length = float(0.75 * std::sqrt(double(rx) * rx + double(rz) * rz));
    p.x = rx / length;
    p.z = rz / length;
    p.massFactor = 1.0f / 0.004f;
    p.vx = float(0.04 * p.z);
    p.vy = float(0.04 * p.z);
    p.vz = float(-0.04 * p.x);
    p.style = n % 11 == 0 ? 75 : 25;
    p.delay = 0;
    p.life = -1;
}

void spawnBurst(Particle& p, int) {
    p.x = float(0.001 * randomUniform());
    p.y = float(0.001 * randomUniform());
    p.z = float(0.001 * randomUniform());
    p.massFactor = infinity;
    p.vx = float(0.025 * randomSum(5));
    p.vy = float(0.025 * randomSum(5));
    p.vz = randomUniform() < 0.0f ? -0.05f : 0.05f;
    p.style = 50;
    p.delay = int32_t(std::lrint(64.0 * (randomUniform() + 0.5)));
    p.life = 64;
}

void spawnShell(Particle& p, int) {
    float rx = randomUniform(), ry = randomUniform(), rz = randomUniform();
    float k = float(8.0 / std::sqrt(double(rx) * rx + double(ry) * ry + double(rz) * rz));
    p.x = k * rx;
    p.y = k * ry;
    p.z = k * rz;
    p.massFactor = infinity;
    p.vx = p.vy = p.vz = 0.0f;
    p.style = 75;
    p.delay = 0;
    p.life = -1;
}

// Adding and taking away 1.5 * 2^52 rounds to an integer in the current (nearest, ties to even)
// rounding mode, as nearbyint does, without the library call.
constexpr double roundingBias = 6755399441055744.0;
constexpr double int32Limit = 2147483648.0;

// The projection without branches, so that the projections of the next particles go on while
// this one is decided. A value that does not fit in 32 bits (NaN included) is rounded as 0 and fails.
__attribute__((always_inline)) inline bool project(float x, float y, float z, int32_t maxSize, int32_t& sx,
                                                   int32_t& sy, int32_t& size) {
    const double w = 128.0 / z;  // infinite for z = 0: no position
    const double vx = x * w, vy = y * w;
    auto fits = [](double v) { return v >= -int32Limit && v < int32Limit; };
    const bool fx = fits(vx), fy = fits(vy), fw = fits(w);
    const double rx = ((fx ? vx : 0.0) + roundingBias) - roundingBias;
    const double ry = ((fy ? vy : 0.0) + roundingBias) - roundingBias;
    const double rw = ((fw ? w : 0.0) + roundingBias) - roundingBias;
    const bool ok = !(z < 0.0f) & fx & fy & fw & (rx < int32Limit) & (ry < int32Limit) & (rw < int32Limit);
    sx = (rx < int32Limit ? int32_t(rx) : 0) + 160;
    sy = (ry < int32Limit ? int32_t(ry) : 0) + 120;
    const int32_t q = rw < int32Limit ? int32_t(rw) : 0;
    size = int32_t(uint32_t(q) >> 2) + 1;
    if (size > maxSize) size = maxSize;
    // The whole flare inside the frame, or nothing.
    return ok & (uint32_t(sx) < uint32_t(320 - size)) & (uint32_t(sy) < uint32_t(240 - size));
}

}  // namespace

bool projectToScreen(float x, float y, float z, int32_t maxSize, int32_t& sx, int32_t& sy, int32_t& size) {
    return project(x, y, z, maxSize, sx, sy, size);
}

namespace {

// One particle's step and view entry, the form that the four-at-a-time path below keeps to.
inline void moveOne(Particle& p, const float* r, SwarmView& view, int at) {
    float dx = -p.x, dy = -p.y, dz = -p.z;
    const double d2 = double(dx) * dx + double(dy) * dy + double(dz) * dz;
    // With no pull (the shell and the bursts, most of the swarm) k is 1 / infinity = 0 for any
    // distance above 0, without the root and the division.
    const float k = p.massFactor == infinity && d2 > 0.0 ? 0.0f : float(1.0 / (std::sqrt(d2) * p.massFactor));
    p.vx += k * dx;
    p.vy += k * dy;
    p.vz += k * dz;
    p.x += p.vx;
    p.y += p.vy;
    p.z += p.vz;
    view.x[at] = float(double(r[0]) * p.x + double(r[1]) * p.y + double(r[2]) * p.z);
    view.y[at] = float(double(r[3]) * p.x + double(r[4]) * p.y + double(r[5]) * p.z);
    view.z[at] = float(double(r[6]) * p.x + double(r[7]) * p.y + double(r[8]) * p.z + 2.0);
    view.style[at] = p.style;
}

#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
// The float lanes 2 and 3 moved down to be widened to doubles as lanes 0 and 1 are, and two double
// pairs narrowed back to four floats.
inline __m128 high(__m128 v) {
#if defined(__wasm_simd128__)
    // A whole 32-bit lane shuffle, which V8 makes one pshufd. clang would narrow it to the lanes
    // that the widening uses and fill the rest with byte 0, a pattern that V8 makes a pshufb with
    // its mask built anew at every use.
    return __m128(engine::opaque(wasm_i32x4_shuffle(v128_t(v), v128_t(v), 2, 3, 2, 3)));
#else
    return _mm_movehl_ps(v, v);
#endif
}
inline __m128 narrowPairs(__m128d lo, __m128d hi) {
#if defined(__wasm_simd128__)
    // Joined as 64-bit lanes: clang folds a float shuffle of the two narrowings into one narrowing
    // of four doubles, which wasm lacks, and makes that lane by lane.
    return __m128(wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(v128_t(lo)), wasm_f32x4_demote_f64x2_zero(v128_t(hi)), 0, 2));
#else
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
#endif
}
// The 32-bit lanes 0 and 2 of each double pair: the low words, or a double comparison's masks.
inline __m128 lowWords(__m128d lo, __m128d hi) {
    return _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
}

// Four particles' steps as moveOne's, lane by lane: the first 16 bytes of each (x, y, z, vx) and the
// next 16 (vy, vz, massFactor, style) turned into one vector per field and back.
inline void moveFour(Particle* const p[4], const __m128d* r, SwarmView& view, int at) {
    __m128 x = _mm_loadu_ps(&p[0]->x), y = _mm_loadu_ps(&p[1]->x), z = _mm_loadu_ps(&p[2]->x),
           vx = _mm_loadu_ps(&p[3]->x);
    __m128 vy = _mm_loadu_ps(&p[0]->vy), vz = _mm_loadu_ps(&p[1]->vy), mass = _mm_loadu_ps(&p[2]->vy),
           style = _mm_loadu_ps(&p[3]->vy);
    _MM_TRANSPOSE4_PS(x, y, z, vx);
    _MM_TRANSPOSE4_PS(vy, vz, mass, style);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 dx = _mm_xor_ps(x, sign), dy = _mm_xor_ps(y, sign), dz = _mm_xor_ps(z, sign);
    const __m128d inf = _mm_set1_pd(double(infinity)), one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    auto pull = [&](__m128 fx, __m128 fy, __m128 fz, __m128 fm) {
        const __m128d ex = _mm_cvtps_pd(fx), ey = _mm_cvtps_pd(fy), ez = _mm_cvtps_pd(fz);
#if defined(__wasm_simd128__)
        // Compared as doubles: clang compares the floats instead and widens the mask with a byte
        // shuffle and 64-bit shifts, which V8 makes into ten instructions.
        const __m128d m = engine::opaque(_mm_cvtps_pd(fm));
#else
        const __m128d m = _mm_cvtps_pd(fm);
#endif
        const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey)), _mm_mul_pd(ez, ez));
        const __m128d none = _mm_and_pd(_mm_cmpeq_pd(m, inf), _mm_cmpgt_pd(d2, zero));
        if (_mm_movemask_pd(none) == 3) return zero;  // the shell, in one run of the block
        return _mm_andnot_pd(none, _mm_div_pd(one, _mm_mul_pd(_mm_sqrt_pd(d2), m)));
    };
    const __m128 kf = narrowPairs(pull(dx, dy, dz, mass), pull(high(dx), high(dy), high(dz), high(mass)));
    vx = _mm_add_ps(vx, _mm_mul_ps(kf, dx));
    vy = _mm_add_ps(vy, _mm_mul_ps(kf, dy));
    vz = _mm_add_ps(vz, _mm_mul_ps(kf, dz));
    x = _mm_add_ps(x, vx);
    y = _mm_add_ps(y, vy);
    z = _mm_add_ps(z, vz);
    auto turn = [&](int row, __m128 fx, __m128 fy, __m128 fz) {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(r[3 * row], _mm_cvtps_pd(fx)), _mm_mul_pd(r[3 * row + 1], _mm_cvtps_pd(fy))),
                          _mm_mul_pd(r[3 * row + 2], _mm_cvtps_pd(fz)));
    };
    const __m128 hx = high(x), hy = high(y), hz = high(z);
    const __m128d two = _mm_set1_pd(2.0);
    _mm_storeu_ps(view.x + at, narrowPairs(turn(0, x, y, z), turn(0, hx, hy, hz)));
    _mm_storeu_ps(view.y + at, narrowPairs(turn(1, x, y, z), turn(1, hx, hy, hz)));
    _mm_storeu_ps(view.z + at, narrowPairs(_mm_add_pd(turn(2, x, y, z), two), _mm_add_pd(turn(2, hx, hy, hz), two)));
    _mm_storeu_ps(reinterpret_cast<float*>(view.style + at), style);
    _MM_TRANSPOSE4_PS(x, y, z, vx);
    _MM_TRANSPOSE4_PS(vy, vz, mass, style);
    _mm_storeu_ps(&p[0]->x, x), _mm_storeu_ps(&p[1]->x, y), _mm_storeu_ps(&p[2]->x, z), _mm_storeu_ps(&p[3]->x, vx);
    _mm_storeu_ps(&p[0]->vy, vy), _mm_storeu_ps(&p[1]->vy, vz), _mm_storeu_ps(&p[2]->vy, mass),
        _mm_storeu_ps(&p[3]->vy, style);
}

// Four projections as project's, lane by lane, queued in order without a branch. The conversions
// round as project does (nearest, ties to even); an x or y that does not fit in 32 bits, NaN
// included, converts to INT_MIN, which fails the frame tests.
inline int queueFour(const SwarmView& view, int at, int32_t maxSize, SwarmFlare* out) {
    const __m128 zf = _mm_loadu_ps(view.z + at), xf = _mm_loadu_ps(view.x + at), yf = _mm_loadu_ps(view.y + at);
    const __m128d scale = _mm_set1_pd(128.0);
    const __m128d wl = _mm_div_pd(scale, _mm_cvtps_pd(zf)), wh = _mm_div_pd(scale, _mm_cvtps_pd(high(zf)));
    auto rounded = [](__m128d lo, __m128d hi) { return engine::roundDoublePairs(lo, hi); };
    const __m128i rx = rounded(_mm_mul_pd(_mm_cvtps_pd(xf), wl), _mm_mul_pd(_mm_cvtps_pd(high(xf)), wh));
    const __m128i ry = rounded(_mm_mul_pd(_mm_cvtps_pd(yf), wl), _mm_mul_pd(_mm_cvtps_pd(high(yf)), wh));
    const __m128i q = rounded(wl, wh);
    // w itself is tested, not its conversion.
    auto wholeW = [](__m128d w) {
        return _mm_and_pd(_mm_cmpge_pd(w, _mm_set1_pd(-int32Limit)), _mm_cmplt_pd(w, _mm_set1_pd(int32Limit - 0.5)));
    };
    const __m128i front = _mm_castps_si128(_mm_cmpnlt_ps(zf, _mm_setzero_ps()));
    const __m128i valid = _mm_and_si128(front, _mm_castps_si128(lowWords(wholeW(wl), wholeW(wh))));
    const __m128i sx = _mm_add_epi32(rx, _mm_set1_epi32(160)), sy = _mm_add_epi32(ry, _mm_set1_epi32(120));
    __m128i size = _mm_add_epi32(_mm_srli_epi32(q, 2), _mm_set1_epi32(1));
    const __m128i top = _mm_set1_epi32(maxSize), over = _mm_cmpgt_epi32(size, top);
    size = _mm_or_si128(_mm_andnot_si128(over, size), _mm_and_si128(over, top));
    // Unsigned x < 320 - size, with 320 - size above 0: x not negative and below it.
    const __m128i none = _mm_set1_epi32(-1);
    const __m128i inX = _mm_and_si128(_mm_cmpgt_epi32(sx, none), _mm_cmplt_epi32(sx, _mm_sub_epi32(_mm_set1_epi32(320), size)));
    const __m128i inY = _mm_and_si128(_mm_cmpgt_epi32(sy, none), _mm_cmplt_epi32(sy, _mm_sub_epi32(_mm_set1_epi32(240), size)));
    const int drawn = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(valid, _mm_and_si128(inX, inY))));
    // The style over 25: for 0 to 32767 the upper half of a 16-bit multiply by 20972 (2^19 / 25
    // rounded up) shifted by 3 is exact; other values are divided one by one.
    const __m128i style = _mm_loadu_si128(reinterpret_cast<const __m128i*>(view.style + at));
    __m128i flareStyle = _mm_srli_epi32(_mm_mulhi_epu16(style, _mm_set1_epi32(20972)), 3);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(style, 15), _mm_setzero_si128())) != 0xFFFF)
        flareStyle = _mm_setr_epi32(view.style[at] / 25, view.style[at + 1] / 25, view.style[at + 2] / 25, view.style[at + 3] / 25);
    // The four records: x, y, size and style lanes turned into one vector per flare.
    const __m128i xy0 = _mm_unpacklo_epi32(sx, sy), xy1 = _mm_unpackhi_epi32(sx, sy);
    const __m128i ss0 = _mm_unpacklo_epi32(size, flareStyle), ss1 = _mm_unpackhi_epi32(size, flareStyle);
    auto* o = reinterpret_cast<__m128i*>(out);
    int count = 0;
    _mm_storeu_si128(o, _mm_unpacklo_epi64(xy0, ss0));
    count += drawn & 1;
    _mm_storeu_si128(o + count, _mm_unpackhi_epi64(xy0, ss0));
    count += drawn >> 1 & 1;
    _mm_storeu_si128(o + count, _mm_unpacklo_epi64(xy1, ss1));
    count += drawn >> 2 & 1;
    _mm_storeu_si128(o + count, _mm_unpackhi_epi64(xy1, ss1));
    return count + (drawn >> 3);
}
#endif

}  // namespace

void moveParticles(const int32_t* index, int count, const float* r, SwarmView& view) {
    int i = 0;
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    __m128d turn[9];
    for (int j = 0; j < 9; ++j) turn[j] = _mm_set1_pd(double(r[j]));
    for (; i + 4 <= count; i += 4) {
        Particle* const p[4] = {Swarm.particle + index[i], Swarm.particle + index[i + 1], Swarm.particle + index[i + 2],
                                Swarm.particle + index[i + 3]};
        moveFour(p, turn, view, i);
    }
#endif
    for (; i < count; ++i) moveOne(Swarm.particle[index[i]], r, view, i);
}

int queueFlares(const SwarmView& view, int count, int32_t maxSize, SwarmFlare* out) {
    int queued = 0, i = 0;
#if defined(__SSE2__) && !defined(INTRO_PLAIN_VECTORS)
    for (; i + 4 <= count; i += 4) queued += queueFour(view, i, maxSize, out + queued);
#endif
    for (; i < count; ++i) {
        SwarmFlare& f = out[queued];
        // Queued without a branch: the slot is written either way and kept when the flare is drawn.
        queued += project(view.x[i], view.y[i], view.z[i], maxSize, f.x, f.y, f.size);
        f.style = view.style[i] / 25;
    }
    return queued;
}

SpawnKind spawnKindOf(int n) {
    if (n < 2500) return SpawnKind::shell;
    if (n % 15 != 0) return SpawnKind::disc;
    return (n / 15) % 4 != 0 ? SpawnKind::ring : SpawnKind::burst;
}

void spawnParticle(Particle& p, int n) {
    switch (p.spawnKind) {
        case SpawnKind::disc: spawnDisc(p, n); break;
        case SpawnKind::ring: spawnRing(p, n); break;
        case SpawnKind::burst: spawnBurst(p, n); break;
        case SpawnKind::shell: spawnShell(p, n); break;
    }
}

bool buildSwarm() {
    auto* block = static_cast<Particle*>(platform::allocate(swarmCount * sizeof(Particle)));
    if (!block) return false;
    for (int i = 0; i < swarmCount; ++i) {
        int n = swarmCount - i;
        block[i].spawnKind = spawnKindOf(n);
        spawnParticle(block[i], n);
    }
    Swarm.particle = block;
    return true;
}

void drawSwarm() {
    int32_t t = frame::partTime;
    int32_t maxSize = (t >> 3) + 1 < 24 ? (t >> 3) + 1 : 24;
    float a = float(t * 0.0025);
    engine::Matrix3 m = engine::rotationFromAxisAngle(a + 2.0f, float(8.0 * std::sin(a)), float(2.0 * std::cos(a)), 1.0f);
    uint8_t* frame = video::WorkBuffer;
    // Passes with short chains that the processor overlaps from particle to particle: the waits and
    // respawns (in block order, as they draw from the shared generator), the motion into camera
    // space, the projections, then the flares (whose adds commute, so that any order gives the
    // bytes of block order).
    static int32_t moving[swarmCount];
    static SwarmView view;
    static SwarmFlare flares[swarmCount + 4];
    int moved = 0;
    for (int i = 0; i < swarmCount; ++i) {
        Particle& p = Swarm.particle[i];
        if (--p.delay >= 0) continue;
        if (--p.life == 0) {
            spawnParticle(p, swarmCount - i);
            continue;
        }
        moving[moved++] = i;
    }
    moveParticles(moving, moved, m.m, view);
    const int count = queueFlares(view, moved, maxSize, flares);
    // Drawn size by size (a counting sort), so that the jump to the row adder of a size and its
    // row loop go the same way from one flare to the next.
    static int32_t sizeStart[flareSizes + 1];
    static SwarmFlare sorted[swarmCount];
    for (int32_t& n : sizeStart) n = 0;
    for (int i = 0; i < count; ++i) ++sizeStart[flares[i].size + 1];
    for (int n = 0; n < flareSizes; ++n) sizeStart[n + 1] += sizeStart[n];
    for (int i = 0; i < count; ++i) sorted[sizeStart[flares[i].size]++] = flares[i];
    for (int i = 0; i < count; ++i) {
        const SwarmFlare& f = sorted[i];
        addBlockFlare(f.style, f.size, frame + f.y * video::frameStride + f.x * video::pixelBytes);
    }
}

void drawSwarmScene() {
    halveFrame(video::WorkBuffer);
    drawSwarm();
}

}  // namespace effects
