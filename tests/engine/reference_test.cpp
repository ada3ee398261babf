// The vector and word-wise forms of the engine's loops against their plain forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/texture.h"
#include "engine/transform.h"
#include "engine/triangle.h"
#include "frame/main.h"
#include "machine/memory.h"
#include "platform/platform.h"
#include "video/video.h"

using namespace engine;

namespace {

// --- Plain forms: the rasterizer pixel by pixel with 64-bit divisions, the noise map byte by byte. ---

EdgeTablesRecord plainEdges;

constexpr int pictureWidth = video::frameWidth;
constexpr int pictureHeight = video::frameHeight;
constexpr int pixelBytes = video::pixelBytes;

inline bool inside(const MeshVertex& v) {
    return uint32_t(v.screenX) < uint32_t(pictureWidth) && uint32_t(v.screenY) < uint32_t(pictureHeight);
}

// Columns of far-off clipped triangles may not fit 16.16; such triangles are not drawn.
inline bool fits(const MeshVertex& v) { return v.screenX >= -32768 && v.screenX <= 32767; }

// One edge from the upper vertex p down to q, stored for the rows that lie in the picture; rows
// above it are stepped over. False when the x step does not fit 32 bits.
template <bool leftSide>
bool setUpEdge(const MeshVertex& p, const MeshVertex& q) {
    auto& e = plainEdges;
    const int64_t h = int64_t(q.screenY) - p.screenY;
    if (h <= 0) return true;  // no height: the side keeps its steps
    const int64_t xStep = (int64_t(q.screenX) - p.screenX) * 65536 / h;
    if (xStep < INT32_MIN || xStep > INT32_MAX) return false;
    // The shorter way across the wrap of the texture.
    const uint16_t uStep = uint16_t(int16_t(uint16_t(q.u - p.u)) / h);
    const uint16_t vStep = uint16_t(int16_t(uint16_t(q.v - p.v)) / h);
    // Rows above the picture are stepped over, rows below it not stored.
    const int32_t first = std::max(p.screenY, 0);
    const int32_t end = std::min(q.screenY, pictureHeight);
    const int64_t skipped = first - int64_t(p.screenY);
    uint32_t x = uint32_t(int64_t(p.screenX) * 65536 + skipped * xStep);
    if constexpr (leftSide) {
        e.xStepLeft = int32_t(xStep);
        e.uStepLeft = uStep;
        e.vStepLeft = vStep;
        uint16_t u = uint16_t(p.u + skipped * uStep);
        uint16_t v = uint16_t(p.v + skipped * vStep);
        for (int32_t y = first; y < end; ++y) {
            e.leftX[y] = int32_t(x);
            e.leftU[y] = u;
            e.leftV[y] = v;
            x += uint32_t(xStep);
            u = uint16_t(u + uStep);
            v = uint16_t(v + vStep);
        }
    } else {
        e.xStepRight = int32_t(xStep);
        e.uStepRight = uStep;
        e.vStepRight = vStep;
        for (int32_t y = first; y < end; ++y) {
            e.rightX[y] = int32_t(x);
            x += uint32_t(xStep);
        }
    }
    return true;
}

// Edges and the horizontal gradient; false when the triangle cannot be set up.
bool setUpTriangle(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd) {
    if (!setUpEdge<false>(top, rightEnd) || !setUpEdge<true>(top, leftEnd)) return false;
    if (leftEnd.screenY > rightEnd.screenY) {
        if (!setUpEdge<false>(rightEnd, leftEnd)) return false;
    } else if (rightEnd.screenY > leftEnd.screenY) {
        if (!setUpEdge<true>(leftEnd, rightEnd)) return false;
    }
    auto& e = plainEdges;
    const int64_t width = int64_t(e.xStepRight) - e.xStepLeft;
    if (width == 0) {
        e.uGradient = e.vGradient = 0;  // parallel sides: the texture is held across the row
    } else {
        e.uGradient = uint16_t(int64_t(int16_t(uint16_t(e.uStepRight - e.uStepLeft))) * 65536 / width);
        e.vGradient = uint16_t(int64_t(int16_t(uint16_t(e.vStepRight - e.vStepLeft))) * 65536 / width);
    }
    return true;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void store32(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

inline uint32_t texelAt(const uint32_t* texture, uint16_t u, uint16_t v) {
    return texture[(v & 0xFF00u) | (u >> 8)];
}

// Halves the three colour bytes and adds the texel (at most 127 + 126, no carries).
inline uint32_t blend(uint32_t d, uint32_t texel) { return ((d & 0x00FEFEFEu) >> 1) + texel; }

// One span of the blend. With 4-byte pixels the fourth byte is kept, and with clearNext it loses
// its lowest bit. With 3-byte pixels only the colour bytes are read and written, so no access
// overlaps the one before (a word at a 3-byte step would stall on every pixel); the next pixel's
// blue loses its lowest bit when clearNext asks, which inside the span the next blend's halving
// makes no difference to, so only the byte after the span is touched.
template <bool clearNext>
void span(uint8_t* p, int count, uint16_t u, uint16_t v, const uint32_t* texture) {
    const uint16_t du = plainEdges.uGradient, dv = plainEdges.vGradient;
    if constexpr (pixelBytes == 4) {
        constexpr uint32_t keep = clearNext ? 0xFE000000u : 0xFF000000u;
        for (; count > 0; --count, p += 4) {
            const uint32_t d = load32(p);
            store32(p, blend(d, texelAt(texture, u, v)) | (d & keep));
            u = uint16_t(u + du);
            v = uint16_t(v + dv);
        }
    } else {
        for (; count > 0; --count, p += 3) {
            uint16_t low;
            std::memcpy(&low, p, 2);
            const uint32_t w = blend(uint32_t(low) | uint32_t(p[2]) << 16, texelAt(texture, u, v));
            low = uint16_t(w);
            std::memcpy(p, &low, 2);
            p[2] = uint8_t(w >> 16);
            u = uint16_t(u + du);
            v = uint16_t(v + dv);
        }
        if constexpr (clearNext) p[0] &= 0xFE;
    }
}

void plainDrawTriangleClipped(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
                              const uint32_t* texture);

void plainDrawTriangle(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
                  const uint32_t* texture) {
    if (!inside(top) || !inside(rightEnd) || !inside(leftEnd)) {
        plainDrawTriangleClipped(top, rightEnd, leftEnd, texture);  // never write outside the frame
        return;
    }
    setUpTriangle(top, rightEnd, leftEnd);
    const auto& e = plainEdges;
    const int32_t last = std::max(rightEnd.screenY, leftEnd.screenY) - 1;
    for (int32_t y = top.screenY; y <= last; ++y) {
        const int32_t xl = e.leftX[y] >> 16, xr = e.rightX[y] >> 16;
        if (xl >= xr) continue;
        span<true>(RowTable[y] + xl * pixelBytes, xr - xl, e.leftU[y], e.leftV[y], texture);
    }
}

void plainDrawTriangleClipped(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
                         const uint32_t* texture) {
    if (!fits(top) || !fits(rightEnd) || !fits(leftEnd)) return;
    if (!setUpTriangle(top, rightEnd, leftEnd)) return;
    const auto& e = plainEdges;
    const int32_t first = std::max(top.screenY, 0);
    const int32_t last = std::min(std::max(rightEnd.screenY, leftEnd.screenY), pictureHeight) - 1;
    for (int32_t y = first; y <= last; ++y) {
        int32_t xl = e.leftX[y] >> 16, xr = e.rightX[y] >> 16;
        if (xr > pictureWidth) xr = pictureWidth;
        if (xl >= pictureWidth) continue;
        uint16_t u = e.leftU[y], v = e.leftV[y];
        if (xl < 0) {
            u = uint16_t(u + uint32_t(-xl) * e.uGradient);
            v = uint16_t(v + uint32_t(-xl) * e.vGradient);
            xl = 0;
        }
        if (xr <= 0 || xl >= xr) continue;
        span<false>(RowTable[y] + xl * pixelBytes, xr - xl, u, v, texture);
    }
}

void plainBuildNoiseMap() {
    seedNoiseMap();
    uint8_t contrast[256];
    for (int v = 0; v < 256; ++v) {
        const long c = std::lrint((v - 122) * 1.08 + 122);
        contrast[v] = uint8_t(c < 0 ? 0 : c > 255 ? 255 : c);
    }
    for (int pass = 0; pass < 32; ++pass) {
        // In place: left and upper neighbours are already this pass's values.
        for (int y = 0; y < 256; ++y) {
            uint8_t* row = NoiseMap + (y << 8);
            const uint8_t* up = NoiseMap + (((y - 1) & 255) << 8);
            const uint8_t* down = NoiseMap + (((y + 1) & 255) << 8);
            for (int x = 0; x < 256; ++x)
                row[x] = uint8_t((row[(x + 1) & 255] + row[(x - 1) & 255] + down[x] + up[x]) >> 2);
        }
        for (int i = 0; i < textureTexels; ++i) NoiseMap[i] = contrast[NoiseMap[i]];
    }
}


FaceListRecord plainFaces;

void plainTransformMesh(Mesh* mesh) {
    const auto& r = CameraTransform.r;
    const auto& t = CameraTransform.t;
    // 32-bit arithmetic that wraps like the machine's.
    auto row = [&](int i, const MeshVertex& v) {
        return int32_t(uint32_t(r[i][0]) * uint32_t(v.x) + uint32_t(r[i][1]) * uint32_t(v.y) +
                       uint32_t(r[i][2]) * uint32_t(v.z) + uint32_t(t[i]));
    };
    for (uint32_t n = 0; n < mesh->vertexCount; ++n) {
        MeshVertex& v = mesh->vertices[n];
        const int32_t xc = row(0, v), yc = row(1, v), zc = row(2, v);
        v.depth = zc;
        if (zc <= nearLimit) {
            v.clipFlags = ~uint32_t(0);
            continue;
        }
        const int32_t sx = int32_t(uint32_t(160 + int64_t(512) * xc / zc));
        const int32_t sy = int32_t(uint32_t(120 + int64_t(512) * yc / zc));
        v.screenX = sx;
        v.screenY = sy;
        v.clipFlags = uint32_t(sx < 0) | uint32_t(sx >= 320) << 1 | uint32_t(sy < 0) << 2 | uint32_t(sy >= 240) << 3;
    }
}

void plainCollectFaces(const Mesh* mesh) {
    for (uint32_t n = 0; n < mesh->faceCount; ++n) {
        const MeshFace& face = mesh->faces[n];
        const MeshVertex& a = *face.a;
        const MeshVertex& b = *face.b;
        const MeshVertex& c = *face.c;
        const uint32_t fa = a.clipFlags & 0xFF, fb = b.clipFlags & 0xFF, fc = c.clipFlags & 0xFF;
        if (fa & fb & fc) continue;  // wholly beyond one edge of the picture
        const uint32_t any = fa | fb | fc;
        if (any & 0x80) continue;  // never cut at the near limit
        int32_t key = int32_t(uint32_t(a.depth) + uint32_t(b.depth) + uint32_t(c.depth));
        int32_t flags = any ? faceNeedsClip : 0;
        // Wide enough for vertices projected far off just beyond the near limit.
        const __int128 p = __int128(int64_t(b.screenX) - a.screenX) * (int64_t(c.screenY) - a.screenY);
        const __int128 q = __int128(int64_t(c.screenX) - a.screenX) * (int64_t(b.screenY) - a.screenY);
        if (p == q) continue;
        if (p < q) {
            if (face.twoSided != 1) continue;
            flags |= faceBack;
        }
        const int64_t dB = int64_t(b.screenY) - a.screenY, dC = int64_t(c.screenY) - a.screenY;
        if (dB > 0) {
            if (dC <= 0) flags |= faceTopC;
        } else {
            flags |= dC < dB ? faceTopC : faceTopB;
        }
        if (plainFaces.count >= faceListCapacity) continue;
        key = int32_t((uint32_t(key) & ~uint32_t(0xFF)) | uint32_t(flags));
        plainFaces.entries[plainFaces.count++] = {&face, key};
    }
}

}  // namespace

TEST(Reference, NoiseMap) {
    machine::memory::configure(0xA0000, uint64_t(64) << 20);
    NoiseMap = static_cast<uint8_t*>(platform::allocate(textureTexels));
    ASSERT_NE(NoiseMap, nullptr);
    plainBuildNoiseMap();
    std::vector<uint8_t> plain(NoiseMap, NoiseMap + textureTexels);
    buildNoiseMap();
    EXPECT_EQ(std::memcmp(plain.data(), NoiseMap, textureTexels), 0);
}

namespace {

// A random picture, with guards around it, drawn by the plain and the real rasterizer side by
// side, over a random texture.
struct RasterPair {
    static constexpr int guard = 4096;
    std::vector<uint8_t> bytes, plainBytes;
    std::vector<uint32_t> texture;

    explicit RasterPair(std::mt19937& rng) : bytes(video::frameBytes + 2 * guard), texture(65536) {
        for (auto& b : bytes) b = uint8_t(rng());
        plainBytes = bytes;
        for (auto& t : texture) t = rng() & 0x007E7E7Eu;
    }

    // One triangle by both: the pictures and the edge tables must be the same.
    ::testing::AssertionResult draw(bool clipped, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
        buildRowTable(plainBytes.data() + guard);
        (clipped ? plainDrawTriangleClipped : plainDrawTriangle)(a, b, c, texture.data());
        buildRowTable(bytes.data() + guard);
        (clipped ? drawTriangleClipped : drawTriangle)(a, b, c, texture.data());
        if (bytes != plainBytes) return ::testing::AssertionFailure() << "the pictures differ";
        if (std::memcmp(&EdgeTables, &plainEdges, sizeof EdgeTables) != 0)
            return ::testing::AssertionFailure() << "the edge tables differ";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

// Random triangles over a table of sizes and places (inside, across every edge, far off), on a
// random picture and texture: both rasterizers write what the plain ones write, byte for byte,
// and leave the same edge tables.
TEST(Reference, Triangles) {
    std::mt19937 rng(5);
    RasterPair pair(rng);
    struct Place {
        int32_t centreX, centreY, spread, size;
    };
    const Place places[] = {
        {160, 120, 100, 3}, {160, 120, 100, 12}, {160, 120, 60, 40}, {160, 120, 10, 200},  // inside
        {0, 120, 20, 30},   {319, 120, 20, 30},  {160, 0, 20, 30},   {160, 239, 20, 30},   // edges
        {160, 120, 0, 400}, {-500, 120, 50, 300}, {160, 120, 0, 40000}, {160, 120, 0, 70000},
    };
    int drawn = 0;
    for (const Place& place : places) {
        std::uniform_int_distribution<int32_t> centre(-place.spread, place.spread), corner(-place.size, place.size);
        std::uniform_int_distribution<int> coord(0, 65535);
        for (int n = 0; n < 300; ++n) {
            MeshVertex v[3];
            const int32_t cx = place.centreX + centre(rng), cy = place.centreY + centre(rng);
            for (auto& m : v) {
                m.screenX = cx + corner(rng);
                m.screenY = cy + corner(rng);
                m.u = uint16_t(coord(rng));
                m.v = uint16_t(coord(rng));
            }
            // Top first, then clockwise on the picture (rows grow downward).
            std::sort(v, v + 3, [](const MeshVertex& a, const MeshVertex& b) { return a.screenY < b.screenY; });
            const int64_t cross = (int64_t(v[1].screenX) - v[0].screenX) * (int64_t(v[2].screenY) - v[0].screenY) -
                                  (int64_t(v[2].screenX) - v[0].screenX) * (int64_t(v[1].screenY) - v[0].screenY);
            if (cross == 0 || v[0].screenY == std::max(v[1].screenY, v[2].screenY)) continue;
            if (cross < 0) std::swap(v[1], v[2]);
            const bool inside = std::all_of(v, v + 3, [](const MeshVertex& m) {
                return uint32_t(m.screenX) < 320u && uint32_t(m.screenY) < 240u;
            });
            for (bool clipped : {false, true}) {
                if (!clipped && !inside) continue;
                ++drawn;
                ASSERT_TRUE(pair.draw(clipped, v[0], v[1], v[2])) << place.size << " " << n << (clipped ? " clipped" : "");
            }
        }
    }
    EXPECT_GT(drawn, 2000);
}

// Random meshes seen from random cameras, from nearly flat on the picture to far off beyond the near
// limit: every vertex's projection and the face list, key and flags, as the 64-bit and 128-bit
// forms make them.
TEST(Reference, TransformAndFaces) {
    std::mt19937 rng(23);
    std::vector<MeshVertex> vertices(400);
    std::vector<MeshFace> faceRecords(600);
    Mesh meshRecord{vertices.data(), 400, faceRecords.data(), 600};
    Mesh* mesh = &meshRecord;
    std::vector<MeshVertex> plain(400);
    for (int round = 0; round < 250; ++round) {
        // Every fifth mesh lies on the picture and around it, as the objects' do.
        const bool onPicture = round % 5 == 4;
        const int32_t spread = onPicture ? 700 : round % 4 == 0 ? 1 << 30 : round % 4 == 1 ? 1 << 20 : 1 << 12;
        std::uniform_int_distribution<int32_t> coord(-spread, spread), rot(-1024, 1024);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) CameraTransform.r[i][j] = rot(rng);
            CameraTransform.t[i] = onPicture ? int32_t(rng() % (1 << 18)) - (1 << 17) : int32_t(rng());
        }
        CameraTransform.t[2] = onPicture        ? int32_t(rng() % (1 << 22)) + (1 << 22)
                               : round % 3 == 0 ? int32_t(rng() % 4096)
                                                : int32_t(rng() % (1 << 24));
        // Meshes of every length up to a few vertices short of the records, from the first vertex.
        mesh->vertexCount = round % 8 == 0 ? uint32_t(rng() % 8) : 400 - uint32_t(rng() % 4);
        for (uint32_t n = 0; n < mesh->vertexCount; ++n) {
            mesh->vertices[n].x = coord(rng), mesh->vertices[n].y = coord(rng), mesh->vertices[n].z = coord(rng);
            // Now and then one coordinate just past 16 bits among small ones.
            if (rng() % 16 == 0) (&mesh->vertices[n].x)[rng() % 3] = rng() % 2 ? 32768 : -32769;
        }
        // Now and then a camera whose entries go past 16 bits.
        if (round % 6 == 1) CameraTransform.r[rng() % 3][rng() % 3] = int32_t(rng());
        // Every eleventh mesh just beyond the near limit, projected as far as 32 bits go: winding
        // products beyond 64 bits.
        if (round % 11 == 5) {
            CameraTransform = {};
            for (int i = 0; i < 3; ++i) CameraTransform.r[i][i] = 1;
            CameraTransform.t[2] = nearLimit + 1;
            for (uint32_t n = 0; n < mesh->vertexCount; ++n)
                mesh->vertices[n] = {.x = int32_t(rng()), .y = int32_t(rng()), .z = int32_t(rng() % 16)};
        }
        // Some vertices at the camera's own depth, which lies around the near limit now and then.
        if (round % 7 == 3) CameraTransform.t[2] = nearLimit - 2 + round % 5;
        for (uint32_t n = 0; n < mesh->vertexCount; n += 13) mesh->vertices[n].x = mesh->vertices[n].y = mesh->vertices[n].z = 0;
        // Faces of the transformed vertices only: the others' flags say nothing of their positions.
        const uint32_t used = std::max(mesh->vertexCount, 1u);
        mesh->faceCount = mesh->vertexCount ? 600 : 0;
        for (uint32_t n = 0; n < mesh->faceCount; ++n) {
            MeshFace& f = mesh->faces[n];
            f.a = &mesh->vertices[rng() % used], f.b = &mesh->vertices[rng() % used], f.c = &mesh->vertices[rng() % used];
            f.twoSided = rng() % 2;
        }
        // Screen positions from before, which vertices at the near limit keep, and texture
        // coordinates, which the transform leaves alone.
        for (MeshVertex& v : vertices) {
            v.screenX = int32_t(rng()), v.screenY = int32_t(rng()), v.u = uint16_t(rng()), v.v = uint16_t(rng());
        }
        std::copy(mesh->vertices, mesh->vertices + 400, plain.begin());
        plainTransformMesh(mesh);
        std::vector<MeshVertex> want(mesh->vertices, mesh->vertices + 400);
        std::copy(plain.begin(), plain.end(), mesh->vertices);
        transformMesh(mesh);
        for (int n = 0; n < 400; ++n) {
            const MeshVertex &g = mesh->vertices[n], &w = want[size_t(n)];
            ASSERT_TRUE(g.clipFlags == w.clipFlags && g.depth == w.depth && g.screenX == w.screenX &&
                        g.screenY == w.screenY && g.u == w.u && g.v == w.v && g.x == w.x && g.y == w.y && g.z == w.z)
                << round << ": " << n;
        }
        mesh->vertexCount = 400;
        // The whole record, entries past the list's end included, which stay as they were: lists
        // that start empty, part full and a few entries short of full.
        for (int k = 0; k < faceListCapacity; ++k)
            plainFaces.entries[k] = {&faceRecords[rng() % faceRecords.size()], int32_t(rng())};
        plainFaces.count = round % 3 == 0 ? 0 : round % 3 == 1 ? int(rng() % 1000) : faceListCapacity - int(rng() % 40);
        FaceList = plainFaces;
        plainCollectFaces(mesh);
        collectFaces(mesh);
        ASSERT_EQ(FaceList.count, plainFaces.count) << round;
        for (int k = 0; k < faceListCapacity; ++k) {
            ASSERT_EQ(FaceList.entries[k].face, plainFaces.entries[k].face) << round << ": " << k;
            ASSERT_EQ(FaceList.entries[k].key, plainFaces.entries[k].key) << round << ": " << k;
        }
    }
    FaceList.count = 0;
}

// The rasterizers step their edges row by row while they draw; vertex orders whose top is not on
// the smallest row, and flat tops and bottoms, still leave the picture and the edge tables as the
// edges set up one after the other do. Clipped, the vertices also lie beyond every edge, so the
// lower edge may begin above the picture.
TEST(Reference, TrianglesInAnyVertexOrder) {
    std::mt19937 rng(9);
    RasterPair pair(rng);
    std::uniform_int_distribution<int> coord(0, 65535);
    for (bool clipped : {false, true}) {
        const int32_t margin = clipped ? 60 : 0;
        std::uniform_int_distribution<int32_t> x(-margin, 319 + margin), y(-margin, 239 + margin), near(-6, 6);
        for (int n = 0; n < 3000; ++n) {
            MeshVertex v[3];
            const int32_t cx = x(rng), cy = y(rng);
            for (auto& m : v) {
                m.screenX = std::clamp(n % 2 ? cx + near(rng) : x(rng), -margin, 319 + margin);
                // Every third triangle has two vertices on one row.
                m.screenY = std::clamp(n % 2 ? cy + near(rng) : y(rng), -margin, 239 + margin);
                m.u = uint16_t(coord(rng));
                m.v = uint16_t(coord(rng));
            }
            if (n % 3 == 0) v[2].screenY = v[n % 2].screenY;
            const int order = n % 3;  // the top given first, second or third
            const MeshVertex& a = v[order], &b = v[(order + 1) % 3], &c = v[(order + 2) % 3];
            ASSERT_TRUE(pair.draw(clipped, a, b, c)) << n << (clipped ? " clipped" : "");
        }
    }
}

namespace {

// Every picture row a block of its own (the address-checked build sees any access past a row's
// end), filled with random bytes, twice, and a random texture. The row table is given back as it
// was, even when an assertion ends the test early.
struct SeparateRows {
    std::vector<std::vector<uint8_t>> rows, plainRows;
    std::vector<uint32_t> texture;
    explicit SeparateRows(std::mt19937& rng) : rows(rowCount), texture(65536) {
        std::copy(RowTable, RowTable + rowCount, saved.begin());
        for (auto& row : rows) {
            row.resize(video::frameStride);
            for (auto& b : row) b = uint8_t(rng());
        }
        plainRows = rows;
        for (auto& t : texture) t = rng() & 0x007E7E7Eu;
    }
    ~SeparateRows() { std::copy(saved.begin(), saved.end(), RowTable); }
    static void use(std::vector<std::vector<uint8_t>>& r) {
        for (int y = 0; y < rowCount; ++y) RowTable[y] = r[y].data();
    }

  private:
    std::array<uint8_t*, rowCount> saved;
};

// The vertices as the rasterizers take them: top first, then clockwise. False for no area.
bool asTopRightLeft(MeshVertex (&v)[3]) {
    std::sort(v, v + 3, [](const MeshVertex& a, const MeshVertex& b) { return a.screenY < b.screenY; });
    const int64_t cross = (int64_t(v[1].screenX) - v[0].screenX) * (int64_t(v[2].screenY) - v[0].screenY) -
                          (int64_t(v[2].screenX) - v[0].screenX) * (int64_t(v[1].screenY) - v[0].screenY);
    if (cross < 0) std::swap(v[1], v[2]);
    return cross != 0;
}

}  // namespace

// Short spans are drawn as whole groups of pixels where the row has room. With every row a block
// of its own (the address-checked build sees any access past a row's end), small triangles at the
// right edge still match the plain rasterizer and stay inside their rows.
TEST(Reference, TrianglesAtTheRightEdgeStayInTheirRows) {
    std::mt19937 rng(11);
    SeparateRows separate(rng);
    auto &rows = separate.rows, &plainRows = separate.plainRows;
    const auto& texture = separate.texture;
    auto useRows = SeparateRows::use;
    std::uniform_int_distribution<int32_t> x(306, 319), y(0, 239);
    for (int n = 0; n < 2000; ++n) {
        MeshVertex v[3];
        const int32_t top = y(rng);
        for (auto& m : v)
            m.screenX = x(rng), m.screenY = std::min(top + int32_t(rng() % 12), 239), m.u = uint16_t(rng()),
            m.v = uint16_t(rng());
        if (!asTopRightLeft(v)) continue;
        useRows(plainRows);
        plainDrawTriangle(v[0], v[1], v[2], texture.data());
        useRows(rows);
        drawTriangle(v[0], v[1], v[2], texture.data());
        ASSERT_EQ(rows, plainRows) << n;
    }
}

namespace {

int32_t plainSine(int32_t k) { return SineTable[k & sineMask]; }
int32_t plainCosine(int32_t k) { return SineTable[(k & sineMask) + cosineOffset]; }

// The shapes' generators vertex by vertex, every shared term worked out again for each.
void plainUpdateTorus(MeshVertex* vertex, int32_t T) {
    const int32_t radius = ShapeParams.radius, tube = ShapeParams.tubeRadius;
    const int32_t g = plainSine(4 * T) + 32768;
    for (int32_t i = 0; i < ShapeParams.columns; ++i) {
        const int32_t ai = int32_t((uint32_t(i) * ShapeParams.columnStep) >> 16);
        const int32_t m = ((ai * g) >> 13) + 16 * T;
        const int32_t w = (plainSine(m) >> 1) + 12288;
        const int32_t P = (plainSine(ai) * radius) >> 6;
        const int32_t Q = (((plainSine(ai) * tube) >> 6) * w) >> 14;
        const int32_t P1 = (plainCosine(ai) * radius) >> 6;
        const int32_t Q1 = (((plainCosine(ai) * tube) >> 6) * w) >> 14;
        for (int32_t j = 0; j < ShapeParams.rows; ++j, ++vertex) {
            const int32_t bj = int32_t((uint32_t(j) * ShapeParams.rowStep) >> 16) & sineMask;
            const int32_t cb = plainCosine(bj) >> 2;
            vertex->z = (((plainSine(bj) * tube) >> 14) * w) >> 13;
            vertex->x = (((cb * Q) >> 12) + P) >> 7;
            vertex->y = (((cb * Q1) >> 12) + P1) >> 7;
        }
    }
}

void plainUpdateBlob(MeshVertex* vertex, int32_t T) {
    const int32_t radius = ShapeParams.radius, columns = ShapeParams.columns, rows = ShapeParams.rows;
    const int32_t swell = plainSine(8 * T) + 16384;
    const int32_t sway = plainSine(32 * T);
    for (int32_t k = 0; k < rows; ++k) {
        const uint32_t b = uint32_t(k) * ShapeParams.rowStep;
        const int32_t bk = int32_t(b >> 16);
        const int32_t r1 = (((plainSine(int32_t(b >> 14) + 32 * T) >> 6) * swell) >> 15) + radius;
        const int32_t z = (plainCosine(bk) * r1) >> 15;
        const int32_t q = bk + 4 * T;
        const int32_t r3 = (((plainSine(q) >> 8) * sway) >> 14) + (plainSine(8 * q) >> 10) + radius;
        const int32_t lastColumn = (k == 0 || k == rows - 1) ? 1 : columns;
        for (int32_t col = 0; col < lastColumn; ++col, ++vertex) {
            const int32_t ac = int32_t((uint32_t(col) * ShapeParams.columnStep) >> 16);
            const int32_t p = ac + 8 * T;
            const int32_t r2 = (plainSine(4 * p) >> 8) + (plainSine(8 * p) >> 10) + radius;
            vertex->x = (plainCosine(ac) * ((r2 * plainSine(bk)) >> 14)) >> 16;
            vertex->y = (plainSine(ac) * ((r3 * plainSine(bk)) >> 14)) >> 16;
            vertex->z = z;
        }
    }
}

}  // namespace

// The torus and the blob over the show's part times and beyond, with their own shapes and with grids
// of other sizes (past the block of rows or columns that share their terms), against the plain forms;
// the vertices' other fields and the vertices past the shape stay as they were.
TEST(Reference, ShapeUpdates) {
    buildSineTable();
    std::mt19937 rng(29);
    const ShapeParamsRecord saved = ShapeParams;
    for (int round = 0; round < 400; ++round) {
        const bool torus = round % 2 == 0;
        if (torus)
            setTorusParams();
        else
            setBlobParams();
        if (round % 4 >= 2) {
            // Another grid: 1 to 70 columns and 3 to 70 rows, radii and steps at random.
            ShapeParams.columns = 1 + int32_t(rng() % 70);
            ShapeParams.rows = 3 + int32_t(rng() % 68);
            ShapeParams.radius = int32_t(rng() % 400);
            ShapeParams.tubeRadius = int32_t(rng() % 100);
            ShapeParams.columnStep = AngleIndex(rng() % (angleTurn / 8));
            ShapeParams.rowStep = AngleIndex(rng() % (angleTurn / 8));
        }
        const int32_t T = round % 8 == 1 ? -int32_t(rng() % 100000) : int32_t(rng() % (round % 3 == 0 ? 7000 : 1 << 20));
        const size_t count = torus ? size_t(ShapeParams.columns * ShapeParams.rows)
                                   : size_t(ShapeParams.columns * (ShapeParams.rows - 2) + 2);
        std::vector<MeshVertex> want(count + 8), got;
        for (MeshVertex& v : want)
            v = {int32_t(rng()), int32_t(rng()), int32_t(rng()), uint32_t(rng()), int32_t(rng()),
                 int32_t(rng()), int32_t(rng()), uint16_t(rng()), uint16_t(rng())};
        got = want;
        Mesh mesh{got.data(), uint32_t(count), nullptr, 0};
        frame::partTime = T;
        if (torus) {
            plainUpdateTorus(want.data(), T);
            updateTorus(&mesh);
        } else {
            plainUpdateBlob(want.data(), T);
            updateBlob(&mesh);
        }
        for (size_t n = 0; n < want.size(); ++n) {
            const MeshVertex &g = got[n], &w = want[n];
            ASSERT_TRUE(g.x == w.x && g.y == w.y && g.z == w.z && g.clipFlags == w.clipFlags && g.depth == w.depth &&
                        g.screenX == w.screenX && g.screenY == w.screenY && g.u == w.u && g.v == w.v)
                << round << (torus ? " torus " : " blob ") << ShapeParams.columns << "x" << ShapeParams.rows << ": " << n;
        }
    }
    ShapeParams = saved;
}

// Clipped triangles across the right edge and on both sides of it, with every row a block of its
// own: spans of every length that end on the last column or are cut there match the plain
// rasterizer, edge tables included, and stay inside their rows.
TEST(Reference, ClippedTrianglesAtTheRightEdgeStayInTheirRows) {
    std::mt19937 rng(13);
    SeparateRows separate(rng);
    auto &rows = separate.rows, &plainRows = separate.plainRows;
    const auto& texture = separate.texture;
    auto useRows = SeparateRows::use;
    std::uniform_int_distribution<int32_t> x(290, 350), y(-10, 250), height(1, 30);
    int drawn = 0;
    for (int n = 0; n < 3000; ++n) {
        MeshVertex v[3];
        const int32_t top = y(rng), h = height(rng);
        for (auto& m : v)
            m.screenX = x(rng), m.screenY = top + int32_t(rng() % uint32_t(h + 1)), m.u = uint16_t(rng()),
            m.v = uint16_t(rng());
        if (!asTopRightLeft(v)) continue;
        useRows(plainRows);
        plainDrawTriangleClipped(v[0], v[1], v[2], texture.data());
        useRows(rows);
        drawTriangleClipped(v[0], v[1], v[2], texture.data());
        ASSERT_EQ(rows, plainRows) << n;
        ASSERT_EQ(std::memcmp(&EdgeTables, &plainEdges, sizeof EdgeTables), 0) << n;
        ++drawn;
    }
    EXPECT_GT(drawn, 2000);
}
