// Free rotation functions that go through a matrix (library-internal, not
// exported). Quaternions are x, y, z, w; matrices column-major.
#pragma once

#include "qxm/matrix.h"
#include "qxm/quaternion.h"
#include "qxm/vector.h"

// Rotation matrix of q written with the unnormalised q.
void QuatToRotation3x3(const Quaternionf& q, Matrix3x3f& out);
// The same 3x3 block, zero translation, bottom row (0, 0, 0, 1).
void QuatToRotation4x4(const Quaternionf& q, Matrix4x4f& out);
// Unit quaternion of a rotation matrix (the result is divided by its length).
void RotationToQuat(const Matrix3x3f& m, Quaternionf& out);
// Look rotation: local +z along forward, +y towards up. False (out left
// untouched) when forward is shorter than 1e-5 or parallel to up.
bool QuatFromForwardUp(const Vector3f& forward, const Vector3f& up, Quaternionf& out);
// Shortest rotation carrying the direction of from onto that of to; the
// identity when either is shorter than 1e-5.
Quaternionf QuatBetween(const Vector3f& from, const Vector3f& to);
// Angle between the directions of a and b in degrees, 0..180; 90 when either
// is the zero vector (it has no direction, so the dot product is 0).
float DegreesBetween(const Vector3f& a, const Vector3f& b);
// Rotation about the axis a->b carrying c onto d as seen around the axis.
// Callers pass eps = 1e-6.
Quaternionf QuatTwistAboutAxis(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d,
                               float eps);
// Row-major (index 3r + c) rotation taking unit vector from onto unit
// vector to; callers transpose it into a column-major matrix.
void BuildFromToRotation(const Vector3f& from, const Vector3f& to, float out[9]);
// Angles (x, y, z) in radians with m = Ry(y) * Rx(x) * Rz(z), each wrapped to
// [-1e-4, 2pi - 1e-4]. False in the gimbal-locked case (|m12| >= 0.999,
// z set to 0).
bool RotationToEulerYXZ(const Matrix3x3f& m, Vector3f& out);

// QuatRotate(q, v) for many v and one q: the coefficients formed once, each
// product as QuatRotate forms it, so the values are the same bit for bit.
class QuatRotator {
 public:
  explicit QuatRotator(const Quaternionf& q) {
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    m_[0] = 1.0f - (yy + zz);
    m_[1] = xy - wz;
    m_[2] = xz + wy;
    m_[3] = xy + wz;
    m_[4] = 1.0f - (xx + zz);
    m_[5] = yz - wx;
    m_[6] = xz - wy;
    m_[7] = yz + wx;
    m_[8] = 1.0f - (xx + yy);
  }
  Vector3f operator()(const Vector3f& v) const {
    return Vector3f(m_[0] * v.x + m_[1] * v.y + m_[2] * v.z, m_[3] * v.x + m_[4] * v.y + m_[5] * v.z,
                    m_[6] * v.x + m_[7] * v.y + m_[8] * v.z);
  }

 private:
  float m_[9];
};
