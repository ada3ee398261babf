// The affine texture-mapping triangle rasterizer: every pixel is blended half-and-half with the
// picture, so the objects are translucent. Pixels go through RowTable, the start-up frame.
#pragma once

#include <cstdint>

#include "engine/math.h"
#include "engine/mesh.h"

namespace engine {

// Scratch shared by both rasterizers, one entry per picture row. Only the left side carries
// texture coordinates; the steps are those of the edge set up last on each side.
struct EdgeTablesRecord {
    int32_t rightX[rowCount] = {};  // 16.16
    int32_t leftX[rowCount] = {};   // 16.16
    uint16_t leftU[rowCount] = {};  // 8.8
    uint16_t leftV[rowCount] = {};
    int32_t xStepRight = 0, xStepLeft = 0;
    uint16_t uStepRight = 0, vStepRight = 0, uStepLeft = 0, vStepLeft = 0;
    uint16_t uGradient = 0, vGradient = 0;  // per pixel, 8.8
};
extern EdgeTablesRecord EdgeTables;

// The vertices come as top, right end, left end: clockwise on the picture, top on the smallest row.
// The texture is 256 x 256 texels of blue, green, red, 0 with colour bytes of at most 126.

// All three vertices inside the picture; also clears the lowest bit of the byte after each pixel.
void drawTriangle(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
                  const uint32_t* texture);
// Any coordinates; clips to the picture and writes only the colour bytes.
void drawTriangleClipped(const MeshVertex& top, const MeshVertex& rightEnd, const MeshVertex& leftEnd,
                         const uint32_t* texture);

}  // namespace engine
