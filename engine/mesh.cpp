/*
 * Builds triangle meshes for a torus, a blob and flat rings, and animates the first two with
 * integer arithmetic on the sine table. The make functions load a preset into ShapeParams,
 * allocate one block, link the faces and set texture coordinates; a ring also gets its final shape
 * there, while torus and blob vertices stay at zero until their update function runs. Updates work
 * from partTime and the preset, not from the last frame's positions. Nearly every step reads
 * ShapeParams, so it must hold the preset the mesh was made with.
 */
#include "engine/mesh.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "frame/main.h"
#include "platform/platform.h"

namespace engine {

ShapeParamsRecord ShapeParams;

namespace {

inline int32_t S(int32_t k) { return SineTable[k & sineMask]; }
// Masked before the offset is added, so the index ends at 4095 + 1024 = 5119, the table's last
// entry.
inline int32_t C(int32_t k) { return SineTable[(k & sineMask) + cosineOffset]; }

constexpr uint32_t headerBytes = (sizeof(Mesh) + 31) & ~uint32_t(31);

// The header and the faces point into the block itself, so copying its bytes elsewhere does not
// give a working mesh. The block must hold meshBytes(vertexCount, faceCount) bytes; a null block
// is passed on as nullptr.
Mesh* layOutMesh(void* block, uint32_t vertexCount, uint32_t faceCount) {
    if (!block) return nullptr;
    const uint32_t size = headerBytes + vertexCount * sizeof(MeshVertex) + faceCount * sizeof(MeshFace);
    std::memset(block, 0, size);  // the blob's poles keep u = v = 0
    auto* bytes = static_cast<uint8_t*>(block);
    Mesh* mesh = new (bytes) Mesh;
    mesh->vertices = new (bytes + headerBytes) MeshVertex[vertexCount];
    mesh->vertexCount = vertexCount;
    mesh->faces = faceCount ? new (bytes + headerBytes + vertexCount * sizeof(MeshVertex)) MeshFace[faceCount]
                            : nullptr;
    mesh->faceCount = faceCount;
    return mesh;
}

// The same sum as in layOutMesh, which zeroes that many bytes: change both together.
uint32_t meshBytes(uint32_t vertexCount, uint32_t faceCount) {
    return headerBytes + vertexCount * sizeof(MeshVertex) + faceCount * sizeof(MeshFace);
}

Mesh* allocMesh(uint32_t vertexCount, uint32_t faceCount) {
    return layOutMesh(platform::allocate(meshBytes(vertexCount, faceCount)), vertexCount, faceCount);
}

// The grid faces of the torus and the rings: two triangles per cell.
void buildGridFaces(Mesh* mesh, int32_t lastRow, uint32_t twoSided, uint32_t texture) {
    const int32_t columns = ShapeParams.columns, rows = ShapeParams.rows;
    MeshVertex* vertex = mesh->vertices;
    MeshFace* face = mesh->faces;
    for (int32_t i = 0; i < columns; ++i) {
        // Vertex (i, j) is at i * rows + j, and the last column joins the first. A cell's
        // triangles run along their shared diagonal in opposite directions, which gives both the
        // same facing.
        const int32_t i1 = (i + 1) % columns;
        for (int32_t j = 0; j < lastRow; ++j) {
            // Wraps only when lastRow equals rows, as for the torus.
            const int32_t j1 = (j + 1) % rows;
            *face++ = {&vertex[i * rows + j1], &vertex[i * rows + j], &vertex[i1 * rows + j1], twoSided, texture};
            *face++ = {&vertex[i1 * rows + j1], &vertex[i * rows + j], &vertex[i1 * rows + j], twoSided, texture};
        }
    }
}

// A turn is 2^28, so a shift of 11 makes it two rounds of the 16-bit coordinate and 12 makes it
// one. The cast drops whole rounds: torus row 23 has 125610, stored as 60074, which is 5462 short
// of wrapping to row 0's value 0, so the seam cell spans about the usual 5461.
void setGridTexCoords(Mesh* mesh, int uShift, int vShift) {
    MeshVertex* vertex = mesh->vertices;
    for (int32_t i = 0; i < ShapeParams.columns; ++i)
        for (int32_t j = 0; j < ShapeParams.rows; ++j, ++vertex) {
            vertex->u = uint16_t((uint32_t(j) * ShapeParams.rowStep) >> uShift);
            vertex->v = uint16_t((uint32_t(i) * ShapeParams.columnStep) >> vShift);
        }
}

}  // namespace

void setTorusParams() {
    ShapeParams.columns = 24;
    ShapeParams.rows = 24;
    ShapeParams.radius = 110;
    ShapeParams.tubeRadius = 40;
    ShapeParams.columnStep = angleTurn / 24;
    ShapeParams.rowStep = angleTurn / 24;
}

void setBlobParams() {
    ShapeParams.columns = 32;
    ShapeParams.rows = 16;
    ShapeParams.radius = 350;
    ShapeParams.columnStep = angleTurn / 32;
    ShapeParams.rowStep = (angleTurn / 2) / 15;  // half a turn over rows - 1 steps
}

void setRingParams() {
    ShapeParams.columns = 20;
    ShapeParams.rows = 6;
    ShapeParams.radius = 135;
    ShapeParams.tubeRadius = 55;
    ShapeParams.columnStep = angleTurn / 20;
    ShapeParams.rowStep = angleTurn / 6;
}

Mesh* allocTorusMesh() {
    const uint32_t vertexCount = uint32_t(ShapeParams.columns * ShapeParams.rows);
    const uint32_t faceCount = 2 * vertexCount;
    return layOutMesh(platform::allocateExtended(meshBytes(vertexCount, faceCount)), vertexCount, faceCount);
}

// The first and last rows shrink to one vertex each: 32 * 14 + 2 = 450 vertices. Two fans of 32
// faces and 13 bands of 64 make 896 = 2 * 448.
Mesh* allocBlobMesh() {
    const uint32_t ringVertices = uint32_t(ShapeParams.columns * (ShapeParams.rows - 2));
    return allocMesh(ringVertices + 2, 2 * ringVertices);
}

// 20 * 5 cells of two triangles make 200 faces, as many as buildGridFaces writes for a ring.
Mesh* allocRingMesh() {
    return allocMesh(uint32_t(ShapeParams.columns * ShapeParams.rows),
                     uint32_t(2 * ShapeParams.columns * (ShapeParams.rows - 1)));
}

Mesh* allocVertexMesh(uint32_t vertexCount) { return allocMesh(vertexCount, 0); }

void buildTorusFaces(Mesh* mesh) { buildGridFaces(mesh, ShapeParams.rows, 0, 3); }

// No face joins the outer vertex circle back to the inner one.
void buildRingFaces(Mesh* mesh, uint32_t texture) { buildGridFaces(mesh, ShapeParams.rows - 1, 1, texture); }

// Vertex 0 is one pole, the rings follow, and the other pole comes last, at 14 * 32 + 1 = 449.
void buildBlobFaces(Mesh* mesh) {
    const int32_t columns = ShapeParams.columns, rings = ShapeParams.rows - 2;
    MeshVertex* vertex = mesh->vertices;
    MeshVertex* firstPole = &vertex[0];
    MeshVertex* lastPole = &vertex[rings * columns + 1];
    auto at = [&](int32_t r, int32_t col) { return &vertex[1 + r * columns + col]; };
    MeshFace* face = mesh->faces;
    for (int32_t col = 0; col < columns; ++col)
        *face++ = {firstPole, at(0, (col + 1) % columns), at(0, col), 0, 4};
    // The fans before and after this loop keep the winding of these bands, with the pole in place
    // of a whole ring.
    for (int32_t r = 1; r < rings; ++r)
        for (int32_t col = 0; col < columns; ++col) {
            const int32_t col1 = (col + 1) % columns;
            *face++ = {at(r - 1, col), at(r - 1, col1), at(r, col1), 0, 4};
            *face++ = {at(r - 1, col), at(r, col1), at(r, col), 0, 4};
        }
    for (int32_t col = 0; col < columns; ++col)
        *face++ = {at(rings - 1, col), at(rings - 1, (col + 1) % columns), lastPole, 0, 4};
}

void setTorusTexCoords(Mesh* mesh) { setGridTexCoords(mesh, 11, 11); }
void setRingTexCoords(Mesh* mesh) { setGridTexCoords(mesh, 12, 11); }

// Skips the first pole, hence r + 1: ring 0 gets v = 8738. Columns are 8192 apart in u, four
// rounds in all.
void setBlobTexCoords(Mesh* mesh) {
    MeshVertex* vertex = mesh->vertices + 1;
    for (int32_t r = 0; r < ShapeParams.rows - 2; ++r)
        for (int32_t col = 0; col < ShapeParams.columns; ++col, ++vertex) {
            vertex->u = uint16_t((uint32_t(col) * ShapeParams.columnStep) >> 10);
            vertex->v = uint16_t((uint32_t(r + 1) * ShapeParams.rowStep) >> 10);
        }
}

// What the vertices of one row (of the torus) or column (of the blob) share is worked out once
// per frame, for this many at a time.
constexpr int32_t sharedBlock = 32;

// Coordinates come out at twice the radii. At T = 0, column 0, row 0 has w = 12288, P1 = 28160 and
// Q1 = 7680, so y = (7680 + 28160) >> 7 = 280, which is 2 * (110 + 0.75 * 40).
void updateTorus(Mesh* mesh) {
    const int32_t T = frame::partTime;
    const int32_t radius = ShapeParams.radius, tube = ShapeParams.tubeRadius;
    const int32_t columns = ShapeParams.columns, rows = ShapeParams.rows;
    // Between 16384 and 49152; with the shift by 13 below, that puts 2 to 6 thickness waves around
    // the ring.
    const int32_t g = S(4 * T) + 32768;
    for (int32_t j0 = 0; j0 < rows; j0 += sharedBlock) {
        const int32_t count = std::min(sharedBlock, rows - j0);
        // The tube's cosine and sine at each row.
        int32_t cb[sharedBlock], sb[sharedBlock];
        for (int32_t j = 0; j < count; ++j) {
            const int32_t bj = int32_t((uint32_t(j0 + j) * ShapeParams.rowStep) >> 16) & sineMask;
            cb[j] = C(bj) >> 2;
            sb[j] = (S(bj) * tube) >> 14;
        }
        for (int32_t i = 0; i < columns; ++i) {
            const int32_t ai = int32_t((uint32_t(i) * ShapeParams.columnStep) >> 16);
            const int32_t m = ((ai * g) >> 13) + 16 * T;
            const int32_t w = (S(m) >> 1) + 12288;  // tube thickness, 16384 = 1.0
            const int32_t P = (S(ai) * radius) >> 6;
            const int32_t Q = (((S(ai) * tube) >> 6) * w) >> 14;
            const int32_t P1 = (C(ai) * radius) >> 6;
            const int32_t Q1 = (((C(ai) * tube) >> 6) * w) >> 14;
            MeshVertex* vertex = mesh->vertices + i * rows + j0;
            for (int32_t j = 0; j < count; ++j, ++vertex) {
                vertex->z = (sb[j] * w) >> 13;
                vertex->x = (((cb[j] * Q) >> 12) + P) >> 7;
                vertex->y = (((cb[j] * Q1) >> 12) + P1) >> 7;
            }
        }
    }
}

// Each axis has its own wobbling radius: r2 by column for x, r3 by row for y, r1 by row for z. The
// shifts leave z at half its radius but x and y at a quarter, so a radius of 350 reaches 175 along
// z and 87 across.
void updateBlob(Mesh* mesh) {
    const int32_t T = frame::partTime;
    const int32_t radius = ShapeParams.radius, columns = ShapeParams.columns, rows = ShapeParams.rows;
    const int32_t swell = S(8 * T) + 16384;
    const int32_t sway = S(32 * T);
    for (int32_t c0 = 0; c0 < columns; c0 += sharedBlock) {
        const int32_t count = std::min(sharedBlock, columns - c0);
        // Each column's cosine, sine and radius r2.
        int32_t ca[sharedBlock], sa[sharedBlock], r2[sharedBlock];
        for (int32_t col = 0; col < count; ++col) {
            const int32_t ac = int32_t((uint32_t(c0 + col) * ShapeParams.columnStep) >> 16);
            const int32_t p = ac + 8 * T;
            ca[col] = C(ac);
            sa[col] = S(ac);
            r2[col] = (S(4 * p) >> 8) + (S(8 * p) >> 10) + radius;
        }
        MeshVertex* vertex = mesh->vertices;
        for (int32_t k = 0; k < rows; ++k) {
            const uint32_t b = uint32_t(k) * ShapeParams.rowStep;
            const int32_t bk = int32_t(b >> 16);
            const int32_t r1 = (((S(int32_t(b >> 14) + 32 * T) >> 6) * swell) >> 15) + radius;
            const int32_t z = (C(bk) * r1) >> 15;
            const int32_t q = bk + 4 * T;
            const int32_t r3 = (((S(q) >> 8) * sway) >> 14) + (S(8 * q) >> 10) + radius;
            // The last row's index is 2047, not 2048, and its sine 25. Since r2 and r3 stay within
            // 430, (430 * 25) >> 14 is 0 and that pole still lies on the axis.
            const int32_t sbk = S(bk), ry = (r3 * sbk) >> 14;
            const int32_t rowColumns = (k == 0 || k == rows - 1) ? 1 : columns;  // a pole is one vertex
            // Negative for a pole once c0 > 0, so a pole is written in the first block only.
            const int32_t last = std::min(count, rowColumns - c0);
            for (int32_t col = 0; col < last; ++col) {
                vertex[c0 + col].x = (ca[col] * ((r2[col] * sbk) >> 14)) >> 16;
                vertex[c0 + col].y = (sa[col] * ry) >> 16;
                vertex[c0 + col].z = z;
            }
            vertex += rowColumns;
        }
    }
}

// Here the row step acts as a length, not an angle: t runs from 0 to 13653, where 4096 is one
// tubeRadius. The circles thus go from radius 135 out to 318, evenly spaced.
void buildRingShape(Mesh* mesh) {
    const int32_t radius = ShapeParams.radius, tube = ShapeParams.tubeRadius;
    MeshVertex* vertex = mesh->vertices;
    for (int32_t i = 0; i < ShapeParams.columns; ++i) {
        const int32_t ai = int32_t((uint32_t(i) * ShapeParams.columnStep) >> 16);
        const int32_t P = (S(ai) * radius) >> 6, Q = (S(ai) * tube) >> 6;
        const int32_t P1 = (C(ai) * radius) >> 6, Q1 = (C(ai) * tube) >> 6;
        for (int32_t j = 0; j < ShapeParams.rows; ++j, ++vertex) {
            const int32_t t = int32_t((uint32_t(j) * ShapeParams.rowStep) >> 14);  // a plain number
            vertex->x = (((t * Q) >> 12) + P) >> 8;
            vertex->y = (((t * Q1) >> 12) + P1) >> 8;
            vertex->z = 0;
        }
    }
}

void rotateAxes(Mesh* mesh) {
    for (uint32_t n = 0; n < mesh->vertexCount; ++n) {
        MeshVertex& v = mesh->vertices[n];
        // Copied first, as each coordinate is overwritten while another still needs it.
        const int32_t x = v.x, y = v.y, z = v.z;
        v.x = z;
        v.y = x;
        v.z = y;
    }
}

Mesh* makeTorusMesh() {
    setTorusParams();
    Mesh* mesh = allocTorusMesh();
    if (!mesh) return nullptr;
    buildTorusFaces(mesh);
    setTorusTexCoords(mesh);
    return mesh;
}

Mesh* makeBlobMesh() {
    setBlobParams();
    Mesh* mesh = allocBlobMesh();
    if (!mesh) return nullptr;
    buildBlobFaces(mesh);
    setBlobTexCoords(mesh);
    return mesh;
}

// v is both the texture index and the number of axis turns: 0 leaves the ring in the plane z = 0,
// 1 puts it in x = 0, 2 in y = 0. The turns must follow buildRingShape, which overwrites all three
// coordinates.
Mesh* makeRingMesh(uint32_t v) {
    setRingParams();
    Mesh* mesh = allocRingMesh();
    if (!mesh) return nullptr;
    buildRingFaces(mesh, v);
    setRingTexCoords(mesh);
    buildRingShape(mesh);
    for (uint32_t turn = 0; turn < v; ++turn) rotateAxes(mesh);
    return mesh;
}

}  // namespace engine
