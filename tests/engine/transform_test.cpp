#include <gtest/gtest.h>

#include <cstring>
#include <numbers>
#include <vector>

#include "engine/math.h"
#include "engine/mesh.h"
#include "engine/texture.h"
#include "engine/transform.h"
#include "video/video.h"

using namespace engine;

namespace {

// A camera that maps object (x, y, z) to camera (x, y, z) exactly, with the translation given in
// camera units.
void loadPlainCamera(int32_t tx, int32_t ty, int32_t tz) {
    CameraTransform = {};
    for (int i = 0; i < 3; ++i) CameraTransform.r[i][i] = 1;
    CameraTransform.t[0] = tx;
    CameraTransform.t[1] = ty;
    CameraTransform.t[2] = tz;
}

// A mesh of hand-placed projected vertices: screen position, depth and flags as the transform
// would have left them.
struct FaceFixture {
    Mesh mesh;
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    explicit FaceFixture(size_t n) : vertices(n) {}
    MeshVertex& put(int n, int32_t x, int32_t y, int32_t depth = 1000) {
        MeshVertex& v = vertices[n];
        v.screenX = x;
        v.screenY = y;
        v.depth = depth;
        v.clipFlags = uint32_t(x < 0) | uint32_t(x >= 320) << 1 | uint32_t(y < 0) << 2 | uint32_t(y >= 240) << 3;
        return v;
    }
    void face(int a, int b, int c, uint32_t twoSided = 0, uint32_t texture = 0) {
        faces.push_back({&vertices[a], &vertices[b], &vertices[c], twoSided, texture});
    }
    Mesh* get() {
        mesh.vertices = vertices.data();
        mesh.vertexCount = uint32_t(vertices.size());
        mesh.faces = faces.data();
        mesh.faceCount = uint32_t(faces.size());
        return &mesh;
    }
};

// A frame for the rasterizer, with guards around it, and a plain white texture for every slot.
struct Picture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(video::frameBytes + 8192, 0);
    std::vector<uint32_t> texels = std::vector<uint32_t>(textureTexels, 0x7E7E7E);
    uint8_t* frame = bytes.data() + 4096;
    Picture() {
        buildRowTable(frame);
        for (auto& t : TextureSet) t = texels.data();
    }
    int painted() const {
        int n = 0;
        for (int i = 0; i < video::frameBytes; i += video::pixelBytes) n += frame[i] != 0;
        return n;
    }
};

}  // namespace

TEST(Transform, CameraLoadsRoundToNearest) {
    Matrix3 m;
    const float values[9] = {1.0f, -0.5f, 0.25f, 0.00048828125f, 0.00146484375f, -0.00048828125f, 0, 0, 1};
    std::memcpy(m.m, values, sizeof values);
    loadCameraRotation(m);
    EXPECT_EQ(CameraTransform.r[0][0], 1024);
    EXPECT_EQ(CameraTransform.r[0][1], -512);
    EXPECT_EQ(CameraTransform.r[0][2], 256);
    EXPECT_EQ(CameraTransform.r[1][0], 0);   // 0.5 ties to even
    EXPECT_EQ(CameraTransform.r[1][1], 2);   // 1.5 ties to even
    EXPECT_EQ(CameraTransform.r[1][2], 0);   // -0.5
    loadCameraTranslation(1.0f, -0.25f, 1.1f);
    EXPECT_EQ(CameraTransform.t[0], 524288);
    EXPECT_EQ(CameraTransform.t[1], -131072);
    EXPECT_EQ(CameraTransform.t[2], 576717);
    EXPECT_EQ(CameraTransform.r[0][0], 1024);  // the rotation stays
}

TEST(Transform, ProjectionFlagsAndNearLimit) {
    struct Case {
        int32_t x, y, z;  // camera coordinates
        uint32_t flags;
        int32_t screenX, screenY;
    } cases[] = {
        {0, 0, 512, ~0u, -7, -7},         // at the near limit: all bits, screen kept
        {0, 0, -4000, ~0u, -7, -7},       // behind the camera
        {1600, 0, 5120, 2, 320, 120},     // x at 320
        {1590, 0, 5120, 0, 319, 120},
        {-1601, -1201, 5120, 0, 0, 0},    // trunc toward zero: -160.1 -> -160
        {-1610, -1210, 5120, 5, -1, -1},
        {0, 1200, 5120, 8, 160, 240},
        {1000, -1000, 513, 6, 160 + 998, 120 - 998},
    };
    FaceFixture f(1);
    for (const Case& c : cases) {
        loadPlainCamera(c.x, c.y, c.z);
        f.vertices[0] = {};
        f.vertices[0].screenX = -7;
        f.vertices[0].screenY = -7;
        transformMesh(f.get());
        const MeshVertex& v = f.vertices[0];
        EXPECT_EQ(v.depth, c.z);
        EXPECT_EQ(v.clipFlags, c.flags) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(v.screenX, c.screenX) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(v.screenY, c.screenY) << c.x << "," << c.y << "," << c.z;
    }
}

