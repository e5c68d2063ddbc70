/*
 * Implements a four-float quaternion with x, y, z, w stored in that order and w as the scalar
 * part, plus free functions built on it. The component operators act element by element, while
 * rotation goes through QuatProduct and QuatRotate. The free functions blend two rotations, shrink
 * or cap a rotation's angle about its own axis, and place the middle joint of a two-segment chain
 * between two end points.
 */
#include "qxm/quaternion.h"

#include <algorithm>
#include <cmath>

// Left uninitialised on purpose, like Vector4f.
// NOLINTNEXTLINE
Quaternionf::Quaternionf() {}
Quaternionf::Quaternionf(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
Quaternionf::Quaternionf(const float* p) : x(p[0]), y(p[1]), z(p[2]), w(p[3]) {}
Quaternionf& Quaternionf::operator=(const Quaternionf& o) = default;
Quaternionf& Quaternionf::operator=(Quaternionf&& o) = default;

void Quaternionf::Set(float ax, float ay, float az, float aw) {
  x = ax;
  y = ay;
  z = az;
  w = aw;
}
void Quaternionf::Set(const Quaternionf& o) { *this = o; }
void Quaternionf::Set(const float* p) {
  x = p[0];
  y = p[1];
  z = p[2];
  w = p[3];
}
Quaternionf Quaternionf::identity() { return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f); }

