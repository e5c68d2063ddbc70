/*
 * Defines the exported 3x3 and 4x4 float matrices, both stored column-major, so element (r, c)
 * sits at data[r + 3c] or data[r + 4c]. The 3x3 type handles rotation and scale work: products,
 * transposed products, a cofactor inverse with an absolute determinant threshold, and axis-angle
 * and from-to builders. The 4x4 type adds translation in column 3 and a bottom row as row 3, with
 * point and vector transforms, two inverses (full Gaussian elimination and an affine cofactor one)
 * and projection builders. The two types convert both ways by copying the upper-left block.
 * Quaternion and from-to rotations come from the rotation.h functions, whose row-major output is
 * transposed on the way in.
 */
#include "qxm/matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "qxm/rotation.h"

// ---- Matrix3x3f ----------------------------------------------------------------

const Matrix3x3f Matrix3x3f::identity(Literal{}, 1.0f);
const Matrix3x3f Matrix3x3f::zero(Literal{}, 0.0f);

// Left uninitialised on purpose: every user fills it right away.
// NOLINTNEXTLINE
Matrix3x3f::Matrix3x3f() {}
// Arguments arrive in reading order, row by row, and are stored column by column:
// Matrix3x3f(1,2,3, 4,5,6, 7,8,9) leaves data = {1,4,7, 2,5,8, 3,6,9}, so Get(0,1) reads data[3] =
// 2.
Matrix3x3f::Matrix3x3f(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
                       float m22)
    : data{m00, m10, m20, m01, m11, m21, m02, m12, m22} {}
// Keeps the upper-left 3x3 of m and drops its translation column and bottom row.
Matrix3x3f::Matrix3x3f(const Matrix4x4f& m) { *this = m; }
// The strides differ (3 here, 4 in m): element (1,2) moves from m.data[9] to data[7].
Matrix3x3f& Matrix3x3f::operator=(const Matrix4x4f& m) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) data[r + 3 * c] = m.data[r + 4 * c];
  return *this;
}
Matrix3x3f& Matrix3x3f::operator=(const Matrix3x3f& o) = default;
Matrix3x3f& Matrix3x3f::operator=(Matrix3x3f&& o) = default;

float& Matrix3x3f::Get(int r, int c) { return data[r + 3 * c]; }
const float& Matrix3x3f::Get(int r, int c) const { return data[r + 3 * c]; }
float& Matrix3x3f::operator[](int i) { return data[i]; }
// Returns by value, unlike the const Matrix4x4f overload, which returns a reference.
float Matrix3x3f::operator[](int i) const { return data[i]; }
float* Matrix3x3f::GetPtr() { return data; }
const float* Matrix3x3f::GetPtr() const { return data; }
// Reads three consecutive floats starting at 3c, which is exactly column c in this storage.
Vector3f Matrix3x3f::GetColumn(int c) const { return Vector3f(data + 3 * c); }

// Computes M * v; output row r takes data[r], data[r+3] and data[r+6].
Vector3f Matrix3x3f::MultiplyVector3(const Vector3f& v) const {
  return Vector3f(data[0] * v.x + data[3] * v.y + data[6] * v.z, data[1] * v.x + data[4] * v.y + data[7] * v.z,
                  data[2] * v.x + data[5] * v.y + data[8] * v.z);
}
// A 3x3 has no translation, so a point transforms like a direction.
Vector3f Matrix3x3f::MultiplyPoint3(const Vector3f& v) const { return MultiplyVector3(v); }
void Matrix3x3f::MultiplyVector3(const Vector3f& v, Vector3f& out) const { out = MultiplyVector3(v); }
// Computes the transpose times v, which gives the inverse rotation for a pure rotation without
// inverting anything.
Vector3f Matrix3x3f::MultiplyVector3Transpose(const Vector3f& v) const {
  return Vector3f(data[0] * v.x + data[1] * v.y + data[2] * v.z, data[3] * v.x + data[4] * v.y + data[5] * v.z,
                  data[6] * v.x + data[7] * v.y + data[8] * v.z);
}
Vector3f Matrix3x3f::MultiplyPoint3Transpose(const Vector3f& v) const { return MultiplyVector3Transpose(v); }

