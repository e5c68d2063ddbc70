// Vector2f, Vector3f, Vector4f: plain runs of 32-bit floats (x, y[, z[, w]])
// with nothing between them; records of these types cross the library
// boundary by address, so the component order is binding.
//
// The members are exported from QXM and defined out of line. The free
// helpers at the bottom (sums, Dot, Cross, ...) are library-internal
// conveniences: plain component-wise float arithmetic.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "qxm/export.h"

// Two 32-bit floats packed with no padding (8 bytes, checked by the static_assert below); the
// exported members are defined out of line, so only the private constexpr constructor and the free
// helpers at the bottom are visible here.
class QXM_API Vector2f {
 public:
  // x must stay at offset 0 and y at offset 4, because records are read as a plain float array
  // through GetPtr and the float* constructors; the static_asserts stop compilation if a field is
  // added, moved or padded.
  float x, y;

  Vector2f();  // (0, 0)
  Vector2f(float ax, float ay);
  // Explicit, so a float pointer never turns into a vector by implicit conversion.
  explicit Vector2f(const float* p);
  Vector2f(const Vector2f&) = default;
  Vector2f& operator=(const Vector2f& o);
  Vector2f& operator=(Vector2f&& o);

  void Set(float ax, float ay);
  Vector2f& operator+=(const Vector2f& o);
  Vector2f& operator-=(const Vector2f& o);
  Vector2f& operator*=(float s);
  Vector2f& operator/=(float s);
  Vector2f& Scale(const Vector2f& v);
  Vector2f operator-() const;
  // Exact component-wise comparison: NaN is unequal to everything.
  bool operator==(const Vector2f& o) const;
  bool operator!=(const Vector2f& o) const;

  float* GetPtr();
  const float* GetPtr() const;
  float& operator[](int i);
  const float& operator[](int i) const;

  static const Vector2f zero;
  static const Vector2f one;
  static const Vector2f xAxis;
  static const Vector2f yAxis;
  static const Vector2f infinityVec;
  static const float epsilon;
  static const float infinity;

 private:
  // Constant initialisation of the named constants, so that static objects in
  // other translation units may read them during their own construction.
  struct Literal {};
  // The private Literal tag keeps this constexpr constructor from competing with the public
  // (float, float) one, and only the class's own definitions can name the tag.
  constexpr Vector2f(Literal, float ax, float ay) noexcept : x(ax), y(ay) {}
};

// Three packed floats, 12 bytes, with y at 4 and z at 8; matrix code builds a Vector3f straight
// from a column's floats by pointer, so that code also depends on this layout.
class QXM_API Vector3f {
 public:
  float x, y, z;

  Vector3f();  // (0, 0, 0)
  Vector3f(float ax, float ay, float az);
  explicit Vector3f(const float* p);
  Vector3f(const Vector3f&) = default;
  Vector3f& operator=(const Vector3f& o);
  Vector3f& operator=(Vector3f&& o);

  void Set(float ax, float ay, float az);
  void Set(const float* p);
  Vector3f& operator+=(const Vector3f& o);
  Vector3f& operator-=(const Vector3f& o);
  Vector3f& operator*=(float s);
  Vector3f& operator/=(float s);
  Vector3f& Scale(const Vector3f& v);
  Vector3f operator-() const;
  bool operator==(const Vector3f& o) const;
  bool operator!=(const Vector3f& o) const;

  float magnitude() const;
  // Divides by the magnitude when it is above 1e-5, else becomes zero.
  Vector3f& Normalize();
  Vector3f normalized() const;  // UnitOrZero(*this)

  float* GetPtr();
  const float* GetPtr() const;
  float& operator[](int i);
  const float& operator[](int i) const;

  static const Vector3f zero;
  static const Vector3f one;
  static const Vector3f xAxis;
  static const Vector3f yAxis;
  static const Vector3f zAxis;
  static const Vector3f right;
  static const Vector3f up;
  static const Vector3f forward;
  static const Vector3f infinityVec;
  static const float epsilon;
  static const float infinity;

 private:
  struct Literal {};
  // Same tag scheme as Vector2f's, for the named constants above.
  constexpr Vector3f(Literal, float ax, float ay, float az) noexcept : x(ax), y(ay), z(az) {}
};

