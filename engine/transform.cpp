#include "engine/transform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "engine/simd.h"
#include "engine/texture.h"
#include "engine/triangle.h"

namespace engine {

CameraTransformRecord CameraTransform;
FaceListRecord FaceList;

void loadCameraRotation(const Matrix3& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) CameraTransform.r[i][j] = int32_t(std::lrint(m.m[3 * i + j] * 1024.0));
}

void loadCameraTranslation(float x, float y, float z) {
    CameraTransform.t[0] = int32_t(std::lrint(x * 524288.0));
    CameraTransform.t[1] = int32_t(std::lrint(y * 524288.0));
    CameraTransform.t[2] = int32_t(std::lrint(z * 524288.0));
}

namespace {

// One vertex, the plain form of the four-lane one below.
inline void transformVertex(MeshVertex& v) {
    const auto& r = CameraTransform.r;
    const auto& t = CameraTransform.t;
    // 32-bit arithmetic that wraps like the machine's.
    auto row = [&](int i) {
        return int32_t(uint32_t(r[i][0]) * uint32_t(v.x) + uint32_t(r[i][1]) * uint32_t(v.y) +
                       uint32_t(r[i][2]) * uint32_t(v.z) + uint32_t(t[i]));
    };
    const int32_t xc = row(0), yc = row(1), zc = row(2);
    v.depth = zc;
    if (zc <= nearLimit) {
        v.clipFlags = ~uint32_t(0);
        return;
    }
    // 512 x / z, truncated, through a double division: a numerator below 2^53 converts exactly and
    // the quotient's rounding error stays below 1 / z, the least distance of a fraction from an
    // integer, so truncating it gives the integer quotient, at a fraction of the cost.
    const int32_t sx = int32_t(uint32_t(160 + int64_t(double(int64_t(512) * xc) / double(zc))));
    const int32_t sy = int32_t(uint32_t(120 + int64_t(double(int64_t(512) * yc) / double(zc))));
    v.screenX = sx;
    v.screenY = sy;
    v.clipFlags = uint32_t(sx < 0) | uint32_t(sx >= 320) << 1 | uint32_t(sy < 0) << 2 | uint32_t(sy >= 240) << 3;
}

#if defined(INTRO_VECTORS_SSE2)
// The four fields the transform writes lie together, so that one store per vertex writes them.
static_assert(sizeof(MeshVertex) == 32 && offsetof(MeshVertex, clipFlags) == 12 && offsetof(MeshVertex, depth) == 16 &&
              offsetof(MeshVertex, screenX) == 20 && offsetof(MeshVertex, screenY) == 24);

// The camera for four lanes: each entry in every lane, and the rotation's rows also as 16-bit pairs
// (x and y, z and nothing) when every entry fits 16 bits, as a rotation's do.
struct FourLaneCamera {
    __m128i r[3][3], t[3];
    __m128i xyRow[3], zRow[3];
    bool narrow = true;
};

// Four vertices with the operations of transformVertex lane by lane. The products wrap as in 32 bits
// either way: from 16 x 16-bit multiplies summed in pairs when the coordinates fit 16 bits (as the
// objects' do), else from the low halves of 32 x 32 -> 64-bit multiplies, even and odd lanes apart.
// The quotient's numerator is 512 times the converted coordinate, the same double; beyond the near
// limit |512 x / z| < |x| <= 2^31, so the quotient truncates to 32 bits as it does to 64.
inline void transformFour(MeshVertex* v, const FourLaneCamera& camera) {
    auto load = [](const int32_t& field) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&field)); };
    // x y z flags
    const __m128i lo0 = load(v[0].x), lo1 = load(v[1].x), lo2 = load(v[2].x), lo3 = load(v[3].x);
    const __m128i xy01 = _mm_unpacklo_epi32(lo0, lo1), xy23 = _mm_unpacklo_epi32(lo2, lo3);
    const __m128i z01 = _mm_unpackhi_epi32(lo0, lo1), z23 = _mm_unpackhi_epi32(lo2, lo3);
    const __m128i x = _mm_unpacklo_epi64(xy01, xy23), y = _mm_unpackhi_epi64(xy01, xy23), z = _mm_unpacklo_epi64(z01, z23);
    // A coordinate fits 16 bits when it has no bits above the low 16 once 2^15 is added.
    const __m128i half = _mm_set1_epi32(0x8000);
    const __m128i outside16 = _mm_srli_epi32(
        _mm_or_si128(_mm_or_si128(_mm_add_epi32(x, half), _mm_add_epi32(y, half)), _mm_add_epi32(z, half)), 16);
    __m128i xc, yc, zc;
    if (camera.narrow && _mm_movemask_epi8(_mm_cmpeq_epi32(outside16, _mm_setzero_si128())) == 0xFFFF) {
        const __m128i low16 = _mm_set1_epi32(0xFFFF);
        const __m128i xy = _mm_or_si128(_mm_and_si128(x, low16), _mm_slli_epi32(y, 16));
        const __m128i z0 = _mm_and_si128(z, low16);
        auto row = [&](int i) {
            return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(xy, camera.xyRow[i]), _mm_madd_epi16(z0, camera.zRow[i])),
                                 camera.t[i]);
        };
        xc = row(0), yc = row(1), zc = row(2);
    } else {
        const auto& r = camera.r;
        const auto& t = camera.t;
        const __m128i xOdd = _mm_srli_epi64(x, 32), yOdd = _mm_srli_epi64(y, 32), zOdd = _mm_srli_epi64(z, 32);
        auto row = [&](int i) {
            const __m128i e = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(x, r[i][0]), _mm_mul_epu32(y, r[i][1])),
                                            _mm_add_epi64(_mm_mul_epu32(z, r[i][2]), t[i]));
            const __m128i o = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(xOdd, r[i][0]), _mm_mul_epu32(yOdd, r[i][1])),
                                            _mm_add_epi64(_mm_mul_epu32(zOdd, r[i][2]), t[i]));
            return _mm_unpacklo_epi32(_mm_shuffle_epi32(e, 0x08), _mm_shuffle_epi32(o, 0x08));
        };
        xc = row(0), yc = row(1), zc = row(2);
    }
    const __m128i near = _mm_cmpgt_epi32(_mm_set1_epi32(nearLimit + 1), zc);
    // Vertices at the near limit divide by 1 instead, and keep their screen position.
    const __m128i divisor = _mm_or_si128(_mm_andnot_si128(near, zc), _mm_and_si128(near, _mm_set1_epi32(1)));
    const __m128d zLo = _mm_cvtepi32_pd(divisor), zHi = _mm_cvtepi32_pd(_mm_unpackhi_epi64(divisor, divisor));
    const __m128d scale = _mm_set1_pd(512.0);
    auto project = [&](__m128i p, int centre) {
        const __m128d lo = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(p), scale), zLo);
        const __m128d hi = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(p, p)), scale), zHi);
        return _mm_add_epi32(_mm_unpacklo_epi64(truncateDoubles(lo), truncateDoubles(hi)), _mm_set1_epi32(centre));
    };
    const __m128i sx = project(xc, 160), sy = project(yc, 120);
    const __m128i flags = _mm_or_si128(
        _mm_or_si128(_mm_srli_epi32(sx, 31), _mm_and_si128(_mm_cmpgt_epi32(sx, _mm_set1_epi32(319)), _mm_set1_epi32(2))),
        _mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(sy, 31), 2),
                     _mm_and_si128(_mm_cmpgt_epi32(sy, _mm_set1_epi32(239)), _mm_set1_epi32(8))));
    const __m128i clip = _mm_or_si128(flags, near);
    __m128i px = sx, py = sy;
    if (_mm_movemask_epi8(near)) {
        // Seldom: the old positions read back for the vertices that keep them (depth sx sy uv).
        const __m128i hi0 = load(v[0].depth), hi1 = load(v[1].depth), hi2 = load(v[2].depth), hi3 = load(v[3].depth);
        const __m128i s01 = _mm_unpacklo_epi32(hi0, hi1), s23 = _mm_unpacklo_epi32(hi2, hi3);
        const __m128i t01 = _mm_unpackhi_epi32(hi0, hi1), t23 = _mm_unpackhi_epi32(hi2, hi3);
        px = _mm_or_si128(_mm_andnot_si128(near, sx), _mm_and_si128(near, _mm_unpackhi_epi64(s01, s23)));
        py = _mm_or_si128(_mm_andnot_si128(near, sy), _mm_and_si128(near, _mm_unpacklo_epi64(t01, t23)));
    }
    const __m128i cd01 = _mm_unpacklo_epi32(clip, zc), cd23 = _mm_unpackhi_epi32(clip, zc);
    const __m128i p01 = _mm_unpacklo_epi32(px, py), p23 = _mm_unpackhi_epi32(px, py);
    auto store = [](MeshVertex& w, __m128i fields) { _mm_storeu_si128(reinterpret_cast<__m128i*>(&w.clipFlags), fields); };
    store(v[0], _mm_unpacklo_epi64(cd01, p01));
    store(v[1], _mm_unpackhi_epi64(cd01, p01));
    store(v[2], _mm_unpacklo_epi64(cd23, p23));
    store(v[3], _mm_unpackhi_epi64(cd23, p23));
}
#endif

}  // namespace