Matrix3x3f& Matrix3x3f::SetIdentity() { return *this = identity; }
Matrix3x3f& Matrix3x3f::SetZero() { return *this = zero; }
// Starts from zero, so only the diagonal holds s.
Matrix3x3f& Matrix3x3f::SetScale(const Vector3f& s) {
  *this = zero;
  data[0] = s.x;
  data[4] = s.y;
  data[8] = s.z;
  return *this;
}
// Multiplies column c by component c, i.e. M * diag(s): identity.Scale((2,3,4)) becomes
// diag(2,3,4).
Matrix3x3f& Matrix3x3f::Scale(const Vector3f& s) {
  for (int r = 0; r < 3; ++r) {
    data[r] *= s.x;
    data[r + 3] *= s.y;
    data[r + 6] *= s.z;
  }
  return *this;
}
// The three vectors become columns, and nothing checks that they are unit length or perpendicular;
// the Inverse variant below places them as rows, the transpose, which is the inverse only for an
// orthonormal set.
Matrix3x3f& Matrix3x3f::SetOrthoNormalBasis(const Vector3f& ax, const Vector3f& ay, const Vector3f& az) {
  *this = Matrix3x3f(ax.x, ay.x, az.x, ax.y, ay.y, az.y, ax.z, ay.z, az.z);
  return *this;
}
Matrix3x3f& Matrix3x3f::SetOrthoNormalBasisInverse(const Vector3f& ax, const Vector3f& ay, const Vector3f& az) {
  *this = Matrix3x3f(ax.x, ax.y, ax.z, ay.x, ay.y, ay.z, az.x, az.y, az.z);
  return *this;
}
// Written as !(difference < tolerance), so a NaN entry makes the answer false; the bound is
// strict, so a tolerance of 0 always fails.
bool Matrix3x3f::IsIdentity(float tolerance) const {
  for (int i = 0; i < 9; ++i)
    if (!(std::fabs(data[i] - identity.data[i]) < tolerance)) return false;
  return true;
}
// Rule of Sarrus over Get(r, c), evaluated in float: three products along the diagonals minus
// three along the anti-diagonals.
float Matrix3x3f::GetDeterminant() const {
  const Matrix3x3f& m = *this;
  return m.Get(0, 0) * m.Get(1, 1) * m.Get(2, 2) + m.Get(0, 1) * m.Get(1, 2) * m.Get(2, 0) +
         m.Get(0, 2) * m.Get(1, 0) * m.Get(2, 1) - m.Get(0, 2) * m.Get(1, 1) * m.Get(2, 0) -
         m.Get(0, 1) * m.Get(1, 0) * m.Get(2, 2) - m.Get(0, 0) * m.Get(1, 2) * m.Get(2, 1);
}
// Swaps the three off-diagonal pairs by column-major index, e.g. data[1] (row 1, col 0) with
// data[3] (row 0, col 1).
Matrix3x3f& Matrix3x3f::Transpose() {
  std::swap(data[1], data[3]);
  std::swap(data[2], data[6]);
  std::swap(data[5], data[7]);
  return *this;
}
// Adjugate over determinant; the determinant is expanded along row 0 using the signed cofactors
// c00, c01 and c02, which the adjugate also needs.
bool Matrix3x3f::Invert() {
  const float m00 = Get(0, 0), m01 = Get(0, 1), m02 = Get(0, 2);
  const float m10 = Get(1, 0), m11 = Get(1, 1), m12 = Get(1, 2);
  const float m20 = Get(2, 0), m21 = Get(2, 1), m22 = Get(2, 2);
  const float c00 = m11 * m22 - m21 * m12;
  const float c01 = m20 * m12 - m10 * m22;
  const float c02 = m10 * m21 - m20 * m11;
  // The test is absolute, not scaled: diag(0.01, 0.01, 0.01) has det 1e-6, below 1e-5, so it
  // becomes the zero matrix and returns false even though it is invertible; a NaN determinant also
  // fails because the comparison is negated.
  const float det = m00 * c00 + m01 * c01 + m02 * c02;
  // An absolute threshold: callers treat anything smaller as singular.
  if (!(std::fabs(det) > 1e-5f)) {
    *this = zero;
    return false;
  }
  const float c10 = m21 * m02 - m01 * m22;
  const float c11 = m00 * m22 - m20 * m02;
  const float c12 = m20 * m01 - m00 * m21;
  const float c20 = m01 * m12 - m11 * m02;
  const float c21 = m10 * m02 - m00 * m12;
  // The row-major constructor receives (c00, c10, c20) as row 0, so the cofactors land transposed,
  // which is the adjugate.
  const float c22 = m00 * m11 - m10 * m01;
  *this = Matrix3x3f(c00 / det, c10 / det, c20 / det, c01 / det, c11 / det, c21 / det, c02 / det, c12 / det,
                     c22 / det);
  return true;
}
// Invert's result is not checked; a matrix that fails ends as zero, and zero stays zero when
// transposed.
Matrix3x3f& Matrix3x3f::InvertTranspose() {
  Invert();
  return Transpose();
}
Matrix3x3f& Matrix3x3f::operator*=(float s) {
  for (float& e : data) e *= s;
  return *this;
}
// Multiplies by 1/s instead of dividing each element, so results can differ from a true division
// in the last bit; s = 0 gives infinities.
Matrix3x3f& Matrix3x3f::operator/=(float s) { return *this *= 1.0f / s; }
// Forms this * b in a temporary and assigns at the end, so b may be *this itself (m *= m).
Matrix3x3f& Matrix3x3f::operator*=(const Matrix3x3f& b) {
  Matrix3x3f r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.Get(i, j) = Get(i, 0) * b.Get(0, j) + Get(i, 1) * b.Get(1, j) + Get(i, 2) * b.Get(2, j);
  return *this = r;
}
// Only b's upper-left 3x3 takes part; its translation is dropped.
Matrix3x3f& Matrix3x3f::operator*=(const Matrix4x4f& b) { return *this *= Matrix3x3f(b); }
// Builds the axis-angle matrix with the axis used as given, without normalisation. For axis
// (0,0,1) and pi/2: s = 1, c near 0 and t near 1, giving rows (c, -1, 0), (1, c, 0) and (0, 0, 1),
// which carries x onto y.
Matrix3x3f& Matrix3x3f::SetAxisAngle(const Vector3f& axis, float radians) {
  const float s = std::sin(radians), c = std::cos(radians), t = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  *this = Matrix3x3f(x * x * t + c, x * y * t - z * s, x * z * t + y * s, x * y * t + z * s, y * y * t + c,
                     y * z * t - x * s, x * z * t - y * s, y * z * t + x * s, z * z * t + c);
  return *this;
}
// BuildFromToRotation writes row-major (index 3r + c); copying through Get(r, c) transposes it
// into column-major storage.
Matrix3x3f& Matrix3x3f::SetFromToRotation(const Vector3f& from, const Vector3f& to) {
  float rowMajor[9];
  BuildFromToRotation(from, to, rowMajor);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Get(r, c) = rowMajor[3 * r + c];
  return *this;
}

