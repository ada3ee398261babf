// Camera transform and projection of meshes, face culling, and the depth-sorted face list that
// draws translucent triangles from the farthest to the nearest.
#pragma once

#include <cstdint>

#include "engine/math.h"
#include "engine/mesh.h"

namespace engine {

// Rotation with 10 fraction bits; translation times 524,288 (1.0 = 512 object units).
struct CameraTransformRecord {
    int32_t r[3][3] = {};
    int32_t t[3] = {};
};
extern CameraTransformRecord CameraTransform;

// A vertex at or nearer than this depth is not projected.
constexpr int32_t nearLimit = 512;

// Low 8 bits of a face key.
enum FaceFlags : int32_t {
    faceNeedsClip = 4,
    faceTopC = 16,
    faceTopB = 32,
    faceBack = 64,
};

struct FaceEntry {
    const MeshFace* face;
    int32_t key;  // summed depth, low 8 bits the flags
};

constexpr int faceListCapacity = 2048;
struct FaceListRecord {
    FaceEntry entries[faceListCapacity] = {};
    int count = 0;
};
extern FaceListRecord FaceList;

void loadCameraRotation(const Matrix3& m);
void loadCameraTranslation(float x, float y, float z);
inline void loadCameraTranslation(const Vector3& t) { loadCameraTranslation(t.x, t.y, t.z); }

void transformMesh(Mesh* mesh);
void beginFaceList(const Mesh* mesh);
void collectFaces(const Mesh* mesh);
// Sorts by key, draws from the largest key to the smallest, leaves the list empty.
void drawFaceList();
// The quicksort of drawFaceList, ascending by key over entries lo..hi.
void sortFaces(FaceEntry* entries, int lo, int hi);

}  // namespace engine
