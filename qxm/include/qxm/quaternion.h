// Quaternionf: four 32-bit floats x, y, z, w (vector part first, scalar w
// last). A unit quaternion rotates by angle t about unit axis a when
// (x, y, z) = a*sin(t/2) and w = cos(t/2); the product a*b applies b first.
// Nothing forces unit length.
//
// Angles: radians unless a name says degrees. Radians become degrees with the
// single-precision factor 57.2958 (kQuatRadToDeg), degrees become radians as
// d/360*2*3.1415927 (QuatDegToRad); results depend on these exact factors.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qxm/vector.h"

class QXM_API Quaternionf {
 public:
  float x, y, z, w;

  Quaternionf();  // components left uninitialised
  Quaternionf(float ax, float ay, float az, float aw);
  explicit Quaternionf(const float* p);
  Quaternionf(const Quaternionf&) = default;
  Quaternionf& operator=(const Quaternionf& o);
  Quaternionf& operator=(Quaternionf&& o);

  void Set(float ax, float ay, float az, float aw);
  void Set(const Quaternionf& o);
  void Set(const float* p);
  static Quaternionf identity();  // (0, 0, 0, 1)

  // Exact: q and -q compare unequal, NaN is unequal to everything.
  bool operator==(const Quaternionf& o) const;
  bool operator!=(const Quaternionf& o) const;
  Quaternionf operator-() const;
  Quaternionf& operator+=(const Quaternionf& o);
  Quaternionf& operator-=(const Quaternionf& o);
  Quaternionf& operator*=(float s);
  Quaternionf& operator/=(float s);
  Quaternionf operator*(float s) const;
  Quaternionf& operator*=(const Quaternionf& b);  // this = this * b
  Vector3f operator*(const Vector3f& v) const;    // QuatRotate(*this, v)
  // p rotated about pivot.
  Vector3f ApplyRot(const Vector3f& pivot, const Vector3f& p) const;
  Vector3f GetAxis() const;  // UnitOrZero(x, y, z)

  // These three first flip the stored quaternion to w >= 0 (all four
  // components negated when w < 0), then use t = 2*acos(clamp(w, -1, 1)).
  float GetRadian();          // t
  float GetAngle();           // t * 57.2958, degrees
  Vector3f ToAngleSpeed();    // UnitOrZero(x, y, z) * t * 57.2958

  float* GetPtr();
  const float* GetPtr() const;
  float& operator[](int i);
  const float& operator[](int i) const;
};

static_assert(sizeof(Quaternionf) == 16 && offsetof(Quaternionf, x) == 0 && offsetof(Quaternionf, w) == 12);

// ---- free rotation functions (library-internal) ---------------------------

// Hamilton product a*b (b applied first). Inline: the scene graph's walks
// and the solvers call these two in their innermost loops.
inline Quaternionf QuatProduct(const Quaternionf& a, const Quaternionf& b) {
#if defined(__SSE2__)
  // The scalar form below, all four components at once: each one's products
  // in the same order, w's subtractions as additions of negated products
  // (the same values bit for bit).
  const __m128 va = _mm_loadu_ps(&a.x);
  const __m128 vb = _mm_loadu_ps(&b.x);
  const __m128 negateW = _mm_set_ps(-0.0f, 0.0f, 0.0f, 0.0f);
  const __m128 t0 = _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 3, 3, 3)), vb);
  const __m128 t1 = _mm_xor_ps(
      _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(0, 2, 1, 0)), _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(0, 3, 3, 3))),
      negateW);
  const __m128 t2 = _mm_xor_ps(
      _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(1, 0, 2, 1)), _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(1, 1, 0, 2))),
      negateW);
  const __m128 t3 =
      _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(2, 1, 0, 2)), _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 0, 2, 1)));
  Quaternionf r;
  _mm_storeu_ps(&r.x, _mm_sub_ps(_mm_add_ps(_mm_add_ps(t0, t1), t2), t3));
  return r;
#else
  return Quaternionf(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                     a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
#endif
}
// v times the rotation matrix of q written with the unnormalised q.
inline Vector3f QuatRotate(const Quaternionf& q, const Vector3f& v) {
  const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
  const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  return Vector3f((1.0f - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
                  (xy + wz) * v.x + (1.0f - (xx + zz)) * v.y + (yz - wx) * v.z,
                  (xz - wy) * v.x + (yz + wx) * v.y + (1.0f - (xx + yy)) * v.z);
}
// Shortest-path normalised blend from a (t = 0) to b or -b (t = 1); no guard
// for a zero-length result.
Quaternionf QuatBlend(const Quaternionf& a, const Quaternionf& b, float t);
// Same axis, angle reduced by |degrees|; identity when that reaches zero.
Quaternionf QuatShrinkAngle(const Quaternionf& q, float degrees);
// Angle clamped to at most |maxDegrees|; the result has w >= 0.
Quaternionf QuatLimitAngle(const Quaternionf& q, float maxDegrees);
// Middle joint of a two-segment chain: len1 from p1, len2 from p2, on the
// side of hint when the triangle exists.
Vector3f PlaceMiddleJoint(const Vector3f& p1, const Vector3f& p2, const Vector3f& hint, float len1, float len2);

// ---- internal helpers (not exported) --------------------------------------

constexpr float kQuatRadToDeg = 57.2958f;
inline float QuatDegToRad(float degrees) { return degrees / 360.0f * 2.0f * 3.1415927f; }

inline Quaternionf operator+(const Quaternionf& a, const Quaternionf& b) {
  return Quaternionf(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
inline Quaternionf operator-(const Quaternionf& a, const Quaternionf& b) {
  return Quaternionf(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
inline Quaternionf operator*(const Quaternionf& a, const Quaternionf& b) { return QuatProduct(a, b); }
inline float Dot(const Quaternionf& a, const Quaternionf& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float SqrMagnitude(const Quaternionf& q) { return Dot(q, q); }
inline float Magnitude(const Quaternionf& q) { return std::sqrt(Dot(q, q)); }
// The inverse rotation of a unit quaternion.
inline Quaternionf Conjugate(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }
// q / |q| with no zero guard.
inline Quaternionf Normalize(const Quaternionf& q) {
  float m = Magnitude(q);
  return Quaternionf(q.x / m, q.y / m, q.z / m, q.w / m);
}
// q / |q|, or the identity when |q| < 1e-5.
inline Quaternionf NormalizeSafe(const Quaternionf& q) {
  float m = Magnitude(q);
  if (m < 1e-5f) return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
  return Quaternionf(q.x / m, q.y / m, q.z / m, q.w / m);
}
// Rotation by radians about a unit axis.
inline Quaternionf QuatFromAxisAngle(const Vector3f& unitAxis, float radians) {
  float s = std::sin(radians * 0.5f);
  return Quaternionf(unitAxis.x * s, unitAxis.y * s, unitAxis.z * s, std::cos(radians * 0.5f));
}