// ---- Matrix4x4f ----------------------------------------------------------------

const Matrix4x4f Matrix4x4f::identity{Literal{}};

// NOLINTNEXTLINE
Matrix4x4f::Matrix4x4f() {}
// Copies the 16 floats as they lie, so p must already be column-major.
Matrix4x4f::Matrix4x4f(const float* p) { std::memcpy(data, p, sizeof(data)); }
Matrix4x4f::Matrix4x4f(const Matrix3x3f& m) { *this = m; }
Matrix4x4f& Matrix4x4f::operator=(const Matrix4x4f& o) = default;
Matrix4x4f& Matrix4x4f::operator=(Matrix4x4f&& o) = default;
// Column 3 and row 3 are reset: zero translation, zeros under the 3x3, and 1 in the corner.
Matrix4x4f& Matrix4x4f::operator=(const Matrix3x3f& m) {
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) data[r + 4 * c] = m.data[r + 3 * c];
    data[3 + 4 * c] = 0.0f;
  }
  data[12] = data[13] = data[14] = 0.0f;
  data[15] = 1.0f;
  return *this;
}
Matrix4x4f& Matrix4x4f::Copy(const Matrix4x4f& o) { return *this = o; }

float& Matrix4x4f::Get(int r, int c) { return data[r + 4 * c]; }
const float& Matrix4x4f::Get(int r, int c) const { return data[r + 4 * c]; }
float& Matrix4x4f::operator[](int i) { return data[i]; }
const float& Matrix4x4f::operator[](int i) const { return data[i]; }
float* Matrix4x4f::GetPtr() { return data; }
const float* Matrix4x4f::GetPtr() const { return data; }

