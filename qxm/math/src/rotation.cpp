/*
 * Converts between quaternions, 3x3 rotation matrices read as Get(row, column), basis vectors and
 * YXZ Euler angles. All matrix-to-quaternion work funnels through one row-wise helper, which the
 * matrix, forward/up and from-to conversions all feed. BuildFromToRotation writes a row-major 3x3
 * rotation that QuatBetween turns into a quaternion, and the twist query builds on QuatBetween.
 */
#include "qxm/rotation.h"

#include <algorithm>
#include <cmath>

void QuatToRotation3x3(const Quaternionf& q, Matrix3x3f& out) {
  // This is the standard unit-quaternion expansion; a non-unit q does not give a pure rotation.
  const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
  const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  out.Get(0, 0) = 1.0f - (yy + zz);
  out.Get(1, 0) = xy + wz;
  out.Get(2, 0) = xz - wy;
  out.Get(0, 1) = xy - wz;
  out.Get(1, 1) = 1.0f - (xx + zz);
  out.Get(2, 1) = yz + wx;
  out.Get(0, 2) = xz + wy;
  out.Get(1, 2) = yz - wx;
  out.Get(2, 2) = 1.0f - (xx + yy);
}

float DegreesBetween(const Vector3f& a, const Vector3f& b) {
  // For example, (1,0,0) and (0,1,0) give 90.
  const float d = std::clamp(Dot(UnitOrZero(a), UnitOrZero(b)), -1.0f, 1.0f);
  // acos(-1) in single precision times kQuatRadToDeg lands just above 180.
  return std::clamp(std::acos(d) * kQuatRadToDeg, 0.0f, 180.0f);
}

void QuatToRotation4x4(const Quaternionf& q, Matrix4x4f& out) {
  Matrix3x3f m;
  QuatToRotation3x3(q, m);
  out = m;
}

