/*
 * Defines two-, three- and four-component float vectors with component-wise arithmetic, exact
 * comparison, pointer and index access over their components, and shared constants. Normalising
 * treats a magnitude at or below 1e-5 as zero length and yields the zero vector rather than
 * dividing.
 */
#include "qxm/vector.h"

#include <cmath>
#include <limits>

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
}  // namespace

// ---- Vector2f ----------------------------------------------------------------

const Vector2f Vector2f::zero(Literal{}, 0.0f, 0.0f);
const Vector2f Vector2f::one(Literal{}, 1.0f, 1.0f);
const Vector2f Vector2f::xAxis(Literal{}, 1.0f, 0.0f);
const Vector2f Vector2f::yAxis(Literal{}, 0.0f, 1.0f);
const Vector2f Vector2f::infinityVec(Literal{}, kInf, kInf);
// Matches the 1e-5 threshold that Normalize and UnitOrZero write out as a literal.
const float Vector2f::epsilon = 1e-5f;
const float Vector2f::infinity = kInf;

Vector2f::Vector2f() : x(0.0f), y(0.0f) {}
Vector2f::Vector2f(float ax, float ay) : x(ax), y(ay) {}
// p must point to at least two floats.
Vector2f::Vector2f(const float* p) : x(p[0]), y(p[1]) {}
Vector2f& Vector2f::operator=(const Vector2f& o) = default;
Vector2f& Vector2f::operator=(Vector2f&& o) = default;

void Vector2f::Set(float ax, float ay) {
  x = ax;
  y = ay;
}
Vector2f& Vector2f::operator+=(const Vector2f& o) {
  x += o.x;
  y += o.y;
  return *this;
}
Vector2f& Vector2f::operator-=(const Vector2f& o) {
  x -= o.x;
  y -= o.y;
  return *this;
}
Vector2f& Vector2f::operator*=(float s) {
  x *= s;
  y *= s;
  return *this;
}
// No zero check: dividing by 0 gives infinity or NaN under IEEE float rules.
Vector2f& Vector2f::operator/=(float s) {
  x /= s;
  y /= s;
  return *this;
}
Vector2f& Vector2f::Scale(const Vector2f& v) {
  x *= v.x;
  y *= v.y;
  return *this;
}
Vector2f Vector2f::operator-() const { return Vector2f(-x, -y); }
// Exact comparison: 0 equals -0, and a NaN component makes a vector unequal even to itself.
bool Vector2f::operator==(const Vector2f& o) const { return x == o.x && y == o.y; }
bool Vector2f::operator!=(const Vector2f& o) const { return !(*this == o); }
float* Vector2f::GetPtr() { return &x; }
const float* Vector2f::GetPtr() const { return &x; }
// Indexes from x, so i must be 0 or 1, with y read as the float after x.
float& Vector2f::operator[](int i) { return (&x)[i]; }
const float& Vector2f::operator[](int i) const { return (&x)[i]; }

// ---- Vector3f ----------------------------------------------------------------

const Vector3f Vector3f::zero(Literal{}, 0.0f, 0.0f, 0.0f);
const Vector3f Vector3f::one(Literal{}, 1.0f, 1.0f, 1.0f);
const Vector3f Vector3f::xAxis(Literal{}, 1.0f, 0.0f, 0.0f);
const Vector3f Vector3f::yAxis(Literal{}, 0.0f, 1.0f, 0.0f);
const Vector3f Vector3f::zAxis(Literal{}, 0.0f, 0.0f, 1.0f);
const Vector3f Vector3f::right(Literal{}, 1.0f, 0.0f, 0.0f);
const Vector3f Vector3f::up(Literal{}, 0.0f, 1.0f, 0.0f);
const Vector3f Vector3f::forward(Literal{}, 0.0f, 0.0f, 1.0f);
const Vector3f Vector3f::infinityVec(Literal{}, kInf, kInf, kInf);
const float Vector3f::epsilon = 1e-5f;
const float Vector3f::infinity = kInf;