// Columns 0 to 2 are the basis axes and floats 12 to 14 the translation; row 3 is not read.
Vector3f Matrix4x4f::GetAxisX() const { return Vector3f(data + 0); }
Vector3f Matrix4x4f::GetAxisY() const { return Vector3f(data + 4); }
Vector3f Matrix4x4f::GetAxisZ() const { return Vector3f(data + 8); }
Vector3f Matrix4x4f::GetPosition() const { return Vector3f(data + 12); }
// Writes three floats only, so the column's row-3 entry keeps its old value.
void Matrix4x4f::SetAxisX(const Vector3f& v) { std::memcpy(data + 0, v.GetPtr(), 3 * sizeof(float)); }
void Matrix4x4f::SetAxisY(const Vector3f& v) { std::memcpy(data + 4, v.GetPtr(), 3 * sizeof(float)); }
void Matrix4x4f::SetAxisZ(const Vector3f& v) { std::memcpy(data + 8, v.GetPtr(), 3 * sizeof(float)); }
void Matrix4x4f::SetPosition(const Vector3f& v) { std::memcpy(data + 12, v.GetPtr(), 3 * sizeof(float)); }
// A row strides by 4 through the column-major array.
Vector4f Matrix4x4f::GetRow(int r) const { return Vector4f(data[r], data[r + 4], data[r + 8], data[r + 12]); }
void Matrix4x4f::SetRow(int r, const Vector4f& v) {
  data[r] = v.x;
  data[r + 4] = v.y;
  data[r + 8] = v.z;
  data[r + 12] = v.w;
}
Vector4f Matrix4x4f::GetColumn(int c) const { return Vector4f(data + 4 * c); }
void Matrix4x4f::SetColumn(int c, const Vector4f& v) { std::memcpy(data + 4 * c, v.GetPtr(), 4 * sizeof(float)); }

// Treats v as a point with w = 1 and ignores row 3, so no perspective divide happens here.
Vector3f Matrix4x4f::MultiplyPoint3(const Vector3f& v) const {
  return Vector3f(data[0] * v.x + data[4] * v.y + data[8] * v.z + data[12],
                  data[1] * v.x + data[5] * v.y + data[9] * v.z + data[13],
                  data[2] * v.x + data[6] * v.y + data[10] * v.z + data[14]);
}
void Matrix4x4f::MultiplyPoint3(const Vector3f& v, Vector3f& out) const { out = MultiplyPoint3(v); }
// Direction transform with w = 0, so translation does not apply.
Vector3f Matrix4x4f::MultiplyVector3(const Vector3f& v) const {
  return Vector3f(data[0] * v.x + data[4] * v.y + data[8] * v.z, data[1] * v.x + data[5] * v.y + data[9] * v.z,
                  data[2] * v.x + data[6] * v.y + data[10] * v.z);
}
void Matrix4x4f::MultiplyVector3(const Vector3f& v, Vector3f& out) const { out = MultiplyVector3(v); }
// Full 4x4 product; r starts uninitialised, but the loop writes all four components.
Vector4f Matrix4x4f::MultiplyVector4(const Vector4f& v) const {
  Vector4f r;
  for (int i = 0; i < 4; ++i) r[i] = data[i] * v.x + data[i + 4] * v.y + data[i + 8] * v.z + data[i + 12] * v.w;
  return r;
}
void Matrix4x4f::MultiplyVector4(const Vector4f& v, Vector4f& out) const { out = MultiplyVector4(v); }
// Divides by row 3's w when |w| exceeds 1e-7, else returns the zero vector and false. With
// SetPerspectiveCotan's row 3 (0, 0, -1, 0), the point (0, 0, -2) has w = 2.
bool Matrix4x4f::PerspectiveMultiplyPoint3(const Vector3f& v, Vector3f& out) const {
  Vector3f p = MultiplyPoint3(v);
  float w = data[3] * v.x + data[7] * v.y + data[11] * v.z + data[15];
  if (std::fabs(w) > 1e-7f) {
    out = p / w;
    return true;
  }
  out = Vector3f::zero;
  return false;
}
// Same as above, but w is computed as for a direction, without data[15].
bool Matrix4x4f::PerspectiveMultiplyVector3(const Vector3f& v, Vector3f& out) const {
  Vector3f p = MultiplyVector3(v);
  float w = data[3] * v.x + data[7] * v.y + data[11] * v.z;
  if (std::fabs(w) > 1e-7f) {
    out = p / w;
    return true;
  }
  out = Vector3f::zero;
  return false;
}
// Subtracts the translation, then applies the transposed 3x3; this is the true inverse only when
// the 3x3 is a pure rotation.
Vector3f Matrix4x4f::InverseMultiplyPoint3Affine(const Vector3f& v) const {
  return InverseMultiplyVector3Affine(v - GetPosition());
}
// Transposed upper 3x3 times v: each output component takes one column of the matrix.
Vector3f Matrix4x4f::InverseMultiplyVector3Affine(const Vector3f& v) const {
  return Vector3f(data[0] * v.x + data[1] * v.y + data[2] * v.z, data[4] * v.x + data[5] * v.y + data[6] * v.z,
                  data[8] * v.x + data[9] * v.y + data[10] * v.z);
}