void transformMesh(Mesh* mesh) {
    uint32_t n = 0;
#if defined(INTRO_VECTORS_SSE2)
    FourLaneCamera camera;
    for (int i = 0; i < 3; ++i) {
        const auto& r = CameraTransform.r[i];
        for (int j = 0; j < 3; ++j) {
            camera.r[i][j] = _mm_set1_epi32(r[j]);
            camera.narrow = camera.narrow && r[j] == int16_t(r[j]);
        }
        camera.t[i] = _mm_set1_epi32(CameraTransform.t[i]);
        camera.xyRow[i] = _mm_set1_epi32(int32_t(uint32_t(uint16_t(r[0])) | uint32_t(r[1]) << 16));
        camera.zRow[i] = _mm_set1_epi32(int32_t(uint16_t(r[2])));
    }
    for (; n + 4 <= mesh->vertexCount; n += 4) transformFour(mesh->vertices + n, camera);
#endif
    for (; n < mesh->vertexCount; ++n) transformVertex(mesh->vertices[n]);
}

void beginFaceList(const Mesh* mesh) {
    FaceList.count = 0;
    collectFaces(mesh);
}

void collectFaces(const Mesh* mesh) {
    // The mesh's fields and the list's count held in locals: the list's stores could alias them for
    // all the compiler knows, which would read them again on every face (clang does).
    const MeshFace* const faces = mesh->faces;
    const uint32_t faceCount = mesh->faceCount;
    int count = FaceList.count;
    for (uint32_t n = 0; n < faceCount; ++n) {
        const MeshFace& face = faces[n];
        const MeshVertex& a = *face.a;
        const MeshVertex& b = *face.b;
        const MeshVertex& c = *face.c;
        const uint32_t fa = a.clipFlags & 0xFF, fb = b.clipFlags & 0xFF, fc = c.clipFlags & 0xFF;
        if (fa & fb & fc) continue;  // wholly beyond one edge of the picture
        const uint32_t any = fa | fb | fc;
        if (any & 0x80) continue;  // never cut at the near limit
        int32_t key = int32_t(uint32_t(a.depth) + uint32_t(b.depth) + uint32_t(c.depth));
        int32_t flags = any ? faceNeedsClip : 0;
        // Wide enough for vertices projected far off just beyond the near limit; 64 bits when the
        // differences are below 2^31, as they are near the picture and on it (no flags: every corner
        // was projected onto it).
        const int64_t bx = int64_t(b.screenX) - a.screenX, cy = int64_t(c.screenY) - a.screenY;
        const int64_t cx = int64_t(c.screenX) - a.screenX, by = int64_t(b.screenY) - a.screenY;
        auto small = [](int64_t d) { return d == int32_t(d) && d != INT32_MIN; };
        bool clockwise;  // on the picture, whose rows grow downward
        if (any == 0 || (small(bx) && small(cy) && small(cx) && small(by))) {
            const int64_t p = bx * cy, q = cx * by;
            if (p == q) continue;
            clockwise = p > q;
        } else {
            const __int128 p = __int128(bx) * cy, q = __int128(cx) * by;
            if (p == q) continue;
            clockwise = p > q;
        }
        if (!clockwise) {
            if (face.twoSided != 1) continue;
            flags |= faceBack;
        }
        const int64_t dB = int64_t(b.screenY) - a.screenY, dC = int64_t(c.screenY) - a.screenY;
        if (dB > 0) {
            if (dC <= 0) flags |= faceTopC;
        } else {
            flags |= dC < dB ? faceTopC : faceTopB;
        }
        if (count >= faceListCapacity) continue;
        key = int32_t((uint32_t(key) & ~uint32_t(0xFF)) | uint32_t(flags));
        FaceList.entries[count++] = {&face, key};
    }
    FaceList.count = count;
}