namespace {

// RotationToQuat for the matrix with rows (m00 m01 m02), (m10 m11 m12),
// (m20 m21 m22), taken by value so that the callers that build a matrix
// only to convert it keep it in registers.
Quaternionf QuatFromRows(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
                         float m22) {
  Quaternionf q;
  const float tr = m00 + m11 + m22;
  // A positive trace means |w| > 0.5, so w is found first and the division by s stays well away
  // from zero; identity gives tr = 3, s = 2 and w = 1.
  if (tr > 0.0f) {
    float s = std::sqrt(tr + 1.0f);
    q.w = s * 0.5f;
    s = 0.5f / s;
    q.x = (m21 - m12) * s;
    q.y = (m02 - m20) * s;
    q.z = (m10 - m01) * s;
  } else {
    const Matrix3x3f m(m00, m01, m02, m10, m11, m12, m20, m21, m22);
    // Otherwise the largest diagonal entry picks the dominant vector component i, with j and k
    // following cyclically. A half turn about x has diagonal (1,-1,-1), so i = 0, s = 2, x = 1 and
    // w = 0.
    int i = m11 > m00 ? 1 : 0;
    if (m22 > m.Get(i, i)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    float s = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
    q[i] = s * 0.5f;
    s = 0.5f / s;
    q.w = (m.Get(k, j) - m.Get(j, k)) * s;
    q[j] = (m.Get(j, i) + m.Get(i, j)) * s;
    q[k] = (m.Get(k, i) + m.Get(i, k)) * s;
  }
  // Renormalising absorbs rounding.
  const float len = Magnitude(q);
  return Quaternionf(q.x / len, q.y / len, q.z / len, q.w / len);
}

}  // namespace

void RotationToQuat(const Matrix3x3f& m, Quaternionf& out) {
  out = QuatFromRows(m.Get(0, 0), m.Get(0, 1), m.Get(0, 2), m.Get(1, 0), m.Get(1, 1), m.Get(1, 2), m.Get(2, 0),
                     m.Get(2, 1), m.Get(2, 2));
}

bool QuatFromForwardUp(const Vector3f& forward, const Vector3f& up, Quaternionf& out) {
  const float fl = forward.magnitude();
  if (fl < 1e-5f) return false;
  // z follows forward, x = up × z is perpendicular to both, and y = z × x completes the basis. A
  // zero forward, or an up parallel to forward, leaves no x and fails.
  const Vector3f z = forward / fl;
  const Vector3f xRaw = Cross(up, z);
  const float xl = xRaw.magnitude();
  if (xl < 1e-5f) return false;
  const Vector3f x = xRaw / xl;
  const Vector3f y = Cross(z, x);
  // x and z are unit and perpendicular, so y should be unit; a y pushed off unit length by
  // rounding is rejected.
  if (!(std::fabs(SqrMagnitude(y) - 1.0f) < 1e-6f)) return false;
  // The basis matrix: columns x, y, z.
  out = QuatFromRows(x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
  return true;
}

Quaternionf QuatBetween(const Vector3f& from, const Vector3f& to) {
  const float fl = from.magnitude(), tl = to.magnitude();
  // Near-zero inputs have no direction and give identity. The others are normalised because
  // BuildFromToRotation treats their dot as a cosine.
  if (fl < 1e-5f || tl < 1e-5f) return Quaternionf::identity();
  float r[9];
  BuildFromToRotation(from / fl, to / tl, r);
  return QuatFromRows(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
}

Quaternionf QuatTwistAboutAxis(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d,
                               float eps) {
  const Vector3f n = UnitOrZero(b - a);
  // Projects c and d into the plane perpendicular to the a→b axis; a projection shorter than eps
  // has no direction and gives identity.
  const Vector3f pc = (c - a) - n * Dot(c - a, n);
  const float pcl = pc.magnitude();
  if (pcl < eps) return Quaternionf::identity();
  const Vector3f pd = (d - a) - n * Dot(d - a, n);
  const float pdl = pd.magnitude();
  if (pdl < eps) return Quaternionf::identity();
  const Vector3f uc = pcl > 1e-5f ? pc / pcl : Vector3f::zero;
  const Vector3f ud = pdl > 1e-5f ? pd / pdl : Vector3f::zero;
  // With eps = 0.01, projections within about 8° of opposite (dot below -0.99) take the half turn
  // below. That uses the twist axis rather than whichever perpendicular BuildFromToRotation would
  // pick.
  if (Dot(uc, ud) >= eps - 1.0f) return QuatBetween(uc, ud);
  // Opposite directions: the half turn about the axis.
  const Vector3f axis = UnitOrZero(b - a);
  const float s = std::sin(1.5707964f);
  return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(1.5707964f));
}

void BuildFromToRotation(const Vector3f& from, const Vector3f& to, float out[9]) {
  const float e = Dot(from, to);
  // Nearly equal directions give identity.
  if (static_cast<double>(e) > 0.999999) {
    const float id[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 9; ++i) out[i] = id[i];
    return;
  }
  if (static_cast<double>(e) < -0.999999) {
    // Nearly opposite: any axis perpendicular to from serves; take one away
    // from from's dominant direction.
    Vector3f left(0.0f, from.z, -from.y);
    // (0, z, -y) is perpendicular to from but vanishes when from is close to the x axis, so (-z,
    // 0, x) is used then.
    if (static_cast<double>(from.y * from.y + from.z * from.z) < 1e-6) left = Vector3f(-from.z, 0.0f, from.x);
    left /= left.magnitude();
    // The matrix -f fᵀ + up upᵀ - left leftᵀ keeps up and negates from and left, which is a half
    // turn about up.
    const Vector3f up = Cross(left, from);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[3 * r + c] = -from[r] * from[c] + up[r] * up[c] - left[r] * left[c];
    return;
  }
  const Vector3f v = Cross(from, to);
  // For unit inputs, h = (1 - e) / |v|² equals 1/(1 + e). out is row-major: x to y gives e = 0, v
  // = (0,0,1) and rows (0,-1,0), (1,0,0), (0,0,1).
  const float h = (1.0f - e) / Dot(v, v);
  out[0] = e + h * v.x * v.x;
  out[1] = h * v.x * v.y - v.z;
  out[2] = h * v.x * v.z + v.y;
  out[3] = h * v.x * v.y + v.z;
  out[4] = e + h * v.y * v.y;
  out[5] = h * v.y * v.z - v.x;
  out[6] = h * v.x * v.z - v.y;
  out[7] = h * v.y * v.z + v.x;
  out[8] = e + h * v.z * v.z;
}

namespace {

constexpr double kTwoPi = 6.2831854820251465;  // 2*pi rounded to float

float WrapAngle(float a) {
  // Applies a single shift of one turn: angles below -1e-4 gain 2π (-π/2 becomes about 4.712389),
  // and angles just under 2π or above lose 2π.
  if (static_cast<double>(a) < -1e-4) return static_cast<float>(static_cast<double>(a) + kTwoPi);
  if (static_cast<double>(a) > 6.2830853) return static_cast<float>(static_cast<double>(a) - kTwoPi);
  return a;
}

}  // namespace

bool RotationToEulerYXZ(const Matrix3x3f& m, Vector3f& out) {
  const double m12 = static_cast<double>(m.Get(1, 2));
  // Away from gimbal lock, x = asin(-m12), y comes from the third column and z from the second
  // row; identity yields (0,0,0) and true.
  if (m12 < 0.999 && m12 > -0.999) {
    out.x = WrapAngle(std::asin(-m.Get(1, 2)));
    out.y = WrapAngle(std::atan2(m.Get(0, 2), m.Get(2, 2)));
    out.z = WrapAngle(std::atan2(m.Get(1, 0), m.Get(1, 1)));
    return true;
  }
  // At |m12| >= 0.999, x is pinned to π/2, or 3π/2 for the positive side. z is set to 0 so that y
  // carries the combined turn, and false reports the degenerate case.
  if (m12 <= -0.999) {
    out.x = 1.5707964f;
    out.y = WrapAngle(std::atan2(m.Get(0, 1), m.Get(0, 0)));
    out.z = 0.0f;
    return false;
  }
  out.x = 4.712389f;
  out.y = WrapAngle(std::atan2(-m.Get(0, 1), m.Get(0, 0)));
  out.z = 0.0f;
  return false;
}