TEST(Transform, RotationHasTenFractionBitsAndTranslationScales) {
    Matrix3 quarter = rotationFromAxisAngle(float(std::numbers::pi / 2), 0, 0, 1);  // (1, 0, 0) -> (0, 1, 0)
    loadCameraRotation(quarter);
    loadCameraTranslation(0, 0, 2.0f);
    FaceFixture f(1);
    f.vertices[0].x = 100;
    transformMesh(f.get());
    EXPECT_EQ(f.vertices[0].depth, 1048576);
    EXPECT_EQ(f.vertices[0].screenX, 160);
    EXPECT_EQ(f.vertices[0].screenY, 120 + 50);  // 512 x 102,400 / 1,048,576
}

TEST(Transform, CollectSkipsFacesBeyondOneEdgeOrAtTheNearLimit) {
    FaceFixture f(9);
    f.put(0, 10, -5), f.put(1, 30, -3), f.put(2, 20, 0);   // straddles the top: collected, clipped
    f.put(3, 10, -9), f.put(4, 30, -8), f.put(5, 20, -1);  // wholly above: skipped
    f.put(6, 10, 100), f.put(7, 30, 100), f.put(8, 20, 120);
    f.face(0, 1, 2);
    f.face(3, 4, 5);
    f.face(6, 7, 8);
    f.vertices[8].clipFlags = ~0u;  // at the near limit: never cut, skipped
    beginFaceList(f.get());
    ASSERT_EQ(FaceList.count, 1);
    EXPECT_EQ(FaceList.entries[0].face, &f.faces[0]);
    EXPECT_EQ(FaceList.entries[0].key & 0xFF, faceNeedsClip);
    EXPECT_EQ(FaceList.entries[0].key & ~0xFF, 3000 & ~0xFF);
    // A second mesh joins the same list; beginning again empties it.
    collectFaces(f.get());
    EXPECT_EQ(FaceList.count, 2);
    beginFaceList(f.get());
    EXPECT_EQ(FaceList.count, 1);
    FaceList.count = 0;
}

TEST(Transform, FacingTopmostVertexAndFlags) {
    struct Case {
        int32_t ax, ay, bx, by, cx, cy;
        uint32_t twoSided;
        int flags;  // -1: skipped
    } cases[] = {
        {10, 10, 30, 20, 10, 30, 0, 0},                       // front, a on top
        {10, 10, 10, 30, 30, 20, 0, -1},                      // back, one-sided: dropped
        {10, 10, 10, 30, 30, 20, 1, faceBack},                // back, two-sided
        {10, 10, 20, 20, 30, 30, 1, -1},                      // no area
        {30, 20, 10, 30, 10, 10, 0, faceTopC},                // c on top
        {10, 30, 10, 10, 30, 20, 0, faceTopB},                // b on top
        {10, 10, 30, 10, 20, 30, 0, faceTopB},                // a and b share the top row: b
        {20, 30, 10, 10, 30, 10, 0, faceTopB},                // b and c share it: b
        {10, 10, 20, 30, 0, 10, 0, faceTopC},                 // a and c share it: c
        {0, 10, 20, 30, 10, 10, 1, faceTopC | faceBack},
    };
    for (const Case& c : cases) {
        FaceFixture f(3);
        f.put(0, c.ax, c.ay), f.put(1, c.bx, c.by), f.put(2, c.cx, c.cy);
        f.face(0, 1, 2, c.twoSided);
        beginFaceList(f.get());
        if (c.flags < 0) {
            EXPECT_EQ(FaceList.count, 0) << c.ax << "," << c.ay << " " << c.bx << "," << c.by;
        } else {
            ASSERT_EQ(FaceList.count, 1) << c.ax << "," << c.ay << " " << c.bx << "," << c.by;
            EXPECT_EQ(FaceList.entries[0].key & 0xFF, c.flags) << c.ax << "," << c.ay << " " << c.bx << "," << c.by;
        }
        FaceList.count = 0;
    }
}

TEST(Transform, KeysSumDepthsWrappingWithFlagsInTheLowByte) {
    FaceFixture f(3);
    f.put(0, 10, 10, 0x7FFFFF00), f.put(1, 30, 20, 0x200), f.put(2, 10, 30, 0x1FF);
    f.face(0, 1, 2);
    beginFaceList(f.get());
    ASSERT_EQ(FaceList.count, 1);
    EXPECT_EQ(uint32_t(FaceList.entries[0].key), 0x80000200u);
    FaceList.count = 0;
}

