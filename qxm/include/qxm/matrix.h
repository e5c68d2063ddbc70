// Matrix3x3f (9 floats) and Matrix4x4f (16 floats), column-major: the element
// in row r, column c sits at index r + 3c (3x3) or r + 4c (4x4). Vectors are
// columns multiplied on the right (p' = M*p). In a Matrix4x4f the axis
// columns are indices 0-2, 4-6, 8-10, the translation 12-14 and the bottom
// row 3, 7, 11, 15. Default constructors leave the elements uninitialised.
#pragma once

#include "qxm/quaternion.h"
#include "qxm/vector.h"

class Matrix4x4f;

class QXM_API Matrix3x3f {
 public:
  float data[9];

  Matrix3x3f();
  // Arguments in row order, stored column-major.
  Matrix3x3f(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22);
  explicit Matrix3x3f(const Matrix4x4f& m);  // upper-left 3x3 block
  Matrix3x3f(const Matrix3x3f&) = default;
  Matrix3x3f& operator=(const Matrix4x4f& m);
  Matrix3x3f& operator=(const Matrix3x3f& o);
  Matrix3x3f& operator=(Matrix3x3f&& o);

  float& Get(int r, int c);
  const float& Get(int r, int c) const;
  float& operator[](int i);
  float operator[](int i) const;
  float* GetPtr();
  const float* GetPtr() const;
  Vector3f GetColumn(int c) const;

  Vector3f MultiplyVector3(const Vector3f& v) const;
  Vector3f MultiplyPoint3(const Vector3f& v) const;
  void MultiplyVector3(const Vector3f& v, Vector3f& out) const;
  Vector3f MultiplyVector3Transpose(const Vector3f& v) const;
  Vector3f MultiplyPoint3Transpose(const Vector3f& v) const;

  Matrix3x3f& SetIdentity();
  Matrix3x3f& SetZero();
  Matrix3x3f& SetScale(const Vector3f& s);
  Matrix3x3f& Scale(const Vector3f& s);  // M * diag(s)
  Matrix3x3f& SetOrthoNormalBasis(const Vector3f& ax, const Vector3f& ay, const Vector3f& az);
  Matrix3x3f& SetOrthoNormalBasisInverse(const Vector3f& ax, const Vector3f& ay, const Vector3f& az);
  bool IsIdentity(float tolerance) const;
  float GetDeterminant() const;
  Matrix3x3f& Transpose();
  // Adjugate / det when |det| > 1e-5; otherwise all zeros and false.
  bool Invert();
  Matrix3x3f& InvertTranspose();
  Matrix3x3f& operator*=(float s);
  Matrix3x3f& operator/=(float s);
  Matrix3x3f& operator*=(const Matrix3x3f& b);  // this = this * b
  Matrix3x3f& operator*=(const Matrix4x4f& b);  // this = this * (3x3 of b)
  // Rotation about a unit axis.
  Matrix3x3f& SetAxisAngle(const Vector3f& axis, float radians);
  // from and to must be unit vectors.
  Matrix3x3f& SetFromToRotation(const Vector3f& from, const Vector3f& to);

  static const Matrix3x3f identity;
  static const Matrix3x3f zero;

 private:
  struct Literal {};
  constexpr Matrix3x3f(Literal, float diagonal) noexcept
      : data{diagonal, 0.0f, 0.0f, 0.0f, diagonal, 0.0f, 0.0f, 0.0f, diagonal} {}
};

class QXM_API Matrix4x4f {
 public:
  float data[16];

  Matrix4x4f();
  explicit Matrix4x4f(const float* p);  // sixteen floats in storage order
  explicit Matrix4x4f(const Matrix3x3f& m);
  Matrix4x4f(const Matrix4x4f&) = default;
  Matrix4x4f& operator=(const Matrix4x4f& o);
  Matrix4x4f& operator=(Matrix4x4f&& o);
  Matrix4x4f& operator=(const Matrix3x3f& m);
  Matrix4x4f& Copy(const Matrix4x4f& o);

  float& Get(int r, int c);
  const float& Get(int r, int c) const;
  float& operator[](int i);
  const float& operator[](int i) const;
  float* GetPtr();
  const float* GetPtr() const;

  Vector3f GetAxisX() const;
  Vector3f GetAxisY() const;
  Vector3f GetAxisZ() const;
  Vector3f GetPosition() const;
  void SetAxisX(const Vector3f& v);
  void SetAxisY(const Vector3f& v);
  void SetAxisZ(const Vector3f& v);
  void SetPosition(const Vector3f& v);
  Vector4f GetRow(int r) const;
  void SetRow(int r, const Vector4f& v);
  Vector4f GetColumn(int c) const;
  void SetColumn(int c, const Vector4f& v);

