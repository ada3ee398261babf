// Part 0: a word drawn out of flickering flares, a light travelling behind it with rays that the
// word cuts off, and a dark disc that follows the light.
#pragma once

#include <cstdint>

namespace effects {

struct ShapePoint {
    uint8_t x, y;  // within 255 x 108; shown at (x + 35, y + 78)
};
struct ShapeTriangle {
    uint8_t v[3];  // v[1] topmost; seen from it v[0] ends the right edge, v[2] the left
};
extern const ShapePoint* const ShapePoints;
extern const int shapePointCount;
extern const ShapeTriangle* const ShapeTriangles;
extern const int shapeTriangleCount;
constexpr int shapeLeft = 35;
constexpr int shapeTop = 78;

struct RayRecord {
    uint16_t a1, r1, a2, r2;  // angles in quarter sine-table steps (16,384 per turn)
};
constexpr int rayCount = 255;
constexpr int holeWidth = 200;
constexpr int holeHeight = 100;
constexpr uint32_t shapeMaskBytes = 320 * 240;

struct RaySceneRecord {
    uint8_t* shapeMask = nullptr;
    RayRecord* rayTable = nullptr;
    uint8_t* holeTable = nullptr;
    uint8_t* sparkleLayer = nullptr;
    uint8_t* rayLayer = nullptr;
    uint32_t sparkleRandom = 35156753;
};
extern RaySceneRecord RayScene;

// Next output of the scene's own generator: the upper 16 bits of the new state.
constexpr uint32_t sparkleMultiplier = 1107030247u, sparkleIncrement = 97177u;
inline uint32_t nextSparkleRandom(uint32_t& state) {
    state = state * sparkleMultiplier + sparkleIncrement;
    return state >> 16;
}
inline uint32_t nextSparkleRandom() { return nextSparkleRandom(RayScene.sparkleRandom); }

// Visits the covered pixels of a triangle (p1 the top vertex) row by row, left to right. Always
// inlined, so that what a visit carries from pixel to pixel can stay in registers.
template <typename Visit>
__attribute__((always_inline)) constexpr void scanTriangle(int x0, int y0, int x1, int y1, int x2, int y2, Visit visit) {
    // Edge x per frame row in 16.16; rows outside the frame are never reached by the word.
    int32_t left[240], right[240];
    auto edge = [](int32_t* table, int xa, int ya, int xb, int yb) {
        int32_t step = int32_t(int64_t(xb - xa) * 65536 / (yb - ya));
        int32_t x = xa * 65536;
        for (int y = ya; y < yb; ++y, x += step)
            if (uint32_t(y) < 240u) table[y] = x;
    };
    if (y0 > y1) edge(right, x1, y1, x0, y0);
    if (y2 > y1) edge(left, x1, y1, x2, y2);
    int bottom = y0;
    if (y2 > y0) {
        edge(right, x0, y0, x2, y2);
        bottom = y2;
    } else if (y0 > y2) {
        edge(left, x2, y2, x0, y0);
    }
    for (int y = y1 < 0 ? 0 : y1; y < bottom && y < 240; ++y) {
        int xl = left[y] >> 16, xr = right[y] >> 16;
        for (int x = xl; x < xr; ++x) visit(x, y);
    }
}


// Takes the mask, the ray table, the hole table and the two layers. False when memory runs out.
bool buildRayScene();

// The steps of a frame, for tests and benchmarks.
void drawSparkles();
void darkenDisc(int cx);
void drawRays(int32_t partTime, int cx);

}  // namespace effects