Vector3f::Vector3f() : x(0.0f), y(0.0f), z(0.0f) {}
Vector3f::Vector3f(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
// p must point to at least three floats.
Vector3f::Vector3f(const float* p) : x(p[0]), y(p[1]), z(p[2]) {}
Vector3f& Vector3f::operator=(const Vector3f& o) = default;
Vector3f& Vector3f::operator=(Vector3f&& o) = default;

void Vector3f::Set(float ax, float ay, float az) {
  x = ax;
  y = ay;
  z = az;
}
void Vector3f::Set(const float* p) {
  x = p[0];
  y = p[1];
  z = p[2];
}
Vector3f& Vector3f::operator+=(const Vector3f& o) {
  x += o.x;
  y += o.y;
  z += o.z;
  return *this;
}
Vector3f& Vector3f::operator-=(const Vector3f& o) {
  x -= o.x;
  y -= o.y;
  z -= o.z;
  return *this;
}
Vector3f& Vector3f::operator*=(float s) {
  x *= s;
  y *= s;
  z *= s;
  return *this;
}
Vector3f& Vector3f::operator/=(float s) {
  x /= s;
  y /= s;
  z /= s;
  return *this;
}
Vector3f& Vector3f::Scale(const Vector3f& v) {
  x *= v.x;
  y *= v.y;
  z *= v.z;
  return *this;
}
Vector3f Vector3f::operator-() const { return Vector3f(-x, -y, -z); }
bool Vector3f::operator==(const Vector3f& o) const { return x == o.x && y == o.y && z == o.z; }
bool Vector3f::operator!=(const Vector3f& o) const { return !(*this == o); }
float Vector3f::magnitude() const { return std::sqrt(x * x + y * y + z * z); }
// Example: (3, 0, 4) has magnitude 5 and becomes (0.6, 0, 0.8); a NaN magnitude fails the test and
// also gives zero.
Vector3f& Vector3f::Normalize() {
  float m = magnitude();
  if (m > 1e-5f) {
    x /= m;
    y /= m;
    z /= m;
  } else {
    *this = zero;
  }
  return *this;
}
// Returns a new vector and leaves this one unchanged, under the same zero rule as Normalize.
Vector3f Vector3f::normalized() const { return UnitOrZero(*this); }
float* Vector3f::GetPtr() { return &x; }
const float* Vector3f::GetPtr() const { return &x; }
float& Vector3f::operator[](int i) { return (&x)[i]; }
const float& Vector3f::operator[](int i) const { return (&x)[i]; }

// Example: (0, 2, 0) gives (0, 1, 0), while (0, 0, 1e-6) gives the zero vector.
Vector3f UnitOrZero(const Vector3f& v) {
  float m = v.magnitude();
  if (m > 1e-5f) return Vector3f(v.x / m, v.y / m, v.z / m);
  return Vector3f::zero;
}

// ---- Vector4f ----------------------------------------------------------------

// Left uninitialised on purpose: large arrays of these are filled right away.
// NOLINTNEXTLINE
Vector4f::Vector4f() {}
Vector4f::Vector4f(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
Vector4f::Vector4f(const Vector3f& v, float aw) : x(v.x), y(v.y), z(v.z), w(aw) {}
Vector4f::Vector4f(const float* p) : x(p[0]), y(p[1]), z(p[2]), w(p[3]) {}
Vector4f& Vector4f::operator=(const Vector4f& o) = default;
Vector4f& Vector4f::operator=(Vector4f&& o) = default;

void Vector4f::Set(float ax, float ay, float az, float aw) {
  x = ax;
  y = ay;
  z = az;
  w = aw;
}
void Vector4f::Set(const float* p) {
  x = p[0];
  y = p[1];
  z = p[2];
  w = p[3];
}
bool Vector4f::operator==(const Vector4f& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
// Reads four floats from p, compared exactly.
bool Vector4f::operator==(const float* p) const { return x == p[0] && y == p[1] && z == p[2] && w == p[3]; }
bool Vector4f::operator!=(const Vector4f& o) const { return !(*this == o); }
bool Vector4f::operator!=(const float* p) const { return !(*this == p); }
Vector4f Vector4f::operator-() const { return Vector4f(-x, -y, -z, -w); }
float* Vector4f::GetPtr() { return &x; }
const float* Vector4f::GetPtr() const { return &x; }
float& Vector4f::operator[](int i) { return (&x)[i]; }
const float& Vector4f::operator[](int i) const { return (&x)[i]; }
