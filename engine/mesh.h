// The triangle meshes of the 3D objects: records shared by the whole engine, and the generators
// of the torus, the blob and the three rings.
#pragma once

#include <cstdint>

#include "engine/math.h"

namespace engine {

struct MeshVertex {
    int32_t x = 0, y = 0, z = 0;  // object coordinates
    // Set by the transform: bit 0 x < 0, bit 1 x >= 320, bit 2 y < 0, bit 3 y >= 240;
    // every bit when the vertex is at or nearer than the near limit.
    uint32_t clipFlags = 0;
    int32_t depth = 0;
    int32_t screenX = 0, screenY = 0;
    uint16_t u = 0, v = 0;  // 8.8 texture coordinates, wrapping
};

struct MeshFace {
    MeshVertex* a = nullptr;  // the order of a, b, c decides the facing
    MeshVertex* b = nullptr;
    MeshVertex* c = nullptr;
    uint32_t twoSided = 0;
    uint32_t texture = 0;  // index into TextureSet
};

// Header, vertices and faces in one block; vertex-only meshes have no faces.
struct Mesh {
    MeshVertex* vertices = nullptr;
    uint32_t vertexCount = 0;
    MeshFace* faces = nullptr;
    uint32_t faceCount = 0;
};

// One block shared by all shapes: a scene applies a shape's preset again right before its
// per-frame generator.
struct ShapeParamsRecord {
    int32_t columns = 0, rows = 0;
    int32_t radius = 0, tubeRadius = 0;
    AngleIndex columnStep = 0, rowStep = 0;
};
extern ShapeParamsRecord ShapeParams;

void setTorusParams();
void setBlobParams();  // leaves tubeRadius as it was
void setRingParams();

// Zeroed blocks with the arrays laid out; nullptr when memory runs out.
Mesh* allocTorusMesh();  // from extended memory
Mesh* allocBlobMesh();
Mesh* allocRingMesh();
// A mesh of vertexCount vertices and no faces.
Mesh* allocVertexMesh(uint32_t vertexCount);

void buildTorusFaces(Mesh* mesh);
void buildBlobFaces(Mesh* mesh);
void buildRingFaces(Mesh* mesh, uint32_t texture);
void setTorusTexCoords(Mesh* mesh);
void setBlobTexCoords(Mesh* mesh);
void setRingTexCoords(Mesh* mesh);

// Per frame, from partTime.
void updateTorus(Mesh* mesh);
void updateBlob(Mesh* mesh);
// The fixed flat annulus of a ring.
void buildRingShape(Mesh* mesh);
// (x, y, z) becomes (z, x, y).
void rotateAxes(Mesh* mesh);

// The start-up sequence of each object: preset, allocation, faces, texture coordinates (and for
// ring number v its shape, turned into its plane). nullptr when memory runs out.
Mesh* makeTorusMesh();
Mesh* makeBlobMesh();
Mesh* makeRingMesh(uint32_t v);

}  // namespace engine
