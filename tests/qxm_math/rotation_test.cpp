/*
 * Tests conversions between rotation forms: quaternion to matrix and back, from-to rotation
 * matrices, a quaternion from forward and up, the shortest rotation between directions, degree
 * angles between vectors, twist about an axis, and Y-X-Z Euler extraction. Hand-built single-axis
 * matrices and fixed-seed random rotations and directions supply cases whose answer is known
 * exactly or can be rebuilt and compared. Several checks use a tolerance of zero, so they pin down
 * exact float results, not just the geometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "math_assertions.h"
#include "qxm/rotation.h"
#include "test_rotations.h"

namespace {

using qxm_test::kPi;
using qxm_test::RandomDirection;
using qxm_test::RandomRotation;

// The nine floats BuildFromToRotation writes go to the nine-argument constructor in order, row by
// row, in the same order that RotX, RotY and RotZ use.
Matrix3x3f RowMajorToMatrix(const float rm[9]) {
  return Matrix3x3f(rm[0], rm[1], rm[2], rm[3], rm[4], rm[5], rm[6], rm[7], rm[8]);
}

Matrix3x3f RotX(float r) { return Matrix3x3f(1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r)); }
Matrix3x3f RotY(float r) { return Matrix3x3f(std::cos(r), 0, std::sin(r), 0, 1, 0, -std::sin(r), 0, std::cos(r)); }
Matrix3x3f RotZ(float r) { return Matrix3x3f(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1); }

// RotationToQuat may return either sign, so the sign-agnostic check compares its result with q.
TEST(QuatMatrixRoundTrip, RandomRotationsComeBackAsQOrMinusQ) {
  std::mt19937 rng(2026);
  for (int i = 0; i < 500; ++i) {
    const Quaternionf q = RandomRotation(rng);
    Matrix3x3f m;
    QuatToRotation3x3(q, m);
    Quaternionf back;
    RotationToQuat(m, back);
    EXPECT_QUAT_NEAR(q, back, 3e-6f) << i;
  }
}

struct HalfTurnCase {
  const char* name;
  Quaternionf q;
};

class RotationToQuatBranches : public ::testing::TestWithParam<HalfTurnCase> {};

// Half turns have a trace of -1 and exercise each diagonal pivot.
TEST_P(RotationToQuatBranches, NegativeTraceUsesTheLargestDiagonal) {
  // Normalising first matters for the near-half-turn rows, whose literal components are not unit
  // length.
  const Quaternionf q = Normalize(GetParam().q);
  Matrix3x3f m;
  QuatToRotation3x3(q, m);
  Quaternionf back;
  RotationToQuat(m, back);
  EXPECT_QUAT_NEAR(q, back, 2e-6f);
}

// A w of 0.05 or 0.1 keeps these rows near a half turn, so the trace 4w^2 - 1 stays negative after
// normalising.
INSTANTIATE_TEST_SUITE_P(Pivots, RotationToQuatBranches,
                         ::testing::Values(HalfTurnCase{"AboutX", Quaternionf(1, 0, 0, 0)},
                                           HalfTurnCase{"AboutY", Quaternionf(0, 1, 0, 0)},
                                           HalfTurnCase{"AboutZ", Quaternionf(0, 0, 1, 0)},
                                           HalfTurnCase{"NearlyHalfAboutYZ", Quaternionf(0, 0.7f, -0.7f, 0.05f)},
                                           HalfTurnCase{"NearlyHalfAboutXZ", Quaternionf(0.6f, 0.1f, 0.78f, 0.1f)}),
                         ::qxm_test::CaseName<HalfTurnCase>);

// Scale and translation are set first so the check shows QuatToRotation4x4 overwrites the whole
// matrix. The translation is zeroed, the bottom row becomes (0,0,0,1), and the quarter turn about
// z carries x to y.
TEST(QuatToRotation4x4, HasZeroTranslationAndUnitCorner) {
  Matrix4x4f m;
  m.SetScale(Vector3f(5, 5, 5));
  m.SetPosition(Vector3f(1, 2, 3));
  QuatToRotation4x4(Quaternionf(0, 0, 0.7071068f, 0.7071068f), m);
  EXPECT_EQ(m.GetPosition(), Vector3f(0, 0, 0));
  EXPECT_EQ(m.GetRow(3), Vector4f(0, 0, 0, 1));
  EXPECT_VEC3_NEAR(Vector3f(0, 1, 0), m.MultiplyVector3(Vector3f(1, 0, 0)), 1e-6f);
}

// Tolerance zero: equal directions must give the exact identity, with no rounding.
TEST(BuildFromToRotation, EqualVectorsGiveTheIdentity) {
  float rm[9];
  const Vector3f v = UnitOrZero(Vector3f(1, 2, 3));
  BuildFromToRotation(v, v, rm);
  EXPECT_MAT3_NEAR(Matrix3x3f::identity, RowMajorToMatrix(rm), 0.0f);
}

TEST(BuildFromToRotation, OppositeXIsAHalfTurnAboutY) {
  float rm[9];
  BuildFromToRotation(Vector3f(1, 0, 0), Vector3f(-1, 0, 0), rm);
  EXPECT_MAT3_NEAR(Matrix3x3f(-1, 0, 0, 0, 1, 0, 0, 0, -1), RowMajorToMatrix(rm), 0.0f);
}

// For opposite y the half turn is about x, diag(1, -1, -1), exactly.
TEST(BuildFromToRotation, OppositeYUsesTheFirstPerpendicular) {
  float rm[9];
  BuildFromToRotation(Vector3f(0, 1, 0), Vector3f(0, -1, 0), rm);
  EXPECT_MAT3_NEAR(Matrix3x3f(1, 0, 0, 0, -1, 0, 0, 0, -1), RowMajorToMatrix(rm), 0.0f);
}

// Beyond carrying from onto to with determinant 1, the member SetFromToRotation of both matrix
// types must reproduce the row-major result exactly. The 4x4 form gets (0,0,0,1) as its last
// column.
TEST(BuildFromToRotation, CarriesFromOntoToForRandomPairs) {
  std::mt19937 rng(31);
  for (int i = 0; i < 300; ++i) {
    const Vector3f from = RandomDirection(rng);
    // Every tenth pair nearly opposite, to cover that branch too.
    const Vector3f to = i % 10 == 0 ? -from : RandomDirection(rng);
    float rm[9];
    BuildFromToRotation(from, to, rm);
    const Matrix3x3f m = RowMajorToMatrix(rm);
    EXPECT_VEC3_NEAR(to, m.MultiplyVector3(from), 2e-5f) << i;
    EXPECT_NEAR(m.GetDeterminant(), 1.0f, 1e-4f) << i;
    Matrix3x3f viaMember;
    viaMember.SetFromToRotation(from, to);
    EXPECT_MAT3_NEAR(m, viaMember, 0.0f);
    Matrix4x4f big;
    big.SetFromToRotation(from, to);
    EXPECT_MAT3_NEAR(m, Matrix3x3f(big), 0.0f);
    EXPECT_EQ(big.GetColumn(3), Vector4f(0, 0, 0, 1));
  }
}

// Forward and up need not be unit: q turns local +z onto the forward direction and local +y onto
// up.
TEST(QuatFromForwardUp, LooksAlongForwardWithUpInPlane) {
  Quaternionf q;
  ASSERT_TRUE(QuatFromForwardUp(Vector3f(3, 0, 0), Vector3f(0, 2, 0), q));
  EXPECT_VEC3_NEAR(Vector3f(1, 0, 0), QuatRotate(q, Vector3f::zAxis), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0, 1, 0), QuatRotate(q, Vector3f::yAxis), 1e-6f);
}

// On each failure the output keeps its prior value, which the sentinel checks; a forward of length
// 1e-6 counts as missing.
TEST(QuatFromForwardUp, FailsWithoutTouchingTheOutput) {
  const Quaternionf sentinel(1, 2, 3, 4);
  Quaternionf q = sentinel;
  EXPECT_FALSE(QuatFromForwardUp(Vector3f(0, 2, 0), Vector3f(0, 5, 0), q));  // up parallel
  EXPECT_EQ(q, sentinel);
  EXPECT_FALSE(QuatFromForwardUp(Vector3f(0, 0, 1e-6f), Vector3f(0, 1, 0), q));  // no forward
  EXPECT_EQ(q, sentinel);
  // A non-finite forward fails the final orthonormality check.
  EXPECT_FALSE(QuatFromForwardUp(Vector3f(std::numeric_limits<float>::infinity(), 0, 1), Vector3f(0, 1, 0), q));
  EXPECT_EQ(q, sentinel);
}

// The inputs are scaled by 3 and 0.5 to show that lengths are ignored. The last two checks show
// that a zero vector, or one 9e-6 long, yields the identity.
TEST(QuatBetween, ShortestRotationBetweenDirections) {
  std::mt19937 rng(8);
  std::normal_distribution<float> n(0.0f, 1.0f);
  for (int i = 0; i < 100; ++i) {
    const Vector3f from(n(rng), n(rng), n(rng)), to(n(rng), n(rng), n(rng));
    const Quaternionf q = QuatBetween(from * 3.0f, to * 0.5f);
    EXPECT_VEC3_NEAR(UnitOrZero(to), QuatRotate(q, UnitOrZero(from)), 2e-5f) << i;
    // Shortest: the axis is perpendicular to both.
    EXPECT_NEAR(Dot(Vector3f(q.x, q.y, q.z), from), 0.0f, 1e-4f) << i;
  }
  EXPECT_EQ(QuatBetween(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), Quaternionf::identity());
  EXPECT_EQ(QuatBetween(Vector3f(1, 0, 0), Vector3f(0, 9e-6f, 0)), Quaternionf::identity());
}

struct DegreesCase {
  const char* name;
  Vector3f a;
  Vector3f b;
  float degrees;
};

class DegreesBetweenCases : public ::testing::TestWithParam<DegreesCase> {};

// The same angle either way round and whatever the lengths.
TEST_P(DegreesBetweenCases, MeasuresTheAngleOfTheDirections) {
  const DegreesCase& c = GetParam();
  EXPECT_NEAR(DegreesBetween(c.a, c.b), c.degrees, 1e-3f);
  // Swapping the arguments must give the identical float, not just a close one.
  EXPECT_EQ(DegreesBetween(c.a, c.b), DegreesBetween(c.b, c.a));
  EXPECT_NEAR(DegreesBetween(c.a * 7.5f, c.b * 0.02f), c.degrees, 1e-3f);
}

// A zero vector measures as 90 degrees from the other direction here.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegreesBetweenCases,
    ::testing::Values(DegreesCase{"same", Vector3f(0, 2, 0), Vector3f(0, 5, 0), 0.0f},
                      DegreesCase{"perpendicular", Vector3f(1, 0, 0), Vector3f(0, 0, -2), 90.0f},
                      DegreesCase{"diagonal", Vector3f(1, 0, 0), Vector3f(1, 1, 0), 45.0f},
                      DegreesCase{"obtuse", Vector3f(0, 1, 0), Vector3f(0, -1, std::sqrt(3.0f)), 120.0f},
                      DegreesCase{"opposite", Vector3f(0, 3, 0), Vector3f(0, -1, 0), 180.0f},
                      DegreesCase{"zero_vector", Vector3f(0, 0, 0), Vector3f(0, 1, 0), 90.0f}),
    qxm_test::CaseName<DegreesCase>);

// acos(-1) in single precision times the degree factor lands just above 180.
TEST(DegreesBetween, StaysWithin0To180) {
  // The exact 180 shows the result is capped at the top of the range.
  EXPECT_EQ(DegreesBetween(Vector3f(0, 0, 2), Vector3f(0, 0, -1)), 180.0f);
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const Vector3f d = RandomDirection(rng);
    for (const Vector3f& other : {d * -3.0f, RandomDirection(rng)}) {
      const float angle = DegreesBetween(d, other);
      EXPECT_GE(angle, 0.0f);
      EXPECT_LE(angle, 180.0f);
    }
  }
}

TEST(QuatTwistAboutAxis, RotatesAboutTheAxisOnly) {
  // Only the parts of the two points off the axis count: their offsets (1, 0) and (0, 1) from the
  // axis are a quarter turn apart about +z, whatever their heights.
  const Vector3f a(1, 1, 1), b(1, 1, 3);  // axis +z through (1, 1)
  const Quaternionf q = QuatTwistAboutAxis(a, b, Vector3f(2, 1, 5), Vector3f(1, 2, -4), 1e-6f);
  EXPECT_QUAT_NEAR(QuatFromAxisAngle(Vector3f::zAxis, kPi / 2), q, 1e-6f);
}

TEST(QuatTwistAboutAxis, OppositeDirectionsGiveAHalfTurnAboutTheAxis) {
  const Quaternionf q =
      QuatTwistAboutAxis(Vector3f(0, 0, 0), Vector3f(0, 2, 0), Vector3f(1, 0, 0), Vector3f(-1, 7, 0), 1e-6f);
  // Zero tolerance: the half angle is the float pi/2, so w is cos(1.5707964f), a tiny negative,
  // not 0.
  EXPECT_QUAT_COMPONENTS_NEAR(Quaternionf(0, std::sin(1.5707964f), 0, std::cos(1.5707964f)), q, 0.0f);
}

// A point on the axis, whether the first or the second, has no direction to turn, so the identity
// comes back.
TEST(QuatTwistAboutAxis, PointsOnTheAxisGiveTheIdentity) {
  EXPECT_EQ(QuatTwistAboutAxis(Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 4), Vector3f(1, 0, 0), 1e-6f),
            Quaternionf::identity());
  EXPECT_EQ(QuatTwistAboutAxis(Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 0), Vector3f(0, 0, -2), 1e-6f),
            Quaternionf::identity());
}

// The 9s show that every component is written.
TEST(RotationToEulerYXZ, IdentityIsZero) {
  Vector3f e(9, 9, 9);
  EXPECT_TRUE(RotationToEulerYXZ(Matrix3x3f::identity, e));
  EXPECT_EQ(e, Vector3f(0, 0, 0));
}

TEST(RotationToEulerYXZ, NegativeAnglesWrapIntoThePositiveRange) {
  Vector3f e;
  // -10 degrees is -0.17453 rad; wrapped by a full turn it becomes 6.10865.
  EXPECT_TRUE(RotationToEulerYXZ(RotX(-10.0f / 180.0f * kPi), e));
  EXPECT_NEAR(e.x, 6.1086524f, 1e-5f);
  EXPECT_NEAR(e.y, 0.0f, 1e-6f);
  EXPECT_NEAR(e.z, 0.0f, 1e-6f);
  // Tiny negative angles stay as they are (within -1e-4).
  EXPECT_TRUE(RotationToEulerYXZ(RotY(-5e-5f), e));
  EXPECT_NEAR(e.y, -5e-5f, 1e-7f);
}

// Both lock cases return false and zero z; y then holds the difference 0.5 - 0.3 = 0.2.
TEST(RotationToEulerYXZ, GimbalLockReportsFalseWithZeroZ) {
  Vector3f e;
  EXPECT_FALSE(RotationToEulerYXZ(RotY(0.5f) * RotX(kPi / 2) * RotZ(0.3f), e));
  EXPECT_EQ(e.x, 1.5707964f);
  EXPECT_EQ(e.z, 0.0f);
  EXPECT_NEAR(e.y, 0.2f, 1e-3f);  // only y - z is defined here
  EXPECT_FALSE(RotationToEulerYXZ(RotY(0.5f) * RotX(-kPi / 2) * RotZ(0.3f), e));
  // -90 degrees comes back wrapped to 3pi/2, 4.712389.
  EXPECT_EQ(e.x, 4.712389f);
  EXPECT_EQ(e.z, 0.0f);
}

// x stays inside plus or minus 1.35 rad. Each angle must land in [-1e-4, 2pi], and rebuilding in
// the same Y, X, Z order must give back m.
TEST(RotationToEulerYXZ, RandomAnglesRebuildTheSameMatrix) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int i = 0; i < 300; ++i) {
    const float x = u(rng) * 0.45f, y = u(rng), z = u(rng);  // |x| < 1.35, away from the lock
    const Matrix3x3f m = RotY(y) * RotX(x) * RotZ(z);
    Vector3f e;
    ASSERT_TRUE(RotationToEulerYXZ(m, e));
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(e[k], -1e-4f);
      EXPECT_LE(e[k], 6.2830853f);
    }
    EXPECT_MAT3_NEAR(m, RotY(e.y) * RotX(e.x) * RotZ(e.z), 1e-4f) << i;
  }
}

}  // namespace
