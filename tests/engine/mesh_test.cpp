/*
 * Checks the torus, the blob and the three rings: sizes, face order, texture coordinates, moving
 * shapes, and what comes back when memory runs out. The make functions allocate and fill a mesh.
 * For a moving shape a test then sets two globals, the part time and the shape's parameters, and
 * calls the update function, which rewrites the vertex positions in place. Results are held
 * against worked numbers or real-valued formulas, with tolerances for the fixed-point shifts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/math.h"
#include "engine/mesh.h"
#include "frame/main.h"
#include "machine/memory.h"

using namespace engine;

namespace {

struct MeshTest : ::testing::Test {
    // The meshes are allocated from these pools and the shapes read the sine table, so both must
    // be ready before a test makes a mesh.
    void SetUp() override {
        machine::memory::configure(0xA0000, uint64_t(64) << 20);
        buildSineTable();
        frame::partTime = 0;
    }
};

// Faces hold vertex pointers; this turns one into its vertex number. The pointer must lie in the
// same mesh's array.
int indexOf(const Mesh* mesh, const MeshVertex* v) { return int(v - mesh->vertices); }

void expectFace(const Mesh* mesh, uint32_t n, int a, int b, int c) {
    const MeshFace& f = mesh->faces[n];
    EXPECT_EQ(indexOf(mesh, f.a), a) << "face " << n;
    EXPECT_EQ(indexOf(mesh, f.b), b) << "face " << n;
    EXPECT_EQ(indexOf(mesh, f.c), c) << "face " << n;
}

}  // namespace

TEST_F(MeshTest, StartUpMeshesHaveTheirSizesAndMaterials) {
    // The torus has 24 x 24 vertices and two faces per cell. The blob has 14 rings of 32 plus two
    // poles, 450 vertices, with 13 bands of 64 faces and two caps of 32, 896 in all. A ring has 20
    // spokes of 6 vertices and, being open across its width, 20 x 5 x 2 = 200 faces.
    struct Case {
        Mesh* mesh;
        uint32_t vertices, faces, twoSided, texture;
    } cases[] = {
        {makeTorusMesh(), 576, 1152, 0, 3},
        {makeBlobMesh(), 450, 896, 0, 4},
        {makeRingMesh(0), 120, 200, 1, 0},
        {makeRingMesh(1), 120, 200, 1, 1},
        {makeRingMesh(2), 120, 200, 1, 2},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.mesh, nullptr);
        EXPECT_EQ(c.mesh->vertexCount, c.vertices);
        ASSERT_EQ(c.mesh->faceCount, c.faces);
        for (uint32_t n = 0; n < c.faces; ++n) {
            const MeshFace& f = c.mesh->faces[n];
            ASSERT_EQ(f.twoSided, c.twoSided);
            ASSERT_EQ(f.texture, c.texture);
            for (const MeshVertex* v : {f.a, f.b, f.c}) {
                ASSERT_GE(v, c.mesh->vertices);
                ASSERT_LT(v, c.mesh->vertices + c.vertices);
            }
        }
    }
}

TEST_F(MeshTest, TorusAndBlobFaceOrder) {
    Mesh* torus = makeTorusMesh();
    // Torus vertices are numbered column x 24 + row. A cell's two faces share the diagonal from
    // its own corner: 0 to 25 here, 575 to 0 in the last cell.
    expectFace(torus, 0, 1, 0, 25);
    expectFace(torus, 1, 25, 0, 24);
    expectFace(torus, 1151, 0, 575, 23);  // the last cell wraps in both directions
    Mesh* blob = makeBlobMesh();
    expectFace(blob, 0, 0, 2, 1);
    // Ring 0 is vertices 1 to 32, so the first cap closes from 32 back to 1. The last ring starts
    // at 1 + 13 x 32 = 417 and closes the same way.
    expectFace(blob, 31, 0, 1, 32);
    expectFace(blob, 32, 1, 2, 34);       // the first band
    expectFace(blob, 33, 1, 34, 33);
    expectFace(blob, 895, 448, 417, 449);
}

TEST_F(MeshTest, RingFacesNeverJoinTheOuterCircleToTheInner) {
    Mesh* ring = makeRingMesh(0);
    for (uint32_t n = 0; n < ring->faceCount; ++n) {
        const MeshFace& f = ring->faces[n];
        bool inner = false, outer = false;
        for (const MeshVertex* v : {f.a, f.b, f.c}) {
            // The remainder is the place across the width, 0 innermost and 5 outermost. Vertices 5
            // and 6 are neighbours in the array but lie on opposite rims, so one cell too many per
            // spoke would show here.
            const int j = indexOf(ring, v) % 6;
            inner |= j == 0;
            outer |= j == 5;
        }
        EXPECT_FALSE(inner && outer) << "face " << n;
    }
}

TEST_F(MeshTest, TextureCoordinatesWrapInSixteenBits) {
    Mesh* torus = makeTorusMesh();
    // u follows the row and v the column. All 24 steps come to about 131,072, two wraps of 16
    // bits, so the texture meets itself at the seam.
    EXPECT_EQ(torus->vertices[23].u, 60074);  // 125,610 truncated
    EXPECT_EQ(torus->vertices[23].v, 0);
    EXPECT_EQ(torus->vertices[24].v, 5461);   // column 1: 11,184,810 >> 11
    Mesh* ring = makeRingMesh(0);
    EXPECT_EQ(ring->vertices[5].u, 54613);    // 5 x 44,739,242 >> 12
    EXPECT_EQ(ring->vertices[6].v, 6553);     // 13,421,772 >> 11
    Mesh* blob = makeBlobMesh();
    EXPECT_EQ(blob->vertices[0].u, 0);        // the poles get none
    EXPECT_EQ(blob->vertices[449].v, 0);
    EXPECT_EQ(blob->vertices[2].u, 8192);     // ring 0, column 1: 8,388,608 >> 10
    EXPECT_EQ(blob->vertices[1].v, 8738);     // (0 + 1) x 8,947,848 >> 10
}

TEST_F(MeshTest, RingsAreFlatAnnuliInTheThreePlanes) {
    for (uint32_t k = 0; k < 3; ++k) {
        Mesh* ring = makeRingMesh(k);
        for (uint32_t n = 0; n < ring->vertexCount; ++n) {
            const MeshVertex& v = ring->vertices[n];
            const int32_t plane[3] = {v.z, v.x, v.y};  // the coordinate the plane leaves at 0
            EXPECT_EQ(plane[k], 0) << "ring " << k << " vertex " << n;
            const double radius = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
            // Place 5 gives 13,653 / 4096 = 3.33, hence a radius of 135 + 183.3 = 318.3.
            const double expected = 135 + 55 * (double((n % 6) * 44739242u >> 14) / 4096);
            EXPECT_NEAR(radius, expected, 2.0) << "ring " << k << " vertex " << n;
        }
    }
}

TEST_F(MeshTest, RotateAxesCyclesTheCoordinates) {
    Mesh* mesh = allocVertexMesh(1);
    mesh->vertices[0].x = 1;
    mesh->vertices[0].y = 2;
    mesh->vertices[0].z = 3;
    rotateAxes(mesh);
    EXPECT_EQ(mesh->vertices[0].x, 3);
    EXPECT_EQ(mesh->vertices[0].y, 1);
    EXPECT_EQ(mesh->vertices[0].z, 2);
    rotateAxes(mesh);  // twice: (y, z, x)
    EXPECT_EQ(mesh->vertices[0].x, 2);
    EXPECT_EQ(mesh->vertices[0].y, 3);
    EXPECT_EQ(mesh->vertices[0].z, 1);
}

TEST_F(MeshTest, BlobPolesLieOnTheZAxis) {
    Mesh* blob = makeBlobMesh();
    for (int32_t T : {0, 1, 77, 1000, 6902}) {
        frame::partTime = T;
        setBlobParams();
        updateBlob(blob);
        const MeshVertex& first = blob->vertices[0];
        const MeshVertex& last = blob->vertices[449];
        EXPECT_EQ(first.x, 0) << T;
        EXPECT_EQ(first.y, 0) << T;
        // The last pole's latitude is entry 2047, just short of the half turn, where the sine is
        // still 25. With a radius of 350, 350 x 25 = 8750 is below 16384, so the shift by 14
        // leaves 0.
        EXPECT_EQ(last.x, 0) << T;
        EXPECT_EQ(last.y, 0) << T;
        if (T == 0) {
            EXPECT_EQ(first.z, 175);
            EXPECT_EQ(last.z, -175);
        }
    }
}

// The fixed-point torus against its real-valued shape: x = 2 sin a (110 + 40 k cos b),
// y = 2 cos a (110 + 40 k cos b), z = 80 k sin b, k the tube's thickness factor.
TEST_F(MeshTest, TorusFollowsItsRealShape) {
    Mesh* torus = makeTorusMesh();
    for (int32_t T : {0, 300, 2102}) {
        frame::partTime = T;
        setTorusParams();
        updateTorus(torus);
        for (int i = 0; i < 24; ++i) {
            const int32_t ai = int32_t((uint32_t(i) * 11184810u) >> 16);
            const int32_t g = SineTable[(4 * T) & 4095] + 32768;
            // The wave's phase is cut to whole table entries, as in the fixed-point form. k runs
            // from (-8192 + 12288) / 16384 = 0.25 to 1.25.
            const double k = ((SineTable[(((ai * g) >> 13) + 16 * T) & 4095] >> 1) + 12288) / 16384.0;
            const double a = ai * 2 * std::numbers::pi / 4096;
            for (int j = 0; j < 24; ++j) {
                const double b = int32_t((uint32_t(j) * 11184810u) >> 16) * 2 * std::numbers::pi / 4096;
                const MeshVertex& v = torus->vertices[i * 24 + j];
                const double ring = 110 + 40 * k * std::cos(b);
                EXPECT_NEAR(v.x, 2 * std::sin(a) * ring, 2.0) << T << " " << i << " " << j;
                EXPECT_NEAR(v.y, 2 * std::cos(a) * ring, 2.0) << T << " " << i << " " << j;
                // z is rounded down to whole units before the thickness scales it by up to 2.5.
                EXPECT_NEAR(v.z, 80 * k * std::sin(b), 3.5) << T << " " << i << " " << j;
            }
        }
    }
}

// The fixed-point blob against its real-valued surface of revolution: x = cos a r2 sin b / 4,
// y = sin a r3 sin b / 4, z = cos b r1 / 2, with the radii waving in latitude and longitude.
TEST_F(MeshTest, BlobFollowsItsRealShape) {
    Mesh* blob = makeBlobMesh();
    const double step = 2 * std::numbers::pi / 4096;  // one sine table entry
    for (int32_t T : {0, 45, 300, 5402}) {
        frame::partTime = T;
        setBlobParams();
        updateBlob(blob);
        const MeshVertex* v = blob->vertices;
        for (int k = 0; k < 16; ++k) {
            const int32_t bk = int32_t((uint32_t(k) * 8947848u) >> 16);
            const double b = bk * step;
            const double r1 = 350 + 128 * (1 + std::sin(8 * T * step)) * std::sin((4 * bk + 32 * T) * step);
            const double q = (bk + 4 * T) * step;
            const double r3 = 350 + 64 * std::sin(q) * std::sin(32 * T * step) + 16 * std::sin(8 * q);
            // The poles are single vertices, so v takes 1 + 14 x 32 + 1 = 450 steps, which the
            // check after the loops confirms.
            for (int col = 0; col < ((k == 0 || k == 15) ? 1 : 32); ++col, ++v) {
                const double a = col * 128 * step;
                const double p = (col * 128 + 8 * T) * step;
                const double r2 = 350 + 64 * std::sin(4 * p) + 16 * std::sin(8 * p);
                EXPECT_NEAR(v->x, std::cos(a) * r2 * std::sin(b) / 4, 2.0) << T << " " << k << " " << col;
                EXPECT_NEAR(v->y, std::sin(a) * r3 * std::sin(b) / 4, 2.0) << T << " " << k << " " << col;
                EXPECT_NEAR(v->z, std::cos(b) * r1 / 2, 2.0) << T << " " << k << " " << col;
            }
        }
        EXPECT_EQ(v, blob->vertices + 450);
    }
}

TEST_F(MeshTest, AllocatorsReportMissingMemory) {
    // The torus comes from extended memory only, the others from either pool.
    machine::memory::configure(64 * 1024, 0);
    setTorusParams();
    EXPECT_EQ(allocTorusMesh(), nullptr);
    EXPECT_NE(makeBlobMesh(), nullptr);
    // With both pools empty, the make functions must hand on the null instead of filling a mesh.
    // The pools stay empty until the next SetUp.
    machine::memory::configure(0, 0);
    EXPECT_EQ(makeTorusMesh(), nullptr);
    EXPECT_EQ(makeBlobMesh(), nullptr);
    EXPECT_EQ(makeRingMesh(0), nullptr);
    EXPECT_EQ(allocVertexMesh(600), nullptr);
}