TEST(Transform, QuicksortOrdersKeysAndLeavesEqualKeysAsItsSchemeDoes) {
    MeshFace faces[8];
    FaceEntry e[3] = {{&faces[0], 256}, {&faces[1], 256}, {&faces[2], 256}};
    sortFaces(e, 0, 2);
    EXPECT_EQ(e[0].face, &faces[2]);  // the outer pair is exchanged, the middle stays
    EXPECT_EQ(e[1].face, &faces[1]);
    EXPECT_EQ(e[2].face, &faces[0]);

    FaceEntry m[8] = {{&faces[0], 5}, {&faces[1], -3}, {&faces[2], 5},  {&faces[3], 9},
                      {&faces[4], 0}, {&faces[5], 5},  {&faces[6], -70}, {&faces[7], 5}};
    sortFaces(m, 0, 7);
    const int32_t keys[8] = {-70, -3, 0, 5, 5, 5, 5, 9};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m[i].key, keys[i]) << i;
    // Traced by hand through the partitions (pivots 9, 5, -3, 5, 5): the equal keys end in this order.
    EXPECT_EQ(m[3].face, &faces[5]);
    EXPECT_EQ(m[4].face, &faces[0]);
    EXPECT_EQ(m[5].face, &faces[2]);
    EXPECT_EQ(m[6].face, &faces[7]);
    EXPECT_EQ(m[7].face, &faces[3]);
}

TEST(Transform, DrawFaceListDrawsFarToNearAndEmptiesTheList) {
    Picture p;
    drawFaceList();  // empty: nothing
    EXPECT_EQ(p.painted(), 0);

    // Two overlapping faces; the nearer one (smaller key) is drawn last and so shows on top.
    std::vector<uint32_t> red(textureTexels, 0x7E0000), blue(textureTexels, 0x00007E);
    TextureSet[1] = red.data();
    TextureSet[2] = blue.data();
    FaceFixture f(3);
    f.put(0, 10, 10, 900), f.put(1, 60, 35, 900), f.put(2, 10, 60, 900);
    f.face(0, 1, 2, 0, 1);
    beginFaceList(f.get());
    ASSERT_EQ(FaceList.count, 1);
    drawFaceList();  // one entry, no sort
    EXPECT_EQ(FaceList.count, 0);
    const uint8_t* px = p.frame + 30 * video::frameStride + 20 * video::pixelBytes;
    EXPECT_EQ(px[2], 126);
    EXPECT_EQ(px[0], 0);

    FaceFixture g(6);
    g.put(0, 10, 10, 300), g.put(1, 60, 35, 300), g.put(2, 10, 60, 300);      // near: blue
    g.put(3, 10, 10, 3000), g.put(4, 60, 35, 3000), g.put(5, 10, 60, 3000);   // far: red
    g.face(0, 1, 2, 0, 2);
    g.face(3, 4, 5, 0, 1);
    std::memset(p.frame, 0, video::frameBytes);
    beginFaceList(g.get());
    drawFaceList();
    EXPECT_EQ(px[2], 63);   // red halved under the blue
    EXPECT_EQ(px[0], 126);
}

TEST(Transform, BackFacesAreDrawnReversedWhenTwoSided) {
    Picture p;
    FaceFixture f(3);
    f.put(0, 10, 10), f.put(1, 10, 60), f.put(2, 60, 35);  // counter-clockwise on the picture
    f.face(0, 1, 2, 1);
    beginFaceList(f.get());
    drawFaceList();
    EXPECT_GT(p.painted(), 500);
    std::memset(p.frame, 0, video::frameBytes);
    f.faces[0].twoSided = 0;
    beginFaceList(f.get());
    drawFaceList();
    EXPECT_EQ(p.painted(), 0);
}

TEST(Transform, EveryVertexOrderReachesTheRasterizerClockwise) {
    // The same clockwise triangle given with each vertex first, and reversed (two-sided): each draws
    // the same pixels.
    Picture p;
    const int32_t pts[3][2] = {{40, 20}, {90, 70}, {15, 100}};
    std::vector<uint8_t> reference;
    for (int start = 0; start < 3; ++start)
        for (bool reversed : {false, true}) {
            FaceFixture f(3);
            for (int k = 0; k < 3; ++k) {
                const int n = reversed ? (start + 3 - k) % 3 : (start + k) % 3;
                f.put(k, pts[n][0], pts[n][1]);
            }
            f.face(0, 1, 2, 1);
            std::memset(p.frame, 0, video::frameBytes);
            beginFaceList(f.get());
            ASSERT_EQ(FaceList.count, 1);
            drawFaceList();
            std::vector<uint8_t> got(p.frame, p.frame + video::frameBytes);
            if (reference.empty())
                reference = got;
            else
                EXPECT_EQ(got, reference) << "start " << start << " reversed " << reversed;
        }
    EXPECT_GT(p.painted(), 1000);
}