Matrix4x4f& Matrix4x4f::SetIdentity() { return *this = identity; }
Matrix4x4f& Matrix4x4f::SetOrthoNormalBasis(const Vector3f& ax, const Vector3f& ay, const Vector3f& az) {
  return SetPositionAndOrthoNormalBasis(Vector3f::zero, ax, ay, az);
}
// Zero translation makes transposing the 3x3 block enough; data[1] (row 1, col 0) swaps with
// data[4] (row 0, col 1).
Matrix4x4f& Matrix4x4f::SetOrthoNormalBasisInverse(const Vector3f& ax, const Vector3f& ay, const Vector3f& az) {
  SetPositionAndOrthoNormalBasis(Vector3f::zero, ax, ay, az);
  std::swap(data[1], data[4]);
  std::swap(data[2], data[8]);
  std::swap(data[6], data[9]);
  return *this;
}
// Axes go in with w = 0 and the position with w = 1, which leaves the bottom row (0, 0, 0, 1).
Matrix4x4f& Matrix4x4f::SetPositionAndOrthoNormalBasis(const Vector3f& pos, const Vector3f& ax, const Vector3f& ay,
                                                       const Vector3f& az) {
  SetColumn(0, Vector4f(ax, 0.0f));
  SetColumn(1, Vector4f(ay, 0.0f));
  SetColumn(2, Vector4f(az, 0.0f));
  SetColumn(3, Vector4f(pos, 1.0f));
  return *this;
}
Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& s) {
  *this = identity;
  data[0] = s.x;
  data[5] = s.y;
  data[10] = s.z;
  return *this;
}
// Scales columns 0 to 2 through all four rows, i.e. M * diag(s.x, s.y, s.z, 1); the translation
// column is untouched.
Matrix4x4f& Matrix4x4f::Scale(const Vector3f& s) {
  for (int r = 0; r < 4; ++r) {
    data[r] *= s.x;
    data[r + 4] *= s.y;
    data[r + 8] *= s.z;
  }
  return *this;
}
Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& t) {
  *this = identity;
  SetPosition(t);
  return *this;
}
// Right-multiplies by a translation: column 3 gains M applied to (t, 0). For identity,
// Translate((1,2,3)) sets the position to (1,2,3); after a rotation R it adds R*t.
Matrix4x4f& Matrix4x4f::Translate(const Vector3f& t) {
  for (int r = 0; r < 4; ++r) data[r + 12] += data[r] * t.x + data[r + 4] * t.y + data[r + 8] * t.z;
  return *this;
}
// QuatToRotation4x4 fills the whole matrix with zero translation, so only the position remains to
// set.
Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& pos, const Quaternionf& q) {
  QuatToRotation4x4(q, *this);
  SetPosition(pos);
  return *this;
}
// Scaling the rotation's columns gives T * R * S, so a point is scaled first, then rotated, then
// translated.
Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& pos, const Quaternionf& q, const Vector3f& s) {
  QuatToRotation4x4(q, *this);
  for (int r = 0; r < 3; ++r) {
    data[r] *= s.x;
    data[r + 4] *= s.y;
    data[r + 8] *= s.z;
  }
  SetPosition(pos);
  return *this;
}
// Conjugating q inverts the rotation when q is unit length; Translate(-pos) then gives R^-1 *
// T(-pos), the inverse of T(pos) * R.
Matrix4x4f& Matrix4x4f::SetTRInverse(const Vector3f& pos, const Quaternionf& q) {
  QuatToRotation4x4(Quaternionf(-q.x, -q.y, -q.z, q.w), *this);
  return Translate(-pos);
}
// Swaps each pair above the diagonal once; starting c at r + 1 keeps pairs from being swapped
// back.
Matrix4x4f& Matrix4x4f::Transpose() {
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap(data[r + 4 * c], data[c + 4 * r]);
  return *this;
}
bool Matrix4x4f::IsIdentity(float tolerance) const {
  for (int i = 0; i < 16; ++i)
    if (!(std::fabs(data[i] - identity.data[i]) < tolerance)) return false;
  return true;
}
// Every minor and product is computed in double from the float entries; c0..c3 are the 3x3 minors
// of rows 1 to 3, combined with alternating signs.
double Matrix4x4f::GetDeterminant() const {
  auto m = [this](int r, int c) { return static_cast<double>(data[r + 4 * c]); };
  // Expansion along the first row with 2x2 minors of the bottom two rows.
  const double s0 = m(2, 0) * m(3, 1) - m(2, 1) * m(3, 0);
  const double s1 = m(2, 0) * m(3, 2) - m(2, 2) * m(3, 0);
  const double s2 = m(2, 0) * m(3, 3) - m(2, 3) * m(3, 0);
  const double s3 = m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1);
  const double s4 = m(2, 1) * m(3, 3) - m(2, 3) * m(3, 1);
  const double s5 = m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2);
  const double c0 = m(1, 1) * s5 - m(1, 2) * s4 + m(1, 3) * s3;
  const double c1 = m(1, 0) * s5 - m(1, 2) * s2 + m(1, 3) * s1;
  const double c2 = m(1, 0) * s4 - m(1, 1) * s2 + m(1, 3) * s0;
  const double c3 = m(1, 0) * s3 - m(1, 1) * s1 + m(1, 2) * s0;
  return m(0, 0) * c0 - m(0, 1) * c1 + m(0, 2) * c2 - m(0, 3) * c3;
}
// Builds this * b into a local array before copying back, so b may alias *this.
Matrix4x4f& Matrix4x4f::operator*=(const Matrix4x4f& b) {
  float r[16];
  for (int j = 0; j < 4; ++j) {
    const float* bc = b.data + 4 * j;
    for (int i = 0; i < 4; ++i)
      r[i + 4 * j] = data[i] * bc[0] + data[i + 4] * bc[1] + data[i + 8] * bc[2] + data[i + 12] * bc[3];
  }
  std::memcpy(data, r, sizeof(r));
  return *this;
}

