/*
 * Implements the vector, quaternion and 4x4 matrix operations declared in FishMath.h, converting
 * degrees with rad and deg. Matrices are row-major and act on column vectors through Apply, so in
 * a product A * B the transform B is applied first. The Init builders overwrite the matrix, either
 * all sixteen entries or the identity plus their own, and compose through operator*. Determinant
 * and Inverse work in double and convert back to float.
 */
#include "FishMath.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
const double kPi = 3.14159265358979323846;
inline float rad(float deg) { return static_cast<float>(deg * kPi / 180.0); }
inline float deg(double r) { return static_cast<float>(r * 180.0 / kPi); }
}  // namespace

Vector3f Vector3f::Cross(const Vector3f& v) const
{
    return Vector3f(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
}

Vector3f& Vector3f::Normalize()
{
    const float len = std::sqrt(x * x + y * y + z * z);
    // A zero-length vector is left as it is rather than divided by zero.
    if (len > 0) {
        x /= len;
        y /= len;
        z /= len;
    }
    return *this;
}

void Vector3f::Rotate(float angle, const Vector3f& axis)
{
    // The rotation quaternion carries sin and cos of half the angle; the axis is used as given, so
    // it needs unit length for r to be a pure rotation.
    const float s = std::sin(rad(angle / 2)), c = std::cos(rad(angle / 2));
    const Quaternion r(axis.x * s, axis.y * s, axis.z * s, c);
    // r * v reads v as a quaternion with w = 0, and the conjugate on the right gives the turned
    // vector: (1, 0, 0) turned 90 degrees about (0, 0, 1) comes out as (0, 1, 0).
    const Quaternion w = (r * *this) * r.Conjugate();
    x = w.x;
    y = w.y;
    z = w.z;
}

void Quaternion::Normalize()
{
    const float len = std::sqrt(x * x + y * y + z * z + w * w);
    // Same zero-length guard as for vectors.
    if (len > 0) {
        x /= len;
        y /= len;
        z /= len;
        w /= len;
    }
}

Quaternion Quaternion::Conjugate() const { return Quaternion(-x, -y, -z, w); }

Vector3f Quaternion::ToDegrees() const
{
    // For a unit quaternion the acos argument equals 1 - 2(x*x + y*y) and stays within [-1, 1];
    // normalize first, or acos can return NaN.
    const double f[3] = {std::atan2(x * z + y * w, x * w - y * z), std::acos(-x * x - y * y + z * z + w * w),
                         std::atan2(x * z - y * w, x * w + y * z)};
    return Vector3f(deg(f[0]), deg(f[1]), deg(f[2]));
}

Quaternion operator*(const Quaternion& l, const Quaternion& r)
{
    // Hamilton product with the scalar in w; it does not commute, so the order of l and r matters.
    return Quaternion(l.x * r.w + l.w * r.x + l.y * r.z - l.z * r.y, l.y * r.w + l.w * r.y + l.z * r.x - l.x * r.z,
                      l.z * r.w + l.w * r.z + l.x * r.y - l.y * r.x, l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z);
}

Quaternion operator*(const Quaternion& q, const Vector3f& v)
{
    // The same product with v read as (v.x, v.y, v.z, 0), which spares Rotate from building a
    // quaternion.
    return Quaternion(q.w * v.x + q.y * v.z - q.z * v.y, q.w * v.y + q.z * v.x - q.x * v.z,
                      q.w * v.z + q.x * v.y - q.y * v.x, -q.x * v.x - q.y * v.y - q.z * v.z);
}

void Matrix4f::InitIdentity()
{
    std::memset(m, 0, sizeof(m));
    m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1;
}

Matrix4f Matrix4f::Transpose() const
{
    Matrix4f t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            t.m[i][j] = m[j][i];
    return t;
}

Matrix4f Matrix4f::operator*(const Matrix4f& r) const
{
    Matrix4f out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.m[i][j] = m[i][0] * r.m[0][j] + m[i][1] * r.m[1][j] + m[i][2] * r.m[2][j] + m[i][3] * r.m[3][j];
    return out;
}

void Matrix4f::Apply(const float in[4], float out[4]) const
{
    // out = M * in with in as a column; with w = 1 the translation in column 3 is added, with w =
    // 0 it is not.
    for (int i = 0; i < 4; ++i)
        out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3] * in[3];
}

void Matrix4f::InitScaleTransform(float sx, float sy, float sz)
{
    InitIdentity();
    m[0][0] = sx;
    m[1][1] = sy;
    m[2][2] = sz;
}

namespace {
void rot_x(Matrix4f* r, float a)
{
    r->InitIdentity();
    const float c = std::cos(rad(a)), s = std::sin(rad(a));
    // For positive a this turns y toward z: Rx applied to (0, 1, 0) gives (0, cos a, sin a).
    r->m[1][1] = c; r->m[1][2] = -s;
    r->m[2][1] = s; r->m[2][2] = c;
}
void rot_y(Matrix4f* r, float a)
{
    r->InitIdentity();
    const float c = std::cos(rad(a)), s = std::sin(rad(a));
    r->m[0][0] = c; r->m[0][2] = s;
    r->m[2][0] = -s; r->m[2][2] = c;
}
void rot_z(Matrix4f* r, float a)
{
    r->InitIdentity();
    const float c = std::cos(rad(a)), s = std::sin(rad(a));
    r->m[0][0] = c; r->m[0][1] = -s;
    r->m[1][0] = s; r->m[1][1] = c;
}
}  // namespace

void Matrix4f::InitRotateTransform(float rx, float ry, float rz)
{
    // With column vectors the point is turned about x first, then about y, then about z.
    Matrix4f x, y, z;
    rot_x(&x, rx);
    rot_y(&y, ry);
    rot_z(&z, rz);
    *this = z * y * x;
}

