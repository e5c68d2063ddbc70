/*
 * Checks Matrix3x3f and Matrix4x4f: column-major storage behind constructors that take rows,
 * conversion between sizes, determinants, the inversion routines and how each one fails, TRS
 * composition, perspective division and the projection builders. Rows4, Diag3 and RandomAffine
 * build the inputs, and RandomAffine draws reproducible affine matrices with a reflection from
 * seeded mt19937 engines. Failed inversions and refused divisions are expected to leave an
 * all-zero output, and a tolerance of 0.0f marks results that must be exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "math_assertions.h"
#include "qxm/matrix.h"
#include "qxm/rotation.h"
#include "test_rotations.h"

namespace {

// Diagonal 3x3 built from three entries, so its determinant is a * b * c.
Matrix3x3f Diag3(float a, float b, float c) { return Matrix3x3f(a, 0, 0, 0, b, 0, 0, 0, c); }

// Takes the values in reading order and stores value i at row i / 4, column i % 4; the seventh
// value (i = 6) lands at row 1, column 2, whatever the storage layout.
Matrix4x4f Rows4(std::initializer_list<float> rowMajor) {
  Matrix4x4f m;
  int i = 0;
  for (float v : rowMajor) {
    m.Get(i / 4, i % 4) = v;
    ++i;
  }
  return m;
}

Matrix4x4f RandomAffine(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_real_distribution<float> s(0.3f, 3.0f);
  const Quaternionf q = qxm_test::RandomRotation(rng);
  Matrix4x4f m;
  // Translation up to 10 per axis and scales 0.3..3 with z negated, so every matrix has a negative
  // determinant and the inverse must handle a reflection.
  m.SetTRS(Vector3f(u(rng) * 10, u(rng) * 10, u(rng) * 10), q, Vector3f(s(rng), s(rng), -s(rng)));
  return m;
}

TEST(MatrixLayout, IsColumnMajor) {
  const Matrix3x3f m(1, 2, 3, 4, 5, 6, 7, 8, 9);  // rows
  // The storage index is column * 3 + row: m[1] is row 1, column 0 (4), and m[3] is row 0, column
  // 1 (2).
  EXPECT_EQ(m[1], 4.0f);
  EXPECT_EQ(m[3], 2.0f);
  EXPECT_EQ(m.Get(0, 2), 3.0f);
  EXPECT_EQ(m.GetColumn(1), Vector3f(2, 5, 8));
  Matrix4x4f t;
  t.SetTranslate(Vector3f(7, 8, 9));
  // The 4x4 translation lives in elements 12 to 14, the fourth column, which MultiplyVector3
  // leaves out.
  EXPECT_EQ(t[12], 7.0f);
  EXPECT_EQ(t[14], 9.0f);
  EXPECT_EQ(t.GetPosition(), Vector3f(7, 8, 9));
  EXPECT_EQ(t.MultiplyPoint3(Vector3f(1, 1, 1)), Vector3f(8, 9, 10));
  EXPECT_EQ(t.MultiplyVector3(Vector3f(1, 1, 1)), Vector3f(1, 1, 1));
  EXPECT_EQ(t.GetRow(0), Vector4f(1, 0, 0, 7));
  EXPECT_EQ(t.GetColumn(3), Vector4f(7, 8, 9, 1));
}

TEST(MatrixLayout, RowsColumnsAndFullProduct) {
  Matrix4x4f m = Rows4({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  EXPECT_EQ(m.GetRow(2), Vector4f(9, 10, 11, 12));
  EXPECT_EQ(m.GetColumn(1), Vector4f(2, 6, 10, 14));
  // (1, 0, 0, 1) adds columns 0 and 3: 1 + 4 = 5, 5 + 8 = 13, 9 + 12 = 21, 13 + 16 = 29.
  EXPECT_EQ(m.MultiplyVector4(Vector4f(1, 0, 0, 1)), Vector4f(5, 13, 21, 29));
  m.SetColumn(0, Vector4f(0, 0, 0, 0));
  m.SetRow(3, Vector4f(7, 7, 7, 7));
  // SetRow(3) ran after SetColumn(0), so the zeroed column has 7 in its last entry; SetAxisZ then
  // writes only the top three entries of column 2.
  EXPECT_EQ(m.GetColumn(0), Vector4f(0, 0, 0, 7));
  m.SetAxisZ(Vector3f(-1, -2, -3));
  EXPECT_EQ(m.GetColumn(2), Vector4f(-1, -2, -3, 7));
  Matrix4x4f t = m;
  t.Transpose();
  EXPECT_EQ(t.GetRow(2), m.GetColumn(2));
  // A matrix built from GetPtr must give back the same rows.
  EXPECT_EQ(Matrix4x4f(m.GetPtr()).GetRow(1), m.GetRow(1));
}

TEST(MatrixConstants, IdentityAndZero) {
  EXPECT_TRUE(Matrix3x3f::identity.IsIdentity(1e-30f));
  EXPECT_TRUE(Matrix4x4f::identity.IsIdentity(1e-30f));
  for (float e : Matrix3x3f::zero.data) EXPECT_EQ(e, 0.0f);
}

TEST(MatrixConversion, Between3x3And4x4) {
  const Matrix3x3f m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const Matrix4x4f big(m);
  // Widening pads the new row and column with zeros and puts 1 in the corner; narrowing back is
  // bit-exact.
  EXPECT_EQ(big.GetRow(1), Vector4f(4, 5, 6, 0));
  EXPECT_EQ(big.GetRow(3), Vector4f(0, 0, 0, 1));
  const Matrix3x3f back(big);
  EXPECT_EQ(0, std::memcmp(back.data, m.data, sizeof(m.data)));
}

TEST(Matrix3x3, IsIdentityToleranceIsStrict) {
  Matrix3x3f m = Matrix3x3f::identity;
  m.Get(1, 2) = 0.5f;
  // IsIdentity compares strictly: an off-diagonal 0.5 fails at tolerance 0.5 and passes at
  // 0.50001.
  EXPECT_FALSE(m.IsIdentity(0.5f));
  EXPECT_TRUE(m.IsIdentity(0.50001f));
}

TEST(Matrix3x3, DeterminantTransposeAndProducts) {
  const Matrix3x3f m(2, 0, 1, 1, 3, 2, 1, 1, 2);
  // 2 * (3*2 - 2*1) - 0 + 1 * (1*1 - 3*1) = 8 - 2 = 6.
  EXPECT_FLOAT_EQ(m.GetDeterminant(), 6.0f);
  Matrix3x3f t = m;
  t.Transpose();
  EXPECT_EQ(t.Get(0, 1), m.Get(1, 0));
  EXPECT_VEC3_NEAR(m.MultiplyVector3Transpose(Vector3f(1, 2, 3)), t.MultiplyVector3(Vector3f(1, 2, 3)), 0.0f);
  Matrix3x3f s = m;
  s.Scale(Vector3f(2, 3, 4));
  // Scale(v) scales column k by v[k], exactly the same as multiplying by Diag3 on the right.
  EXPECT_MAT3_NEAR(m * Diag3(2, 3, 4), s, 0.0f);
  Matrix3x3f half = m;
  half /= 2.0f;
  EXPECT_EQ(half.Get(0, 0), 1.0f);
}

struct Invert3Case {
  const char* name;
  Matrix3x3f m;
  bool ok;
};

class Invert3 : public ::testing::TestWithParam<Invert3Case> {};

// Invert works in place, returns whether it succeeded and zeroes the matrix on failure; its
// threshold lies between the determinants 0.001, which passes, and 1e-6, which fails.
TEST_P(Invert3, AbsoluteDeterminantThreshold) {
  const Invert3Case& c = GetParam();
  Matrix3x3f inv = c.m;
  EXPECT_EQ(inv.Invert(), c.ok);
  if (c.ok) {
    EXPECT_MAT3_NEAR(Matrix3x3f::identity, c.m * inv, 1e-5f);
  } else {
    for (float e : inv.data) EXPECT_EQ(e, 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Invert3,
    ::testing::Values(Invert3Case{"SmallButAboveThreshold", Diag3(0.001f, 1, 1), true},
                      Invert3Case{"BelowThresholdFails", Diag3(1e-6f, 1, 1), false},
                      Invert3Case{"SingularFails", Matrix3x3f(1, 2, 3, 2, 4, 6, 0, 1, 0), false},
                      Invert3Case{"General", Matrix3x3f(2, 0, 1, 1, 3, 2, 1, 1, 2), true},
                      Invert3Case{"Rotation", Matrix3x3f(0, -1, 0, 1, 0, 0, 0, 0, 1), true}),
    ::qxm_test::CaseName<Invert3Case>);

TEST(Invert3, InvertTransposeOfRotationIsTheRotation) {
  Matrix3x3f r;
  r.SetAxisAngle(UnitOrZero(Vector3f(1, 2, 3)), 0.7f);
  Matrix3x3f it = r;
  // A rotation's inverse transpose is the rotation itself, because its inverse equals its
  // transpose.
  it.InvertTranspose();
  EXPECT_MAT3_NEAR(r, it, 1e-6f);
}

struct InvertFullCase {
  const char* name;
  Matrix4x4f m;
  bool ok;
};

class InvertFull : public ::testing::TestWithParam<InvertFullCase> {};

TEST_P(InvertFull, GaussJordanWithPivoting) {
  const InvertFullCase& c = GetParam();
  Matrix4x4f inv;
  // Success must hold for products on both sides; on failure inv must be all zero.
  EXPECT_EQ(Matrix4x4f::Invert_Full(c.m, inv), c.ok);
  if (c.ok) {
    EXPECT_MAT4_NEAR(Matrix4x4f::identity, c.m * inv, 1e-5f);
    EXPECT_MAT4_NEAR(Matrix4x4f::identity, inv * c.m, 1e-5f);
  } else {
    for (float e : inv.data) EXPECT_EQ(e, 0.0f);
  }
  // In place gives the same result.
  Matrix4x4f same = c.m;
  EXPECT_EQ(Matrix4x4f::Invert_Full(same, same), c.ok);
  // Tolerance 0: the in-place run must match the separate output bit for bit.
  EXPECT_MAT4_NEAR(inv, same, 0.0f);
}

// PermutationNeedsPivoting has 0 at the first pivot, so rows must be swapped; in
// RankDeficientFails the second row is twice the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvertFull,
    ::testing::Values(
        InvertFullCase{"ZeroFirstColumnFails", Rows4({0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 1, 2, 0, 4, 5, 1}), false},
        InvertFullCase{"PermutationNeedsPivoting", Rows4({0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0}), true},
        InvertFullCase{"Projective", Rows4({1, 2, 0, 1, 0, 1, 3, 0, 2, 0, 1, 1, 0.5f, 0.25f, 0, 1}), true},
        InvertFullCase{"RankDeficientFails", Rows4({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0}), false},
        InvertFullCase{"Identity", Matrix4x4f::identity, true}),
    ::qxm_test::CaseName<InvertFullCase>);

TEST(InvertFull, RandomAffineMatricesTimesTheirInverseAreIdentity) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 200; ++i) {
    const Matrix4x4f m = RandomAffine(rng);
    Matrix4x4f inv = m;
    // The random matrices are affine, so the general 3D inverse must agree with the full inverse.
    inv.Invert_Full();
    EXPECT_MAT4_NEAR(Matrix4x4f::identity, m * inv, 2e-5f) << i;
    Matrix4x4f affine;
    ASSERT_TRUE(Matrix4x4f::Invert_General3D(m, affine));
    EXPECT_MAT4_NEAR(inv, affine, 2e-5f) << i;
  }
}

TEST(InvertGeneral3D, ThresholdOnTheSquaredDeterminant) {
  Matrix4x4f tiny, out;
  tiny.SetScale(Vector3f(1e-5f, 1e-5f, 1e-5f));  // det^2 = 1e-30
  out.SetIdentity();
  // Fails even though the scale is nonzero, and overwrites the identity it was given with zeros.
  EXPECT_FALSE(Matrix4x4f::Invert_General3D(tiny, out));
  for (float e : out.data) EXPECT_EQ(e, 0.0f);

  Matrix4x4f small;
  // Scale 0.01 gives det 1e-6 and det^2 1e-12, which passes; the inverse scales by 100 and sends
  // the translation back to the origin.
  small.SetScale(Vector3f(0.01f, 0.01f, 0.01f));
  small.SetPosition(Vector3f(1, 2, 3));
  ASSERT_TRUE(Matrix4x4f::Invert_General3D(small, out));
  EXPECT_VEC3_NEAR(Vector3f(0, 0, 0), out.MultiplyPoint3(Vector3f(1, 2, 3)), 1e-4f);
  EXPECT_NEAR(out.Get(0, 0), 100.0f, 1e-3f);
  EXPECT_EQ(out.GetRow(3), Vector4f(0, 0, 0, 1));
}

TEST(InvertGeneral3D, DividesTheAdjugateByTheDeterminant) {
  // det = 1.625^3 and the cofactors 1.625^2 are exact; their quotient differs
  // in the last bit from the cofactor times 1/det.
  Matrix4x4f m;
  m.SetScale(Vector3f(1.625f, 1.625f, 1.625f));
  m.SetPosition(Vector3f(1, 0, 0));
  Matrix4x4f out;
  ASSERT_TRUE(Matrix4x4f::Invert_General3D(m, out));
  const float quotient = 2.640625f / 4.291015625f;
  // Guards the premise: the two roundings really do differ, so the checks below can tell division
  // from a reciprocal multiply.
  ASSERT_NE(quotient, 2.640625f * (1.0f / 4.291015625f));
  EXPECT_EQ(out.Get(0, 0), quotient);
  EXPECT_EQ(out.Get(1, 1), quotient);
  EXPECT_EQ(out.Get(2, 2), quotient);
  // Translation x = 1 times the inverse scale gives -quotient in column 3.
  EXPECT_EQ(out.Get(0, 3), -quotient);
}

TEST(InvertGeneral3D, IgnoresTheBottomRow) {
  Matrix4x4f m;
  m.SetTranslate(Vector3f(1, 2, 3));
  // The bottom row is overwritten with 9s after the translate, yet the inverse translation is
  // exact, so only the upper three rows are read.
  m.SetRow(3, Vector4f(9, 9, 9, 9));
  Matrix4x4f out;
  ASSERT_TRUE(Matrix4x4f::Invert_General3D(m, out));
  EXPECT_VEC3_NEAR(Vector3f(-1, -2, -3), out.GetPosition(), 0.0f);
}

TEST(Matrix4x4, DeterminantInDouble) {
  const Matrix4x4f m = Rows4({1, 2, 0, 1, 0, 1, 3, 0, 2, 0, 1, 1, 0.5f, 0.25f, 0, 1});
  // Cofactor expansion in exact arithmetic gives 35/4.
  EXPECT_NEAR(m.GetDeterminant(), 8.75, 1e-12);
  Matrix4x4f s;
  s.SetScale(Vector3f(2, 3, 4));
  // The diagonal product 2 * 3 * 4 compares exactly as a double.
  EXPECT_EQ(s.GetDeterminant(), 24.0);
}

TEST(Matrix4x4, TranslateScaleAndTRCompose) {
  std::mt19937 rng(5);
  const Matrix4x4f m = RandomAffine(rng);
  const Vector3f t(1, -2, 3), s(2, 0.5f, -1);
  Matrix4x4f a = m, tm, sm;
  // Translate and Scale post-multiply: each result equals m times the plain translation or scale
  // matrix.
  a.Translate(t);
  tm.SetTranslate(t);
  EXPECT_MAT4_NEAR(m * tm, a, 1e-5f);
  Matrix4x4f b = m;
  b.Scale(s);
  sm.SetScale(s);
  EXPECT_MAT4_NEAR(m * sm, b, 1e-6f);

  const Quaternionf q = Normalize(Quaternionf(0.2f, -0.4f, 0.1f, 0.9f));
  Matrix4x4f tr, trInv;
  tr.SetTR(t, q);
  // SetTRInverse must build the inverse of SetTR, and the affine inverse multiplies must undo a
  // point and a vector.
  trInv.SetTRInverse(t, q);
  EXPECT_MAT4_NEAR(Matrix4x4f::identity, tr * trInv, 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(4, 5, 6), tr.InverseMultiplyPoint3Affine(tr.MultiplyPoint3(Vector3f(4, 5, 6))), 1e-5f);
  EXPECT_VEC3_NEAR(Vector3f(4, 5, 6), tr.InverseMultiplyVector3Affine(tr.MultiplyVector3(Vector3f(4, 5, 6))), 1e-5f);

  Matrix4x4f trs;
  trs.SetTRS(t, q, s);
  // SetTRS applies the scale first, then the rotation, then the translation: TR times S.
  EXPECT_MAT4_NEAR(tr * sm, trs, 1e-6f);
}

TEST(Matrix4x4, OrthoNormalBasisAndItsInverse) {
  const Vector3f x(0, 1, 0), y(-1, 0, 0), z(0, 0, 1);
  Matrix4x4f b, bi;
  // x, y and z become the columns and the inverse uses their transpose; all entries are 0 or ±1,
  // so the product is exactly identity.
  b.SetOrthoNormalBasis(x, y, z);
  bi.SetOrthoNormalBasisInverse(x, y, z);
  EXPECT_MAT4_NEAR(Matrix4x4f::identity, b * bi, 0.0f);
  EXPECT_EQ(b.GetAxisY(), y);
  Matrix4x4f p;
  p.SetPositionAndOrthoNormalBasis(Vector3f(1, 2, 3), x, y, z);
  EXPECT_EQ(p.GetPosition(), Vector3f(1, 2, 3));
  EXPECT_EQ(p.GetRow(3), Vector4f(0, 0, 0, 1));
}

TEST(Matrix4x4, PerspectiveMultiplyRefusesTinyW) {
  Matrix4x4f m = Matrix4x4f::identity;
  // w = 5e-8 is refused and the output zeroed; with w = 2 the point (1, 2, 3) divides to (0.5, 1,
  // 1.5).
  m.SetRow(3, Vector4f(0, 0, 0, 5e-8f));
  Vector3f out(9, 9, 9);
  EXPECT_FALSE(m.PerspectiveMultiplyPoint3(Vector3f(1, 2, 3), out));
  EXPECT_EQ(out, Vector3f(0, 0, 0));
  m.SetRow(3, Vector4f(0, 0, 0, 2));
  EXPECT_TRUE(m.PerspectiveMultiplyPoint3(Vector3f(1, 2, 3), out));
  EXPECT_EQ(out, Vector3f(0.5f, 1, 1.5f));
  // The vector form uses (v, 0): the translation column and m33 drop out.
  out = Vector3f(9, 9, 9);
  EXPECT_FALSE(m.PerspectiveMultiplyVector3(Vector3f(1, 2, 3), out));
  EXPECT_EQ(out, Vector3f(0, 0, 0));
  // Row 3 (0, 0, -1, 0) gives w = -z = -4 for (1, 2, 4), which divides it to (-0.25, -0.5, -1).
  m.SetRow(3, Vector4f(0, 0, -1, 0));
  EXPECT_TRUE(m.PerspectiveMultiplyVector3(Vector3f(1, 2, 4), out));
  EXPECT_EQ(out, Vector3f(-0.25f, -0.5f, -1));
}

TEST(Projection, PerspectiveFromFieldOfView) {
  Matrix4x4f m;
  // 90 degrees with aspect 1 gives cot(45) = 1 on both axes, m22 = -(f + n)/(f - n) = -101/99 and
  // m23 = -2fn/(f - n) = -200/99.
  m.SetPerspective(90.0f, 1.0f, 1.0f, 100.0f);
  EXPECT_NEAR(m.Get(0, 0), 1.0f, 1e-6f);
  EXPECT_NEAR(m.Get(1, 1), 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(m.Get(2, 2), -101.0f / 99.0f);
  EXPECT_FLOAT_EQ(m.Get(2, 3), -200.0f / 99.0f);
  EXPECT_EQ(m.Get(3, 2), -1.0f);
  EXPECT_EQ(m.Get(3, 3), 0.0f);
  EXPECT_EQ(m.Get(0, 2), 0.0f);
  // Aspect 2 halves the x scale to 0.5.
  m.SetPerspective(90.0f, 2.0f, 1.0f, 100.0f);
  EXPECT_NEAR(m.Get(0, 0), 0.5f, 1e-6f);
  // The near plane maps to -1, the far plane to +1.
  Vector3f ndc;
  ASSERT_TRUE(m.PerspectiveMultiplyPoint3(Vector3f(0, 0, -1), ndc));
  EXPECT_NEAR(ndc.z, -1.0f, 1e-5f);
  ASSERT_TRUE(m.PerspectiveMultiplyPoint3(Vector3f(0, 0, -100), ndc));
  EXPECT_NEAR(ndc.z, 1.0f, 1e-5f);
}

TEST(Projection, SixArgumentPerspectiveTakesTopBeforeBottom) {
  Matrix4x4f a, b;
  // The third and fourth arguments 1, -1 match SetFrustum's -1, 1, so this form takes top before
  // bottom.
  a.SetPerspective(-1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 10.0f);
  b.SetFrustum(-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 10.0f);
  EXPECT_MAT4_NEAR(b, a, 0.0f);
}

TEST(Projection, FrustumOffCentre) {
  Matrix4x4f m;
  // 2n/(r - l) = 4/4 = 1, (r + l)/(r - l) = 2/4 = 0.5, 2n/(t - b) = 1, -(f + n)/(f - n) = -2 and
  // -2fn/(f - n) = -6.
  m.SetFrustum(-1.0f, 3.0f, -2.0f, 2.0f, 2.0f, 6.0f);
  const Matrix4x4f expected = Rows4({1, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, -2, -6, 0, 0, -1, 0});
  EXPECT_MAT4_NEAR(expected, m, 1e-6f);
}

TEST(Projection, CotanAndOrtho) {
  Matrix4x4f c;
  // Cotangent 2 sets both the x and y scales; near 1 and far 3 give -4/2 = -2 and -6/2 = -3.
  c.SetPerspectiveCotan(2.0f, 1.0f, 3.0f);
  EXPECT_MAT4_NEAR(Rows4({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -2, -3, 0, 0, -1, 0}), c, 1e-6f);
  Matrix4x4f o;
  // A width of 4 and a depth of 4 give 2/4 = 0.5 and -2/4 = -0.5; the offsets are -(0 + 4)/4 = -1
  // and -(5 + 1)/4 = -1.5.
  o.SetOrtho(0.0f, 4.0f, -1.0f, 1.0f, 1.0f, 5.0f);
  EXPECT_MAT4_NEAR(Rows4({0.5f, 0, 0, -1, 0, 1, 0, 0, 0, 0, -0.5f, -1.5f, 0, 0, 0, 1}), o, 1e-6f);
}

TEST(AxisAngle, MatchesTheQuaternionRotation) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Fifty unit axes with angles within ±3, each matrix compared with the quaternion path to 2e-6.
  for (int i = 0; i < 50; ++i) {
    const Vector3f axis = UnitOrZero(Vector3f(u(rng), u(rng), u(rng)));
    const float angle = u(rng) * 3.0f;
    Matrix3x3f a, q;
    a.SetAxisAngle(axis, angle);
    QuatToRotation3x3(QuatFromAxisAngle(axis, angle), q);
    EXPECT_MAT3_NEAR(q, a, 2e-6f) << i;
  }
}

}  // namespace