namespace {

// The depth sort works on the keys apart from the entries, so that compares take four at a time,
// beside each entry's place in the list; the entries are put in their new order at the end.
// Scratch only: nothing here outlives one call of sortFaces.
struct SortScratchRecord {
    // One key before the list and up to sixteen after it are read but never used.
    alignas(16) int32_t key[16 + faceListCapacity + 16];
    uint16_t place[faceListCapacity + 16];  // and places past the end, written back as they are
    const MeshFace* face[faceListCapacity];  // each entry's face, by its place before the sort
    // Bit x stands for key x - 1 of the range being split: at or above the pivot, at or below it.
    uint64_t atLeast[faceListCapacity / 64 + 2];
    uint64_t atMost[faceListCapacity / 64 + 2];
};
SortScratchRecord SortScratch;
int32_t* const sortKeys = SortScratch.key + 16;

// Bit n set where key n is below (above) the pivot, for sixteen keys.
inline void compareSixteen(const int32_t* k, int32_t pivot, uint32_t& below, uint32_t& above) {
#if defined(INTRO_VECTORS_SSE2)
    const __m128i p = _mm_set1_epi32(pivot);
    __m128i v[4];
    for (int q = 0; q < 4; ++q) v[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * q));
    // Compare masks are 0 or -1, which the signed narrowing keeps.
    const __m128i lt = _mm_packs_epi16(_mm_packs_epi32(_mm_cmplt_epi32(v[0], p), _mm_cmplt_epi32(v[1], p)),
                                       _mm_packs_epi32(_mm_cmplt_epi32(v[2], p), _mm_cmplt_epi32(v[3], p)));
    const __m128i gt = _mm_packs_epi16(_mm_packs_epi32(_mm_cmpgt_epi32(v[0], p), _mm_cmpgt_epi32(v[1], p)),
                                       _mm_packs_epi32(_mm_cmpgt_epi32(v[2], p), _mm_cmpgt_epi32(v[3], p)));
    below = uint32_t(_mm_movemask_epi8(lt));
    above = uint32_t(_mm_movemask_epi8(gt));
#elif defined(INTRO_VECTORS_WASM)
    const v128_t p = wasm_i32x4_splat(pivot);
    v128_t v[4];
    for (int q = 0; q < 4; ++q) v[q] = wasm_v128_load(k + 4 * q);
    const v128_t lt = wasm_i8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(wasm_i32x4_lt(v[0], p), wasm_i32x4_lt(v[1], p)),
                                              wasm_i16x8_narrow_i32x4(wasm_i32x4_lt(v[2], p), wasm_i32x4_lt(v[3], p)));
    const v128_t gt = wasm_i8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(wasm_i32x4_gt(v[0], p), wasm_i32x4_gt(v[1], p)),
                                              wasm_i16x8_narrow_i32x4(wasm_i32x4_gt(v[2], p), wasm_i32x4_gt(v[3], p)));
    below = uint32_t(wasm_i8x16_bitmask(lt));
    above = uint32_t(wasm_i8x16_bitmask(gt));