bool Quaternionf::operator==(const Quaternionf& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
bool Quaternionf::operator!=(const Quaternionf& o) const { return !(*this == o); }
Quaternionf Quaternionf::operator-() const { return Quaternionf(-x, -y, -z, -w); }
Quaternionf& Quaternionf::operator+=(const Quaternionf& o) {
  x += o.x;
  y += o.y;
  z += o.z;
  w += o.w;
  return *this;
}
Quaternionf& Quaternionf::operator-=(const Quaternionf& o) {
  x -= o.x;
  y -= o.y;
  z -= o.z;
  w -= o.w;
  return *this;
}
Quaternionf& Quaternionf::operator*=(float s) {
  x *= s;
  y *= s;
  z *= s;
  w *= s;
  return *this;
}
Quaternionf& Quaternionf::operator/=(float s) {
  x /= s;
  y /= s;
  z /= s;
  w /= s;
  return *this;
}
Quaternionf Quaternionf::operator*(float s) const { return Quaternionf(x * s, y * s, z * s, w * s); }
Quaternionf& Quaternionf::operator*=(const Quaternionf& b) {
  *this = QuatProduct(*this, b);
  return *this;
}
Vector3f Quaternionf::operator*(const Vector3f& v) const { return QuatRotate(*this, v); }
// Rotates p about pivot: with pivot (1,0,0), p (2,0,0) and a 90° turn about z, the result is
// (1,1,0).
Vector3f Quaternionf::ApplyRot(const Vector3f& pivot, const Vector3f& p) const {
  return pivot + QuatRotate(*this, p - pivot);
}
Vector3f Quaternionf::GetAxis() const { return UnitOrZero(Vector3f(x, y, z)); }

namespace {

// The shared first step of the angle queries: flip the stored quaternion to
// w >= 0, then t = 2*acos(clamp(w)).
float PositiveHalfAngleRadians(Quaternionf& q) {
  // After the flip, acos(w) lies in [0, π/2], so the result lies in [0, π]. The flip is written
  // back to the caller's quaternion, which is why the angle queries are non-const. Example: w =
  // -0.7071 becomes 0.7071, giving π/2.
  if (q.w < 0.0f) q = -q;
  return 2.0f * std::acos(std::clamp(q.w, -1.0f, 1.0f));
}

}  // namespace

float Quaternionf::GetRadian() { return PositiveHalfAngleRadians(*this); }
float Quaternionf::GetAngle() { return PositiveHalfAngleRadians(*this) * kQuatRadToDeg; }
Vector3f Quaternionf::ToAngleSpeed() {
  float degrees = PositiveHalfAngleRadians(*this) * kQuatRadToDeg;
  // The unit axis is scaled by the angle in degrees, so 90° about z gives (0,0,90).
  return UnitOrZero(Vector3f(x, y, z)) * degrees;
}

float* Quaternionf::GetPtr() { return &x; }
const float* Quaternionf::GetPtr() const { return &x; }
float& Quaternionf::operator[](int i) { return (&x)[i]; }
const float& Quaternionf::operator[](int i) const { return (&x)[i]; }

// ---- free functions ------------------------------------------------------------

Quaternionf QuatBlend(const Quaternionf& a, const Quaternionf& b, float t) {
  // A negative dot puts a and b in opposite hemispheres, so the blend heads toward -b to follow
  // the shorter arc; the lerped result is then renormalised.
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  Quaternionf r;
  if (d < 0.0f) {
    r = Quaternionf(a.x - (b.x + a.x) * t, a.y - (b.y + a.y) * t, a.z - (b.z + a.z) * t, a.w - (b.w + a.w) * t);
  } else {
    r = Quaternionf(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
  }
  float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  return Quaternionf(r.x / len, r.y / len, r.z / len, r.w / len);
}

namespace {

Quaternionf AxisHalfAngle(const Vector3f& axis, float halfRadians) {
  Vector3f a = UnitOrZero(axis);
  // Builds the rotation of twice halfRadians about the normalised axis.
  float s = std::sin(halfRadians);
  return Quaternionf(a.x * s, a.y * s, a.z * s, std::cos(halfRadians));
}

}  // namespace

Quaternionf QuatShrinkAngle(const Quaternionf& q, float degrees) {
  float s = q.w < 0.0f ? -1.0f : 1.0f;
  // theta is the rotation angle in degrees, taken from |w|; the axis sign in s is matched to it so
  // that axis and angle describe the same rotation.
  float theta = 2.0f * std::acos(std::clamp(std::fabs(q.w), -1.0f, 1.0f)) * kQuatRadToDeg;
  Vector3f axis = UnitOrZero(Vector3f(s * q.x, s * q.y, s * q.z));
  float d = std::fabs(degrees);
  if (d >= theta) return Quaternionf::identity();
  // This is half the remaining angle in radians: 90° about y shrunk by 30 gives h = π/6, and the
  // result is 60° about y.
  float h = (theta - d) / 360.0f * 2.0f * 3.1415927f * 0.5f;
  return AxisHalfAngle(axis, h);
}

Quaternionf QuatLimitAngle(const Quaternionf& q, float maxDegrees) {
  Quaternionf p = q.w < 0.0f ? -q : q;
  float theta = 2.0f * std::acos(std::clamp(p.w, -1.0f, 1.0f)) * kQuatRadToDeg;
  float d = std::fabs(maxDegrees);
  // Within the limit, the w >= 0 form is returned unchanged. Otherwise the axis is kept and the
  // angle is set to |maxDegrees|, so 120° capped at 45 gives 45°.
  if (d >= theta) return p;
  float h = d / 360.0f * 2.0f * 3.1415927f * 0.5f;
  return AxisHalfAngle(UnitOrZero(Vector3f(p.x, p.y, p.z)), h);
}

Vector3f PlaceMiddleJoint(const Vector3f& p1, const Vector3f& p2, const Vector3f& hint, float len1, float len2) {
  float m = std::fabs(len1);
  float o = std::fabs(len2);
  Vector3f e = p1 - p2;
  float l = e.magnitude();
  // When the end points coincide, each end reaches its own length toward hint and the two reach
  // points are averaged.
  if (l < 1e-6f) {
    Vector3f u1 = UnitOrZero(hint - p1);
    Vector3f u2 = UnitOrZero(hint - p2);
    return ((p1 + u1 * m) + (p2 + u2 * o)) * 0.5f;
  }
  if (l > m + o) {
    if (m + o != 0.0f) {
      // Out of reach, the joint lies on the segment with its distances from p1 and p2 in the ratio
      // len1:len2; p1 = 0, p2 = (10,0,0) and lengths 3 and 1 give (7.5,0,0).
      float k = m / (m + o);
      return p1 * (1.0f - k) + p2 * k;
    }
    return (p1 + p2) * 0.5f;
  }
  Vector3f u = e / l;
  // u points from p2 to p1. When one length exceeds the other plus the gap, no triangle can form,
  // and the joint is put on the line beyond the end point whose segment is shorter.
  if (o > l + m) return ((p2 + u * o) + (p1 + u * m)) * 0.5f;
  if (m > l + o) return ((p2 - u * o) + (p1 - u * m)) * 0.5f;

  // A zero second segment reaching exactly (l == m) would give 0/0 here; the
  // joint then sits on p2, which c = 1 yields.
  const float twoOL = 2.0f * o * l;
  // c is the cosine of the angle at p2 between e and the second segment: with l = 5, len2 = 3 and
  // len1 = 4, it is (25+9-16)/30 = 0.6.
  float c = twoOL > 0.0f ? std::clamp((l * l + o * o - m * m) / twoOL, -1.0f, 1.0f) : 1.0f;
  Vector3f n = UnitOrZero(Cross(hint - p2, e));
  float h = std::acos(c) * kQuatRadToDeg / 360.0f * 2.0f * 3.1415927f * 0.5f;
  float sh = std::sin(h), ch = std::cos(h);
  Quaternionf qPlus(n.x * sh, n.y * sh, n.z * sh, ch);
  Quaternionf qMinus(-n.x * sh, -n.y * sh, -n.z * sh, ch);
  // The two candidates rotate e by plus or minus that angle about the normal of the plane through
  // hint, p2 and p1, then scale it to len2 from p2.
  Vector3f cPlus = p2 + QuatRotate(qPlus, e) * o / l;
  Vector3f cMinus = p2 + QuatRotate(qMinus, e) * o / l;
  // The candidate nearer hint wins, and a tie goes to cMinus.
  if (SqrMagnitude(cMinus - hint) > SqrMagnitude(cPlus - hint)) return cPlus;
  return cMinus;
}