// Four packed floats, 16 bytes; unlike the smaller types it has no named constants and no
// constexpr path, and its default constructor leaves the components unset, so callers must write
// all four before reading.
class QXM_API Vector4f {
 public:
  float x, y, z, w;

  Vector4f();  // components left uninitialised
  Vector4f(float ax, float ay, float az, float aw);
  // Matrix code builds columns with this, passing w = 0 for an axis and w = 1 for a position.
  Vector4f(const Vector3f& v, float aw);
  explicit Vector4f(const float* p);
  Vector4f(const Vector4f&) = default;
  Vector4f& operator=(const Vector4f& o);
  Vector4f& operator=(Vector4f&& o);

  void Set(float ax, float ay, float az, float aw);
  void Set(const float* p);
  bool operator==(const Vector4f& o) const;
  bool operator==(const float* p) const;
  bool operator!=(const Vector4f& o) const;
  bool operator!=(const float* p) const;
  Vector4f operator-() const;

  float* GetPtr();
  const float* GetPtr() const;
  float& operator[](int i);
  const float& operator[](int i) const;
};

// Compile-time layout checks; a failure means records passed by address no longer match the float
// offsets that the pointer-based code uses.
static_assert(sizeof(Vector2f) == 8 && offsetof(Vector2f, y) == 4);
static_assert(sizeof(Vector3f) == 12 && offsetof(Vector3f, y) == 4 && offsetof(Vector3f, z) == 8);
static_assert(sizeof(Vector4f) == 16 && offsetof(Vector4f, z) == 8 && offsetof(Vector4f, w) == 12);

// v / |v| when |v| > 1e-5, else Vector3f::zero.
Vector3f UnitOrZero(const Vector3f& v);

// ---- internal helpers (not exported) --------------------------------------

inline Vector2f operator+(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x + b.x, a.y + b.y); }
inline Vector2f operator-(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x - b.x, a.y - b.y); }
inline Vector2f operator*(const Vector2f& a, float s) { return Vector2f(a.x * s, a.y * s); }
inline Vector2f operator*(float s, const Vector2f& a) { return Vector2f(a.x * s, a.y * s); }
// No zero guard: s = 0 gives infinities or NaN per component under IEEE float rules, so callers
// such as the perspective multiply check the divisor first.
inline Vector2f operator/(const Vector2f& a, float s) { return Vector2f(a.x / s, a.y / s); }
inline float Dot(const Vector2f& a, const Vector2f& b) { return a.x * b.x + a.y * b.y; }

inline Vector3f operator+(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3f operator-(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3f operator*(const Vector3f& a, float s) { return Vector3f(a.x * s, a.y * s, a.z * s); }
inline Vector3f operator*(float s, const Vector3f& a) { return Vector3f(a.x * s, a.y * s, a.z * s); }
inline Vector3f operator/(const Vector3f& a, float s) { return Vector3f(a.x / s, a.y / s, a.z / s); }
inline float Dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed: Cross((1,0,0), (0,1,0)) gives (0*0 - 0*1, 0*0 - 1*0, 1*1 - 0*0) = (0,0,1).
inline Vector3f Cross(const Vector3f& a, const Vector3f& b) {
  return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Skips the square root, so comparing lengths this way is cheaper than with Magnitude.
inline float SqrMagnitude(const Vector3f& v) { return Dot(v, v); }
inline float Magnitude(const Vector3f& v) { return std::sqrt(Dot(v, v)); }
inline float Distance(const Vector3f& a, const Vector3f& b) { return Magnitude(a - b); }
// Component-wise product.
inline Vector3f Scale(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z); }
// t is not clamped: t = 0.5 between (0,0,0) and (2,4,6) gives (1,2,3), while t = 2 extrapolates to
// (4,8,12).
inline Vector3f Lerp(const Vector3f& a, const Vector3f& b, float t) { return a + (b - a) * t; }

inline Vector4f operator+(const Vector4f& a, const Vector4f& b) {
  return Vector4f(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
inline Vector4f operator-(const Vector4f& a, const Vector4f& b) {
  return Vector4f(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
inline Vector4f operator*(const Vector4f& a, float s) { return Vector4f(a.x * s, a.y * s, a.z * s, a.w * s); }
// All four components count, w included: (1,0,0,1) dotted with itself is 2, not 1.
inline float Dot(const Vector4f& a, const Vector4f& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
