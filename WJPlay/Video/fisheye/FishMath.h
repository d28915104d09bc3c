#pragma once
// The small matrix library of the fisheye drawing: vectors, quaternions and
// row-major 4x4 matrices, angles in degrees. Matrices go to GL transposed.

struct Vector3f {
    float x = 0, y = 0, z = 0;
    Vector3f() = default;
    Vector3f(float _x, float _y, float _z) : x(_x), y(_y), z(_z) {}

    Vector3f Cross(const Vector3f& v) const;
    Vector3f& Normalize();
    // Turns the vector by `angle` degrees about `axis`.
    void Rotate(float angle, const Vector3f& axis);
    float Dot(const Vector3f& v) const { return x * v.x + y * v.y + z * v.z; }

    Vector3f operator+(const Vector3f& v) const { return Vector3f(x + v.x, y + v.y, z + v.z); }
    Vector3f operator-(const Vector3f& v) const { return Vector3f(x - v.x, y - v.y, z - v.z); }
    Vector3f operator*(float f) const { return Vector3f(x * f, y * f, z * f); }
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    Quaternion() = default;
    Quaternion(float _x, float _y, float _z, float _w) : x(_x), y(_y), z(_z), w(_w) {}

    void Normalize();
    Quaternion Conjugate() const;
    // Euler angles (degrees) about x, y and z.
    Vector3f ToDegrees() const;
};

Quaternion operator*(const Quaternion& l, const Quaternion& r);
Quaternion operator*(const Quaternion& q, const Vector3f& v);

struct wjPersProjInfo {
    float FOV;  // degrees
    float Width;
    float Height;
    float zNear;
    float zFar;
};

struct wjOrthoProjInfo_S {
    float l, r, b, t, n, f;
};

class Matrix4f {
public:
    float m[4][4];

    Matrix4f() { InitIdentity(); }
    void InitIdentity();
    Matrix4f Transpose() const;
    Matrix4f operator*(const Matrix4f& r) const;
    // The matrix applied to the point (x, y, z, w).
    void Apply(const float in[4], float out[4]) const;

    void InitScaleTransform(float sx, float sy, float sz);
    // Rz * Ry * Rx.
    void InitRotateTransform(float rx, float ry, float rz);
    // Rx * Ry * Rz.
    void InitRotateTransformRE(float rx, float ry, float rz);
    void InitRotateTransform(const Quaternion& q);
    void InitTranslationTransform(float x, float y, float z);
    void InitCameraTransform(const Vector3f& target, const Vector3f& up);
    void InitPersProjTransform(const wjPersProjInfo& p);
    void InitOrthoProjTransform(const wjOrthoProjInfo_S& p);
    float Determinant() const;
    // Inverts in place; a singular matrix is left as it is (with a message).
    Matrix4f& Inverse();
};
