// Numeric ground of the renderer: the integer sine table, the row addresses of the frame, 3 x 3
// matrices, a power function and the small random generator of the particle code.
#pragma once

#include <cstdint>

namespace engine {

// 16384 stands for 1.0; 4096 entries per turn, the cosine of index k is entry k + 1024.
constexpr int sineEntries = 5120;
constexpr int sineTurn = 4096;
constexpr int sineMask = 4095;
constexpr int cosineOffset = 1024;
// The step is stored as this double (2 pi / 4096 to twelve digits), so the table is exact.
constexpr double sineStep = 0.001533980788085938;
constexpr double sineScale = 16384.0;

extern int32_t SineTable[sineEntries];

// Angles of the shape generators: 16.16 fixed point in table units, one turn = 2^28.
using AngleIndex = uint32_t;
constexpr AngleIndex angleTurn = uint32_t(sineTurn) << 16;
inline int angleTableIndex(AngleIndex angle) { return int(angle >> 16) & sineMask; }
inline int32_t sineOf(AngleIndex angle) { return SineTable[angleTableIndex(angle)]; }
inline int32_t cosineOf(AngleIndex angle) { return SineTable[angleTableIndex(angle) + cosineOffset]; }

// Row r of the start-up frame; not rebuilt when a scene redirects the frame pointer.
constexpr int rowCount = 240;
extern uint8_t* RowTable[rowCount];

void buildSineTable();
void buildRowTable(uint8_t* workBuffer);

// x to the power y; 0 when x is 0 whatever y is. Callers pass x >= 0.
double power(double x, double y);

// The 16-bit generator; the effects' start-up seeds it again with its load value.
struct RandomStateRecord {
    uint16_t state = 19299;
};
extern RandomStateRecord RandomState;

void seedRandom(uint16_t value);
// In [-0.5, 0.5).
float randomUniform();
// Sum of n >= 1 successive uniform values (bell-shaped for larger n).
float randomSum(int n);

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Row by row, applied to column vectors: x' = m[0] x + m[1] y + m[2] z.
struct Matrix3 {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

Matrix3 matMul3(const Matrix3& a, const Matrix3& b);
float determinant3(const Matrix3& m);
Matrix3 inverse3(const Matrix3& m);
Vector3 transform3(const Matrix3& m, const Vector3& v);
// Right-handed rotation by angle (radians) about an axis of any non-zero length.
Matrix3 rotationFromAxisAngle(float angle, float ax, float ay, float az);

// Camera looking from eye at target, world z up: camera point = rotation p + translation.
struct CameraPose {
    Matrix3 rotation;
    Vector3 translation;
};
CameraPose lookAt(const Vector3& eye, const Vector3& target);

}  // namespace engine