// The success flag is dropped; a singular matrix comes back all zero.
Matrix4x4f& Matrix4x4f::Invert_Full() {
  Invert_Full(*this, *this);
  return *this;
}

// Gaussian elimination with partial pivoting on the augmented rows, then back substitution; rows
// are reordered by swapping the r0..r3 pointers and their data never moves.
bool Matrix4x4f::Invert_Full(const Matrix4x4f& in, Matrix4x4f& out) {
  // Work rows: row i of in followed by row i of the identity. Copied first so
  // that out may alias in.
  float work[4][8];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      work[i][j] = in.Get(i, j);
      work[i][4 + j] = i == j ? 1.0f : 0.0f;
    }
  }
  float* r0 = work[0];
  float* r1 = work[1];
  float* r2 = work[2];
  float* r3 = work[3];
  // Zeroes out and reports failure; work already holds the input, so clearing an aliased out loses
  // nothing needed.
  auto fail = [&out]() {
    std::memset(out.data, 0, sizeof(out.data));
    return false;
  };

  // Column 0: pivot by pairwise comparison from the bottom.
  if (std::fabs(r3[0]) > std::fabs(r2[0])) std::swap(r3, r2);
  // After the first compare, r2 holds the larger of rows 2 and 3; each later compare carries the
  // largest |value| one row up until it ends in r0, and ties keep the upper row.
  if (std::fabs(r2[0]) > std::fabs(r1[0])) std::swap(r2, r1);
  if (std::fabs(r1[0]) > std::fabs(r0[0])) std::swap(r1, r0);
  // Only an exactly zero pivot fails; since it is the largest in its column, the whole column is
  // then zero.
  if (r0[0] == 0.0f) return fail();
  {
    // Column 0 of rows 1 to 3 is never written; it counts as eliminated and is not read again.
    const float m1 = r1[0] / r0[0], m2 = r2[0] / r0[0], m3 = r3[0] / r0[0];
    for (int c = 1; c < 4; ++c) {
      const float s = r0[c];
      r1[c] -= m1 * s;
      r2[c] -= m2 * s;
      r3[c] -= m3 * s;
    }
    // Entries where the pivot row holds exactly 0 are skipped; at this stage the identity half is
    // mostly zeros.
    for (int c = 4; c < 8; ++c) {
      const float s = r0[c];
      if (s != 0.0f) {
        r1[c] -= m1 * s;
        r2[c] -= m2 * s;
        r3[c] -= m3 * s;
      }
    }
  }

  // Column 1.
  if (std::fabs(r3[1]) > std::fabs(r2[1])) std::swap(r3, r2);
  // Same bubble over rows 1 to 3 for column 1; r0 is already settled.
  if (std::fabs(r2[1]) > std::fabs(r1[1])) std::swap(r2, r1);
  if (r1[1] == 0.0f) return fail();
  {
    const float m2 = r2[1] / r1[1], m3 = r3[1] / r1[1];
    for (int c = 2; c < 4; ++c) {
      r2[c] -= m2 * r1[c];
      r3[c] -= m3 * r1[c];
    }
    for (int c = 4; c < 8; ++c) {
      const float s = r1[c];
      if (s != 0.0f) {
        r2[c] -= m2 * s;
        r3[c] -= m3 * s;
      }
    }
  }

  // Column 2.
  if (std::fabs(r3[2]) > std::fabs(r2[2])) std::swap(r3, r2);
  if (r2[2] == 0.0f) return fail();
  {
    const float m3 = r3[2] / r2[2];
    // Last elimination step, over column 3 and the whole right half.
    for (int c = 3; c < 8; ++c) r3[c] -= m3 * r2[c];
  }
  // A zero here means the matrix is singular after three pivots.
  if (r3[3] == 0.0f) return fail();

  // Back substitution.
  const float s3 = 1.0f / r3[3];
  // Only r3's right half is scaled; its left entries are not used again.
  for (int c = 4; c < 8; ++c) r3[c] *= s3;
  // Solves row 2 from the finished row 3, using a true division by its pivot.
  for (int c = 4; c < 8; ++c) r2[c] = (r2[c] - r3[c] * r2[3]) / r2[2];
  // Column-3 terms are removed from rows 1 and 0 before their column-2 terms, following the order
  // in which the rows are solved.
  for (int c = 4; c < 8; ++c) r1[c] -= r3[c] * r1[3];
  for (int c = 4; c < 8; ++c) r0[c] -= r3[c] * r0[3];
  for (int c = 4; c < 8; ++c) r1[c] = (r1[c] - r2[c] * r1[2]) / r1[1];
  for (int c = 4; c < 8; ++c) r0[c] -= r2[c] * r0[2];
  for (int c = 4; c < 8; ++c) r0[c] = (r0[c] - r1[c] * r0[1]) / r0[0];

  // Each identity column travelled with its row, so after the swaps pivot row k holds row k of the
  // inverse.
  const float* rows[4] = {r0, r1, r2, r3};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.Get(i, j) = rows[i][4 + j];
  return true;
}