#else
    below = above = 0;
    for (int n = 0; n < 16; ++n) {
        below |= uint32_t(k[n] < pivot) << n;
        above |= uint32_t(k[n] > pivot) << n;
    }
#endif
}

inline void swapKeys(int x, int y) {
    std::swap(sortKeys[x], sortKeys[y]);
    std::swap(SortScratch.place[x], SortScratch.place[y]);
}

// Sorts the 4 * blocks or fewer keys from lo on by counting for each the keys below it, when no
// two are equal: the ascending order is then the only one, whatever sort makes it. False, with
// nothing moved, when two are equal.
template <int blocks>
bool sortDistinct(int lo, int n) {
    i32x4 held[blocks], key[blocks], rank[blocks], inRange[blocks];
    for (int q = 0; q < blocks; ++q) {
        // Places past the range count as the largest key, below which no key lies.
        inRange[q] = i32x4{0, 1, 2, 3} + 4 * q < n;
        held[q] = load16<i32x4>(sortKeys + lo + 4 * q);
        key[q] = (held[q] & inRange[q]) | (~inRange[q] & INT32_MAX);
        rank[q] = i32x4{};
    }
    // Unrolled: a loop's exits here are a branch per call that data decides.
#pragma GCC unroll 4
    for (int b = 0; b < blocks; ++b) {
        const i32x4 by[4] = {__builtin_shufflevector(key[b], key[b], 0, 0, 0, 0),
                             __builtin_shufflevector(key[b], key[b], 1, 1, 1, 1),
                             __builtin_shufflevector(key[b], key[b], 2, 2, 2, 2),
                             __builtin_shufflevector(key[b], key[b], 3, 3, 3, 3)};
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l)
#pragma GCC unroll 4
            for (int q = 0; q < blocks; ++q) rank[q] -= key[q] > by[l];
    }
    // The ranks of n distinct keys add up to n (n - 1) / 2; each pair of equal keys takes one off.
    i32x4 sum{};
    for (int q = 0; q < blocks; ++q) sum += rank[q] & inRange[q];
    if (sum[0] + sum[1] + sum[2] + sum[3] != n * (n - 1) / 2) return false;
    // Places past the range are written back as they are, so that every call writes all of them.
    int32_t keys[4 * blocks], ranks[4 * blocks];
    uint16_t places[4 * blocks];
    for (int q = 0; q < blocks; ++q) {
        store16(keys + 4 * q, held[q]);
        store16(ranks + 4 * q, (rank[q] & inRange[q]) | (~inRange[q] & (i32x4{0, 1, 2, 3} + 4 * q)));
    }
    std::memcpy(places, SortScratch.place + lo, sizeof places);
