#include "engine/transform.h"

#include <climits>
#include <cmath>
#include <utility>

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

void transformMesh(Mesh* mesh) {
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
        // 512 x / z, truncated, through a double division: a numerator below 2^53 converts exactly and
        // the quotient's rounding error stays below 1 / z, the least distance of a fraction from an
        // integer, so truncating it gives the integer quotient, at a fraction of the cost.
        const int32_t sx = int32_t(uint32_t(160 + int64_t(double(int64_t(512) * xc) / double(zc))));
        const int32_t sy = int32_t(uint32_t(120 + int64_t(double(int64_t(512) * yc) / double(zc))));
        v.screenX = sx;
        v.screenY = sy;
        v.clipFlags = uint32_t(sx < 0) | uint32_t(sx >= 320) << 1 | uint32_t(sy < 0) << 2 | uint32_t(sy >= 240) << 3;
    }
}

void beginFaceList(const Mesh* mesh) {
    FaceList.count = 0;
    collectFaces(mesh);
}

void collectFaces(const Mesh* mesh) {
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
        // Wide enough for vertices projected far off just beyond the near limit; 64 bits when the
        // differences are below 2^31, as they are on the picture and near it.
        const int64_t bx = int64_t(b.screenX) - a.screenX, cy = int64_t(c.screenY) - a.screenY;
        const int64_t cx = int64_t(c.screenX) - a.screenX, by = int64_t(b.screenY) - a.screenY;
        auto small = [](int64_t d) { return d == int32_t(d) && d != INT32_MIN; };
        bool clockwise;  // on the picture, whose rows grow downward
        if (small(bx) && small(cy) && small(cx) && small(by)) {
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
        if (FaceList.count >= faceListCapacity) continue;
        key = int32_t((uint32_t(key) & ~uint32_t(0xFF)) | uint32_t(flags));
        FaceList.entries[FaceList.count++] = {&face, key};
    }
}

void sortFaces(FaceEntry* e, int lo, int hi) {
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
    if (lo < j) sortFaces(e, lo, j);
    if (i < hi) sortFaces(e, i, hi);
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