  // Upper 3x4 times (v, 1); bottom row ignored, no division.
  Vector3f MultiplyPoint3(const Vector3f& v) const;
  void MultiplyPoint3(const Vector3f& v, Vector3f& out) const;
  Vector3f MultiplyVector3(const Vector3f& v) const;
  void MultiplyVector3(const Vector3f& v, Vector3f& out) const;
  Vector4f MultiplyVector4(const Vector4f& v) const;
  void MultiplyVector4(const Vector4f& v, Vector4f& out) const;
  // Divides by w = bottom row . (v, 1); false and (0, 0, 0) when |w| <= 1e-7.
  bool PerspectiveMultiplyPoint3(const Vector3f& v, Vector3f& out) const;
  bool PerspectiveMultiplyVector3(const Vector3f& v, Vector3f& out) const;
  // R^T (v - t): correct for rigid matrices only.
  Vector3f InverseMultiplyPoint3Affine(const Vector3f& v) const;
  Vector3f InverseMultiplyVector3Affine(const Vector3f& v) const;

  Matrix4x4f& SetIdentity();
  Matrix4x4f& SetOrthoNormalBasis(const Vector3f& ax, const Vector3f& ay, const Vector3f& az);
  Matrix4x4f& SetOrthoNormalBasisInverse(const Vector3f& ax, const Vector3f& ay, const Vector3f& az);
  Matrix4x4f& SetPositionAndOrthoNormalBasis(const Vector3f& pos, const Vector3f& ax, const Vector3f& ay,
                                             const Vector3f& az);
  Matrix4x4f& SetScale(const Vector3f& s);
  Matrix4x4f& Scale(const Vector3f& s);  // M * diag(s, 1)
  Matrix4x4f& SetTranslate(const Vector3f& t);
  Matrix4x4f& Translate(const Vector3f& t);  // M * T(t)
  Matrix4x4f& SetTR(const Vector3f& pos, const Quaternionf& q);
  Matrix4x4f& SetTRS(const Vector3f& pos, const Quaternionf& q, const Vector3f& s);
  Matrix4x4f& SetTRInverse(const Vector3f& pos, const Quaternionf& q);  // inverse of SetTR
  Matrix4x4f& Transpose();
  bool IsIdentity(float tolerance) const;
  double GetDeterminant() const;
  Matrix4x4f& operator*=(const Matrix4x4f& b);  // this = this * b

  Matrix4x4f& Invert_Full();
  // Gauss-Jordan with partial pivoting; in and out may alias. On failure out
  // is all zeros and the result false.
  static bool Invert_Full(const Matrix4x4f& in, Matrix4x4f& out);
  // Affine inverse (bottom row not read); fails when det^2 < 1e-25. in and
  // out must be different objects.
  static bool Invert_General3D(const Matrix4x4f& in, Matrix4x4f& out);

  Matrix4x4f& SetFromToRotation(const Vector3f& from, const Vector3f& to);
  // Clip space with depth in [-1, 1], camera looking down -z.
  Matrix4x4f& SetPerspective(float fovYDegrees, float aspect, float zNear, float zFar);
  Matrix4x4f& SetPerspectiveCotan(float cotan, float zNear, float zFar);
  Matrix4x4f& SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar);
  // Note the order: top before bottom. Equal to SetFrustum(l, r, b, t, n, f).
  Matrix4x4f& SetPerspective(float left, float right, float top, float bottom, float zNear, float zFar);
  Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);

  static const Matrix4x4f identity;

 private:
  struct Literal {};
  constexpr explicit Matrix4x4f(Literal) noexcept
      : data{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f} {}
};

static_assert(sizeof(Matrix3x3f) == 36 && offsetof(Matrix3x3f, data) == 0);
static_assert(sizeof(Matrix4x4f) == 64 && offsetof(Matrix4x4f, data) == 0);

// ---- internal helpers (not exported) --------------------------------------

inline Matrix3x3f operator*(const Matrix3x3f& a, const Matrix3x3f& b) {
  Matrix3x3f r(a);
  r *= b;
  return r;
}
inline Matrix4x4f operator*(const Matrix4x4f& a, const Matrix4x4f& b) {
  Matrix4x4f r(a);
  r *= b;
  return r;
}
inline Vector3f operator*(const Matrix3x3f& m, const Vector3f& v) { return m.MultiplyVector3(v); }
