/*
 * Fills the sine and row tables, steps a 16-bit random generator and does small matrix work,
 * forming products in double and narrowing on storing. The tables hold zeros and null pointers
 * until their build functions run, so those come before any lookup. The random functions share one
 * state, so the order of calls decides the values. lookAt builds on the matrix part, using
 * inverse3 and transform3.
 */
#include "engine/math.h"

#include <cmath>

#include "video/video.h"

namespace engine {

int32_t SineTable[sineEntries] = {};
uint8_t* RowTable[rowCount] = {};
RandomStateRecord RandomState;

void buildSineTable() {
    for (int i = 0; i < sineEntries; ++i) {
        SineTable[i] = int32_t(std::lrint(sineScale * std::sin(double(i) * sineStep)));
    }
}

void buildRowTable(uint8_t* workBuffer) {
    for (int r = 0; r < rowCount; ++r) RowTable[r] = workBuffer + r * video::frameStride;
}

// The exponent t splits into a whole number n for ldexp and a rest in [-0.5, 0.5] for exp2:
// power(2, 3.5) has n = 4 and gives 2^-0.5 * 16, about 11.3.
double power(double x, double y) {
    if (x == 0.0) return 0.0;
    double t = y * std::log2(x);
    double n = std::nearbyint(t);
    return std::exp2(t - n) * std::ldexp(1.0, int(n));
}

void seedRandom(uint16_t value) { RandomState.state = value; }

// The state wraps modulo 65536 and is read as signed: from state 0 the calls give 1/65536, then
// 5032/65536.
float randomUniform() {
    RandomState.state = uint16_t(RandomState.state * 5031u + 1u);
    return float(int16_t(RandomState.state)) * (1.0f / 65536.0f);
}

float randomSum(int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += randomUniform();
    return sum;
}

Matrix3 matMul3(const Matrix3& a, const Matrix3& b) {
    Matrix3 c;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            c.m[r * 3 + k] = float(double(a.m[r * 3]) * b.m[k] + double(a.m[r * 3 + 1]) * b.m[3 + k] +
                                   double(a.m[r * 3 + 2]) * b.m[6 + k]);
        }
    }
    return c;
}

float determinant3(const Matrix3& m) {
    const float* v = m.m;
    double d = double(v[0]) * (double(v[4]) * v[8] - double(v[5]) * v[7]) -
               double(v[1]) * (double(v[3]) * v[8] - double(v[5]) * v[6]) +
               double(v[2]) * (double(v[3]) * v[7] - double(v[4]) * v[6]);
    return float(d);
}

// The adjugate over the determinant, which must not be zero; the cofactor signs sit in the order
// of the indices.
Matrix3 inverse3(const Matrix3& m) {
    const float* v = m.m;
    double d = 1.0 / double(determinant3(m));
    auto x = [&](int a, int b, int c, int e) { return float((double(v[a]) * v[b] - double(v[c]) * v[e]) * d); };
    Matrix3 r;
    r.m[0] = x(4, 8, 5, 7);
    r.m[1] = x(2, 7, 1, 8);
    r.m[2] = x(1, 5, 2, 4);
    r.m[3] = x(5, 6, 3, 8);
    r.m[4] = x(0, 8, 2, 6);
    r.m[5] = x(2, 3, 0, 5);
    r.m[6] = x(3, 7, 4, 6);
    r.m[7] = x(1, 6, 0, 7);
    r.m[8] = x(0, 4, 1, 3);
    return r;
}

Vector3 transform3(const Matrix3& m, const Vector3& p) {
    const float* v = m.m;
    return {float(double(v[0]) * p.x + double(v[1]) * p.y + double(v[2]) * p.z),
            float(double(v[3]) * p.x + double(v[4]) * p.y + double(v[5]) * p.z),
            float(double(v[6]) * p.x + double(v[7]) * p.y + double(v[8]) * p.z)};
}

// Goes through the unit quaternion of half the angle. A quarter turn about z has z = w = 0.7071,
// so m[0] = 0 and m[3] = 1: x turns onto y.
Matrix3 rotationFromAxisAngle(float angle, float ax, float ay, float az) {
    double k = 1.0 / std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
    double s = std::sin(double(angle) / 2.0);
    double x = ax * k * s, y = ay * k * s, z = az * k * s, w = std::cos(double(angle) / 2.0);
    Matrix3 r;
    r.m[0] = float(1.0 - 2.0 * (y * y + z * z));
    r.m[1] = float(2.0 * (x * y - w * z));
    r.m[2] = float(2.0 * (x * z + w * y));
    r.m[3] = float(2.0 * (x * y + w * z));
    r.m[4] = float(1.0 - 2.0 * (x * x + z * z));
    r.m[5] = float(2.0 * (y * z - w * x));
    r.m[6] = float(2.0 * (x * z - w * y));
    r.m[7] = float(2.0 * (y * z + w * x));
    r.m[8] = float(1.0 - 2.0 * (x * x + y * y));
    return r;
}

// The view must not be vertical, nor eye equal target: either makes a length divided by here zero.
CameraPose lookAt(const Vector3& eye, const Vector3& target) {
    double fx = double(target.x) - eye.x, fy = double(target.y) - eye.y, fz = double(target.z) - eye.z;
    double fl = 1.0 / std::sqrt(fx * fx + fy * fy + fz * fz);
    Vector3 f{float(fx * fl), float(fy * fl), float(fz * fl)};
    double rl = 1.0 / std::sqrt(double(f.y) * f.y + double(f.x) * f.x);
    Vector3 r{float(f.y * rl), float(-f.x * rl), 0.0f};
    // Points downward: looking along +y gives r = (1, 0, 0), u = (0, 0, -1).
    Vector3 u{float(double(f.y) * r.z - double(f.z) * r.y), float(double(f.z) * r.x - double(f.x) * r.z),
              float(double(f.x) * r.y - double(f.y) * r.x)};
    Matrix3 w;
    w.m[0] = r.x, w.m[1] = u.x, w.m[2] = f.x;
    w.m[3] = r.y, w.m[4] = u.y, w.m[5] = f.y;
    w.m[6] = r.z, w.m[7] = u.z, w.m[8] = f.z;
    CameraPose pose;
    pose.rotation = inverse3(w);
    // The translation cancels the rotated eye, so the eye lands on the camera's origin.
    Vector3 ve = transform3(pose.rotation, eye);
    pose.translation = {-ve.x, -ve.y, -ve.z};
    return pose;
}

}  // namespace engine