// Inverts an affine matrix: the 3x3 block through its adjugate and the translation as -A^-1 t; row
// 3 of in is never read, and row 3 of out is written as (0, 0, 0, 1).
bool Matrix4x4f::Invert_General3D(const Matrix4x4f& in, Matrix4x4f& out) {
  const float m00 = in.Get(0, 0), m01 = in.Get(0, 1), m02 = in.Get(0, 2);
  const float m10 = in.Get(1, 0), m11 = in.Get(1, 1), m12 = in.Get(1, 2);
  const float m20 = in.Get(2, 0), m21 = in.Get(2, 1), m22 = in.Get(2, 2);
  // Positive and negative products summed apart, for less cancellation.
  float pos = 0.0f, neg = 0.0f;
  const float terms[6] = {m00 * m11 * m22,  m10 * m21 * m02,  m20 * m01 * m12,
                          -m20 * m11 * m02, -m10 * m01 * m22, -m00 * m21 * m12};
  for (float t : terms) {
    if (t >= 0.0f)
      pos += t;
    else
      neg += t;
  }
  const float det = neg + pos;
  // Squared in double so the square cannot underflow in float; the test fails when |det| is below
  // about 3.2e-13, e.g. det = 1e-13 squares to 1e-26.
  if (static_cast<double>(det) * static_cast<double>(det) < 1e-25) {
    std::memset(out.data, 0, sizeof(out.data));
    return false;
  }
  // A true division per element, not a product with 1/det: the two differ in
  // the last bit.
  out.Get(0, 0) = (m11 * m22 - m21 * m12) / det;
  out.Get(1, 0) = -(m10 * m22 - m20 * m12) / det;
  out.Get(2, 0) = (m10 * m21 - m20 * m11) / det;
  out.Get(0, 1) = -(m01 * m22 - m21 * m02) / det;
  out.Get(1, 1) = (m00 * m22 - m20 * m02) / det;
  out.Get(2, 1) = -(m00 * m21 - m20 * m01) / det;
  out.Get(0, 2) = (m01 * m12 - m11 * m02) / det;
  out.Get(1, 2) = -(m00 * m12 - m10 * m02) / det;
  out.Get(2, 2) = (m00 * m11 - m10 * m01) / det;
  // For a pure translation (1,2,3) with an identity block, the new column 3 is (-1,-2,-3).
  const Vector3f t = in.GetPosition();
  for (int r = 0; r < 3; ++r)
    out.Get(r, 3) = -(out.Get(r, 0) * t.x + out.Get(r, 1) * t.y + out.Get(r, 2) * t.z);
  out.Get(3, 0) = out.Get(3, 1) = out.Get(3, 2) = 0.0f;
  out.Get(3, 3) = 1.0f;
  return true;
}