#pragma GCC unroll 16
    for (int x = 0; x < 4 * blocks; ++x) {
        sortKeys[lo + ranks[x]] = keys[x];
        SortScratch.place[lo + ranks[x]] = places[x];
    }
    return true;
}

// The quicksort on the scratch keys, lo..hi, making the exchanges of the scanning form
//     do { while (k[i] < pivot) ++i; while (k[j] > pivot) --j;
//          if (i <= j) { if (i < j) swap(k[i], k[j]); ++i; --j; } } while (i <= j);
// without a branch per key. Its left scan stops at keys at or above the pivot, its right scan at
// keys at or below it, each key as it was before the split: every key between the last exchanged
// pair is as it was. A scan that finds none before the other side's last exchanged place stops
// there, on the key put in by the exchange. So the k-th exchange takes the k-th key at or above the
// pivot from the left and the k-th key at or below it from the right, as long as the first lies left
// of the second; the masks of the keys as they were give both in turn.
void sortRange(int lo, int hi) {
    // Two keys: the first is the pivot; they are exchanged unless the second is larger.
    if (hi - lo == 1) {
        if (sortKeys[hi] <= sortKeys[lo]) swapKeys(lo, hi);
        return;
    }
    const int n = hi - lo + 1;
    // Up to sixteen keys with no two equal, counted in as few blocks of four as they fill.
    const bool distinct = n <= 4    ? sortDistinct<1>(lo, n)
                          : n <= 8  ? sortDistinct<2>(lo, n)
                          : n <= 12 ? sortDistinct<3>(lo, n)
                                    : n <= 16 && sortDistinct<4>(lo, n);
    if (distinct) return;
    const int32_t pivot = sortKeys[(lo + hi) / 2];
    // Bit x stands for key lo - 1 + x; bits 0 and n + 1 stand in for the scans' ends.
    const int32_t* k = sortKeys + lo - 1;
    int i, j;
    // Last exchanged places; bits 0 and n + 1 stand for the ends before any exchange.
    int left = 0, right = n + 1;
    // The scans stopped at x and y: one more exchange, or (true) they have met or crossed. Then
    // they stop at the other side's last exchange at the latest, and step past each other when
    // both stop on one key, equal to the pivot.
    auto stop = [&](int x, int y) {
        if (x >= y) {
            i = std::min(x, right);
            j = std::max(y, left);
            if (i == j) ++i, --j;
            return true;
        }
        swapKeys(lo - 1 + x, lo - 1 + y);
        left = x;
        right = y;
        return false;
    };
    if (n + 2 <= 64) {
        // One word, which holds the bits of both ends: every search finds a bit. The first scans
        // stop at the pivot at the latest, and later ones are capped, so the end bits only keep
        // the searches inside the word.
        uint64_t below = 0, above = 0;
        for (int q = 0; q < (n + 2 + 15) / 16; ++q) {
            uint32_t b, a;
            compareSixteen(k + 16 * q, pivot, b, a);
            below |= uint64_t(b) << (16 * q);
            above |= uint64_t(a) << (16 * q);
        }
        uint64_t fromLeft = (~below | uint64_t(1) << (n + 1)) & ~uint64_t(1);
        uint64_t fromRight = (~above & ((uint64_t(1) << (n + 1)) - 1)) | 1;
        for (;;) {
            const int y = 63 - __builtin_clzll(fromRight);
            if (stop(__builtin_ctzll(fromLeft), y)) break;
            fromLeft &= fromLeft - 1;
            fromRight ^= uint64_t(1) << y;
        }
    } else {
        uint64_t* const atLeast = SortScratch.atLeast;
        uint64_t* const atMost = SortScratch.atMost;
        // Sixteen keys at a time, as many as the range and its two ends take.
        const int groups = (n + 2 + 15) / 16;
        for (int w = 0; w * 4 < groups; ++w) {
            uint64_t below = 0, above = 0;
            for (int q = 0; q < 4 && 4 * w + q < groups; ++q) {
                uint32_t b, a;
                compareSixteen(k + 64 * w + 16 * q, pivot, b, a);
                below |= uint64_t(b) << (16 * q);
                above |= uint64_t(a) << (16 * q);
            }
            atLeast[w] = ~below;
            atMost[w] = ~above;
        }
        atLeast[(n + 1) >> 6] |= uint64_t(1) << ((n + 1) & 63);
        atMost[0] |= 1;
        // The words holding the bits beyond the last exchanged places not yet taken.
        int wl = 0, wr = right >> 6;
        uint64_t fromLeft = atLeast[0] & ~uint64_t(1);
        uint64_t fromRight = atMost[wr] & ((uint64_t(1) << (right & 63)) - 1);
        for (;;) {
            while (fromLeft == 0) fromLeft = atLeast[++wl];
            while (fromRight == 0) fromRight = atMost[--wr];
            const int y = wr * 64 + 63 - __builtin_clzll(fromRight);
            if (stop(wl * 64 + __builtin_ctzll(fromLeft), y)) break;
            fromLeft &= fromLeft - 1;
            fromRight ^= uint64_t(1) << (y & 63);
        }
    }
    i += lo - 1;
    j += lo - 1;
    if (lo < j) sortRange(lo, j);
    if (i < hi) sortRange(i, hi);
}