void Matrix4f::InitRotateTransformRE(float rx, float ry, float rz)
{
    // The reverse order: about z first, then y, then x.
    Matrix4f x, y, z;
    rot_x(&x, rx);
    rot_y(&y, ry);
    rot_z(&z, rz);
    *this = x * y * z;
}

void Matrix4f::InitRotateTransform(const Quaternion& q)
{
    // Expects a unit q; the 3x3 block then performs the same turn as Rotate's r * v * conj(r).
    const float yy = q.y * q.y, zz = q.z * q.z, xy = q.x * q.y, wz = q.w * q.z, xz = q.x * q.z, wy = q.w * q.y,
                xx = q.x * q.x, yz = q.y * q.z, wx = q.w * q.x;
    InitIdentity();
    m[0][0] = 1 - 2 * yy - 2 * zz; m[0][1] = 2 * xy - 2 * wz;     m[0][2] = 2 * xz + 2 * wy;
    m[1][0] = 2 * xy + 2 * wz;     m[1][1] = 1 - 2 * xx - 2 * zz; m[1][2] = 2 * yz - 2 * wx;
    m[2][0] = 2 * xz - 2 * wy;     m[2][1] = 2 * yz + 2 * wx;     m[2][2] = 1 - 2 * xx - 2 * yy;
}

void Matrix4f::InitTranslationTransform(float x, float y, float z)
{
    InitIdentity();
    m[0][3] = x;
    m[1][3] = y;
    m[2][3] = z;
}

void Matrix4f::InitCameraTransform(const Vector3f& target, const Vector3f& up)
{
    // Rows u, v and n form the camera basis, with n along the target, u = up x n and v = n x u. If
    // up is parallel to target, u comes out zero, and Normalize leaves u and v at zero.
    Vector3f n = target;
    n.Normalize();
    Vector3f u = up;
    u.Normalize();
    u = u.Cross(n);
    u.Normalize();
    const Vector3f v = n.Cross(u);
    InitIdentity();
    m[0][0] = u.x; m[0][1] = u.y; m[0][2] = u.z;
    m[1][0] = v.x; m[1][1] = v.y; m[1][2] = v.z;
    m[2][0] = n.x; m[2][1] = n.y; m[2][2] = n.z;
}

void Matrix4f::InitPersProjTransform(const wjPersProjInfo& p)
{
    // A zero height falls back to aspect 1. Example: FOV 90 at 1600 x 900 gives t = 1 and ar of
    // about 1.778, so m[0][0] is about 0.5625 and m[1][1] = 1.
    const float ar = p.Height != 0 ? p.Width / p.Height : 1;
    const float range = p.zNear - p.zFar;
    const float t = std::tan(rad(p.FOV / 2));
    std::memset(m, 0, sizeof(m));
    m[0][0] = 1 / (t * ar);
    m[1][1] = 1 / t;
    m[2][2] = range != 0 ? (-p.zNear - p.zFar) / range : 1;
    m[2][3] = range != 0 ? 2 * p.zFar * p.zNear / range : 0;
    // This copies z into w, so the later divide by w scales x and y by 1/z.
    m[3][2] = 1;
}

void Matrix4f::InitOrthoProjTransform(const wjOrthoProjInfo_S& p)
{
    InitIdentity();
    // Any zero-width extent leaves the identity.
    if (p.r == p.l || p.t == p.b || p.f == p.n)
        return;
    // Maps l..r onto -1..1: l = 0, r = 4 gives scale 0.5 and offset -1.
    m[0][0] = 2 / (p.r - p.l);
    m[0][3] = -(p.r + p.l) / (p.r - p.l);
    m[1][1] = 2 / (p.t - p.b);
    m[1][3] = -(p.t + p.b) / (p.t - p.b);
    m[2][2] = 2 / (p.f - p.n);
    m[2][3] = -(p.f + p.n) / (p.f - p.n);
}

namespace {
double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}
}  // namespace

float Matrix4f::Determinant() const
{
    double det = 0;
    // Expansion along row 0: each minor drops row 0 and column c, and the signs alternate +, -, +,
    // -.
    for (int c = 0; c < 4; ++c) {
        double minor[9];
        int k = 0;
        for (int i = 1; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (j != c)
                    minor[k++] = m[i][j];
        const double d = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7], minor[8]);
        det += (c % 2 ? -1 : 1) * m[0][c] * d;
    }
    return static_cast<float>(det);
}

Matrix4f& Matrix4f::Inverse()
{
    // Gauss-Jordan elimination with partial pivoting, in double.
    double a[4][8];
    // The augmented block [M | I]; once the left half becomes I, the right half holds the inverse.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            a[i][j] = j < 4 ? m[i][j] : (j - 4 == i ? 1 : 0);
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        // Picks the largest magnitude at or below the diagonal, which limits the growth of
        // rounding errors.
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // m has not been written yet, so a singular matrix stays unchanged.
        if (std::fabs(a[pivot][col]) < 1e-12) {
            std::printf("Matrix4f erro det=0.0!\n");
            return *this;
        }
        if (pivot != col)
            for (int j = 0; j < 8; ++j) {
                const double t = a[col][j];
                a[col][j] = a[pivot][j];
                a[pivot][j] = t;
            }
        const double p = a[col][col];
        for (int j = 0; j < 8; ++j)
            a[col][j] /= p;
        // Clears the column in the rows above as well as below, so no back substitution is needed.
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double f = a[r][col];
            for (int j = 0; j < 8; ++j)
                a[r][j] -= f * a[col][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = static_cast<float>(a[i][j + 4]);
    return *this;
}