// Starts from identity so that the translation and row 3 stay standard; the copy transposes the
// row-major output into column-major storage.
Matrix4x4f& Matrix4x4f::SetFromToRotation(const Vector3f& from, const Vector3f& to) {
  float rowMajor[9];
  BuildFromToRotation(from, to, rowMajor);
  *this = identity;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Get(r, c) = rowMajor[3 * r + c];
  return *this;
}

// h is half the vertical field of view in radians (fov * pi / 360) and k is its cotangent. A fov
// of 90 gives h = pi/4 and k about 1, and aspect 2 then sets Get(0,0) to about 0.5, overwriting
// the value the cotan call stored.
Matrix4x4f& Matrix4x4f::SetPerspective(float fovYDegrees, float aspect, float zNear, float zFar) {
  const float h = fovYDegrees * 0.5f / 360.0f * 2.0f * 3.1415927f;
  const float k = std::cos(h) / std::sin(h);
  SetPerspectiveCotan(k, zNear, zFar);
  Get(0, 0) = k / aspect;
  return *this;
}
// The camera looks down -z and w becomes -z; depth maps z = -near to -1 and z = -far to +1. With
// near 1 and far 3, Get(2,2) = -2 and Get(2,3) = -3, and z = -3 gives (6 - 3) / 3 = 1.
Matrix4x4f& Matrix4x4f::SetPerspectiveCotan(float cotan, float zNear, float zFar) {
  std::memset(data, 0, sizeof(data));
  Get(0, 0) = cotan;
  Get(1, 1) = cotan;
  Get(2, 2) = (zNear + zFar) / (zNear - zFar);
  Get(2, 3) = 2.0f * zNear * zFar / (zNear - zFar);
  Get(3, 2) = -1.0f;
  return *this;
}
// Off-centre frustum: Get(0,2) and Get(1,2) shift x and y when left/right or bottom/top are not
// symmetric; depth follows the same mapping as SetPerspectiveCotan.
Matrix4x4f& Matrix4x4f::SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar) {
  std::memset(data, 0, sizeof(data));
  Get(0, 0) = 2.0f * zNear / (right - left);
  Get(1, 1) = 2.0f * zNear / (top - bottom);
  Get(0, 2) = (left + right) / (right - left);
  Get(1, 2) = (bottom + top) / (top - bottom);
  Get(2, 2) = -(zNear + zFar) / (zFar - zNear);
  Get(2, 3) = -2.0f * zFar * zNear / (zFar - zNear);
  Get(3, 2) = -1.0f;
  return *this;
}
// Takes top before bottom and passes them on in SetFrustum's bottom, top order.
Matrix4x4f& Matrix4x4f::SetPerspective(float left, float right, float top, float bottom, float zNear, float zFar) {
  return SetFrustum(left, right, bottom, top, zNear, zFar);
}
// Maps left..right and bottom..top to -1..1 and z = -near..-far to -1..1, with w kept at 1; left
// -2 and right 2 give Get(0,0) = 0.5 and Get(0,3) = 0.
Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar) {
  std::memset(data, 0, sizeof(data));
  Get(0, 0) = 2.0f / (right - left);
  Get(1, 1) = 2.0f / (top - bottom);
  Get(2, 2) = -2.0f / (zFar - zNear);
  Get(2, 3) = -(zNear + zFar) / (zFar - zNear);
  Get(3, 3) = 1.0f;
  Get(0, 3) = -(left + right) / (right - left);
  Get(1, 3) = -(bottom + top) / (top - bottom);
  return *this;
}