// The scanning form itself, for lists longer than the scratch.
void sortLongList(FaceEntry* e, int lo, int hi) {
    int i = lo, j = hi;
    const int32_t pivot = e[(lo + hi) / 2].key;
    do {
        while (e[i].key < pivot) ++i;
        while (e[j].key > pivot) --j;
        if (i <= j) {
            if (i < j) std::swap(e[i], e[j]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (lo < j) sortLongList(e, lo, j);
    if (i < hi) sortLongList(e, i, hi);
}

}  // namespace

void sortFaces(FaceEntry* e, int lo, int hi) {
    if (hi <= lo) return;
    const int n = hi - lo + 1;
    if (lo < 0 || n > faceListCapacity) {
        sortLongList(e, lo, hi);
        return;
    }
    // From 0 on: the middle of a range is the same place either way for ranges that start at 0 or above.
    for (int x = 0; x < n; ++x) {
        SortScratch.face[x] = e[lo + x].face;
        sortKeys[x] = e[lo + x].key;
        SortScratch.place[x] = uint16_t(x);
    }
    sortRange(0, n - 1);
    // The keys are in their new order already; the faces follow their places.
    for (int x = 0; x < n; ++x) e[lo + x] = {SortScratch.face[SortScratch.place[x]], sortKeys[x]};
}

void drawFaceList() {
    const int n = FaceList.count;
    if (n > 1) sortFaces(FaceList.entries, 0, n - 1);
    for (int k = n - 1; k >= 0; --k) {
        const FaceEntry& entry = FaceList.entries[k];
        const MeshFace& face = *entry.face;
        const MeshVertex *top, *right, *left;
        // The rasterizer always gets a clockwise triangle whose right end follows the top.
        switch (entry.key & (faceTopC | faceTopB | faceBack)) {
            case 0: top = face.a, right = face.b, left = face.c; break;
            case faceTopC: top = face.c, right = face.a, left = face.b; break;
            case faceTopB: top = face.b, right = face.c, left = face.a; break;
            case faceBack: top = face.a, right = face.c, left = face.b; break;
            case faceBack | faceTopC: top = face.c, right = face.b, left = face.a; break;
            default: top = face.b, right = face.a, left = face.c; break;  // back, b on top
        }
        const uint32_t* texture = TextureSet[face.texture];
        if (entry.key & faceNeedsClip)
            drawTriangleClipped(*top, *right, *left, texture);
        else
            drawTriangle(*top, *right, *left, texture);
    }
    FaceList.count = 0;
}

}  // namespace engine
