/*
 * Checks the float quaternion type and the free rotation helpers built on it against hand-worked
 * values and fixed-seed random rotations. The basic tests pin down storage order, exact
 * sign-sensitive comparison and component arithmetic. The angle tests show that GetAngle and
 * ToAngleSpeed flip a quaternion with negative w in place before reading it. Parameterised tables
 * cover QuatLimitAngle, QuatShrinkAngle, QuatBlend and PlaceMiddleJoint branch by branch. Seeded
 * loops compare QuatProduct and QuatRotate with 3x3 rotation matrices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "math_assertions.h"
#include "qxm/quaternion.h"
#include "qxm/rotation.h"
#include "test_rotations.h"

namespace {

using qxm_test::AxisDegrees;
using qxm_test::kPi;
using qxm_test::RandomRotation;

// Any comparison with NaN is false, so a quaternion holding one is unequal to itself under the
// component-wise == checked below.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(QuaternionBasics, IdentityAndLayout) {
  EXPECT_EQ(Quaternionf::identity(), Quaternionf(0.0f, 0.0f, 0.0f, 1.0f));
  Quaternionf q(1.0f, 2.0f, 3.0f, 4.0f);
  // Storage runs x, y, z, w, so the scalar part sits at index 3 and the four-argument constructor
  // takes w last.
  EXPECT_EQ(q.GetPtr()[3], 4.0f);  // w last
  EXPECT_EQ(q[0], 1.0f);
  Quaternionf r;
  r.Set(q);
  EXPECT_EQ(r, q);
  const float p[4] = {5.0f, 6.0f, 7.0f, 8.0f};
  r.Set(p);
  EXPECT_EQ(r, Quaternionf(p));
}

// q and -q describe the same rotation, yet operator== compares the components exactly and so tells
// them apart.
TEST(QuaternionBasics, ComparisonIsExactAndSignSensitive) {
  const Quaternionf q = AxisDegrees(Vector3f::yAxis, 40.0f);
  EXPECT_TRUE(q == q);
  EXPECT_FALSE(q == -q);  // the same rotation, but not equal
  EXPECT_TRUE(q != -q);
  const Quaternionf n(kNaN, 0.0f, 0.0f, 1.0f);
  EXPECT_FALSE(n == n);
  EXPECT_TRUE(n != n);
}

TEST(QuaternionBasics, ScalarAndComponentOperators) {
  Quaternionf q(1.0f, 2.0f, 3.0f, 4.0f);
  q += Quaternionf(1.0f, 1.0f, 1.0f, 1.0f);
  q -= Quaternionf(0.0f, 0.0f, 0.0f, 2.0f);
  EXPECT_EQ(q, Quaternionf(2.0f, 3.0f, 4.0f, 3.0f));
  q *= 2.0f;
  EXPECT_EQ(q, Quaternionf(4.0f, 6.0f, 8.0f, 6.0f));
  q /= 4.0f;
  EXPECT_EQ(q, Quaternionf(1.0f, 1.5f, 2.0f, 1.5f));
  EXPECT_EQ(q * 2.0f, Quaternionf(2.0f, 3.0f, 4.0f, 3.0f));
}

// GetAngle rewrites the stored quaternion when w is negative: (0,0,0,-1) becomes w = 1 with
// negative zeros in x, y and z, and the angle reads 0.
TEST(QuaternionAngles, GetAngleOfNegatedIdentityFlipsTheStoredSigns) {
  Quaternionf q(0.0f, 0.0f, 0.0f, -1.0f);
  EXPECT_EQ(q.GetAngle(), 0.0f);
  EXPECT_EQ(q.w, 1.0f);
  EXPECT_TRUE(std::signbit(q.x));
  EXPECT_TRUE(std::signbit(q.y));
  EXPECT_TRUE(std::signbit(q.z));
}

TEST(QuaternionAngles, QuarterTurnAboutZIsNinetyDegrees) {
  Quaternionf q(0.0f, 0.0f, 0.7071068f, 0.7071068f);
  EXPECT_NEAR(q.GetAngle(), 90.0f, 1e-4f);
  EXPECT_NEAR(q.GetRadian(), kPi / 2.0f, 1e-6f);
}

TEST(QuaternionAngles, DegreesUseTheSinglePrecisionFactor) {
  // A half turn: pi * 57.2958 is distinguishable from pi * 180/pi in float.
  Quaternionf q(0.0f, 0.0f, 1.0f, 0.0f);
  EXPECT_EQ(q.GetAngle(), 2.0f * std::acos(0.0f) * 57.2958f);
  // Exact checks against 180 therefore fail for a half turn.
  EXPECT_NE(q.GetAngle(), 180.0f);
}

TEST(QuaternionAngles, ToAngleSpeed) {
  Quaternionf id = Quaternionf::identity();
  EXPECT_EQ(id.ToAngleSpeed(), Vector3f(0.0f, 0.0f, 0.0f));
  // ToAngleSpeed is the unit axis scaled by the angle in degrees: 90 about y gives (0, 90, 0), and
  // the axis length of 2 leaves no trace in the result. Like GetAngle, it leaves q flipped to
  // positive w.
  Quaternionf q = -AxisDegrees(Vector3f(0.0f, 2.0f, 0.0f), 90.0f);  // w < 0: flipped first
  EXPECT_VEC3_NEAR(Vector3f(0.0f, 90.0f, 0.0f), q.ToAngleSpeed(), 1e-3f);
  EXPECT_GT(q.w, 0.0f);
}

// GetAxis takes its direction from x, y and z alone, so negating q reverses the axis even though
// the rotation is the same.
TEST(QuaternionAngles, GetAxisIgnoresTheSignOfW) {
  const Quaternionf q = AxisDegrees(Vector3f(0.0f, 0.0f, 3.0f), 60.0f);
  EXPECT_VEC3_NEAR(Vector3f(0.0f, 0.0f, 1.0f), q.GetAxis(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0.0f, 0.0f, -1.0f), (-q).GetAxis(), 1e-6f);
}

struct LimitCase {
  const char* name;
  float inputDegrees;
  bool negateInput;
  float limit;
  float expectedDegrees;
};

class LimitAngle : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitAngle, ClampsTheAngleAndKeepsTheAxis) {
  const LimitCase& c = GetParam();
  // (1, 2, -2) has length 3, giving the unit axis (1/3, 2/3, -2/3).
  const Vector3f axis = UnitOrZero(Vector3f(1.0f, 2.0f, -2.0f));
  Quaternionf in = AxisDegrees(axis, c.inputDegrees);
  if (c.negateInput) in = -in;
  const Quaternionf out = QuatLimitAngle(in, c.limit);
  // Every result has non-negative w, so a negated input, whether clamped or passed through, comes
  // back on the positive hemisphere.
  EXPECT_GE(out.w, 0.0f);
  EXPECT_QUAT_COMPONENTS_NEAR(AxisDegrees(axis, c.expectedDegrees), out, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, LimitAngle,
                         ::testing::Values(LimitCase{"NegativeLimitUsesItsMagnitude", 90.0f, false, -30.0f, 30.0f},
                                           LimitCase{"WithinLimitUnchanged", 90.0f, false, 120.0f, 90.0f},
                                           LimitCase{"WithinLimitSignNormalised", 90.0f, true, 120.0f, 90.0f},
                                           LimitCase{"NegatedInputClamped", 150.0f, true, 45.0f, 45.0f},
                                           LimitCase{"ZeroLimitGivesIdentity", 10.0f, false, 0.0f, 0.0f}),
                         ::qxm_test::CaseName<LimitCase>);

// Within the limit nothing is recomputed: the result equals q bit for bit, and -q comes back as
// exactly q.
TEST(LimitAngle, WithinLimitReturnsTheExactSignNormalisedInput) {
  const Quaternionf q = AxisDegrees(Vector3f(0.0f, 1.0f, 1.0f), 90.0f);
  EXPECT_EQ(QuatLimitAngle(q, 120.0f), q);
  EXPECT_EQ(QuatLimitAngle(-q, 120.0f), q);
}

struct ShrinkCase {
  const char* name;
  float inputDegrees;
  bool negateInput;
  float shrinkBy;
  float expectedDegrees;
};

class ShrinkAngle : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkAngle, ReducesTheAngleAboutTheSameAxis) {
  const ShrinkCase& c = GetParam();
  const Vector3f axis = UnitOrZero(Vector3f(-3.0f, 0.0f, 4.0f));
  Quaternionf in = AxisDegrees(axis, c.inputDegrees);
  if (c.negateInput) in = -in;
  EXPECT_QUAT_NEAR(AxisDegrees(axis, c.expectedDegrees), QuatShrinkAngle(in, c.shrinkBy), 2e-6f);
}

// Shrinking past the angle stops at the identity: 40 degrees less 50 gives 0, not a turn the other
// way.
INSTANTIATE_TEST_SUITE_P(Cases, ShrinkAngle,
                         ::testing::Values(ShrinkCase{"ByThirty", 90.0f, false, 30.0f, 60.0f},
                                           ShrinkCase{"NegativeAmountUsesItsMagnitude", 90.0f, false, -30.0f, 60.0f},
                                           ShrinkCase{"NegatedInput", 120.0f, true, 20.0f, 100.0f},
                                           ShrinkCase{"BeyondTheAngle", 40.0f, false, 50.0f, 0.0f}),
                         ::qxm_test::CaseName<ShrinkCase>);

// Shrinking by exactly the angle that GetAngle reports must give the identity with exact zeros,
// not a near miss.
TEST(ShrinkAngle, ByExactlyTheAngleGivesTheExactIdentity) {
  Quaternionf q = AxisDegrees(Vector3f(1.0f, 1.0f, 0.0f), 73.0f);
  // GetAngle may flip a negative-w quaternion in place, so it reads a copy and q reaches
  // QuatShrinkAngle unchanged.
  const float angle = Quaternionf(q).GetAngle();
  EXPECT_EQ(QuatShrinkAngle(q, angle), Quaternionf(0.0f, 0.0f, 0.0f, 1.0f));
}

// QuatProduct(a, b) matches the matrix product ma * mb in that order, so as a rotation b acts
// first; c *= b is the same product.
TEST(QuatProduct, MatchesTheMatrixProductForRandomPairs) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 200; ++i) {
    const Quaternionf a = RandomRotation(rng), b = RandomRotation(rng);
    Matrix3x3f ma, mb, mab;
    QuatToRotation3x3(a, ma);
    QuatToRotation3x3(b, mb);
    QuatToRotation3x3(QuatProduct(a, b), mab);
    EXPECT_MAT3_NEAR(ma * mb, mab, 2e-6f) << "pair " << i;
    Quaternionf c = a;
    c *= b;
    EXPECT_EQ(c, QuatProduct(a, b));
  }
}

TEST(QuatRotate, MatchesTheRotationMatrixAndAppliesBFirst) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (int i = 0; i < 100; ++i) {
    const Quaternionf a = RandomRotation(rng), b = RandomRotation(rng);
    const Vector3f v(u(rng), u(rng), u(rng));
    Matrix3x3f m;
    QuatToRotation3x3(a, m);
    EXPECT_VEC3_NEAR(m.MultiplyVector3(v), QuatRotate(a, v), 1e-5f);
    // Rotating by b and then by a equals one rotation by QuatProduct(a, b), within 3e-5, and
    // operator* with a vector is QuatRotate exactly.
    EXPECT_VEC3_NEAR(QuatRotate(a, QuatRotate(b, v)), QuatRotate(QuatProduct(a, b), v), 3e-5f);
    EXPECT_EQ(a * v, QuatRotate(a, v));
  }
}

// QuatRotate builds its matrix terms straight from the stored components, so a non-unit quaternion
// gives a non-rotation.
TEST(QuatRotate, UsesTheUnnormalisedQuaternion) {
  // (0, 0, 0, 2): 1 - 2(y^2 + z^2) stays 1, the off-diagonal terms vanish.
  EXPECT_EQ(QuatRotate(Quaternionf(0.0f, 0.0f, 0.0f, 2.0f), Vector3f(1.0f, 2.0f, 3.0f)), Vector3f(1.0f, 2.0f, 3.0f));
  // (2, 0, 0, 0): the y row becomes 1 - 2*4 = -7.
  EXPECT_EQ(QuatRotate(Quaternionf(2.0f, 0.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f)), Vector3f(0.0f, -7.0f, 0.0f));
}

TEST(QuaternionMembers, ApplyRotRotatesAboutThePivot) {
  const Quaternionf q = AxisDegrees(Vector3f::zAxis, 90.0f);
  // ApplyRot takes the pivot first: (2,1,0) sits 1 along x from the pivot (1,1,0), the quarter
  // turn about z moves that offset to (0,1,0), and adding the pivot back gives (1,2,0).
  EXPECT_VEC3_NEAR(Vector3f(1.0f, 2.0f, 0.0f), q.ApplyRot(Vector3f(1.0f, 1.0f, 0.0f), Vector3f(2.0f, 1.0f, 0.0f)),
                   1e-6f);
}

struct BlendCase {
  const char* name;
  Quaternionf a;
  Quaternionf b;
  float t;
  Quaternionf expected;
};

class Blend : public ::testing::TestWithParam<BlendCase> {};

// QuatBlend flips b to the near hemisphere when needed and normalises its result.
TEST_P(Blend, TakesTheShortPathAndNormalises) {
  const BlendCase& c = GetParam();
  EXPECT_QUAT_COMPONENTS_NEAR(c.expected, QuatBlend(c.a, c.b, c.t), 2e-6f);
}

// Halfway from the identity to -q90 gives +45 degrees about y, and (0,0,0,2) with (0,0,0,4) blend
// to the unit identity.
INSTANTIATE_TEST_SUITE_P(
    Cases, Blend,
    ::testing::Values(
        BlendCase{"StartIsA", Quaternionf::identity(), AxisDegrees(Vector3f::xAxis, 60.0f), 0.0f, Quaternionf::identity()},
        BlendCase{"EndIsB", Quaternionf::identity(), AxisDegrees(Vector3f::xAxis, 60.0f), 1.0f,
                  AxisDegrees(Vector3f::xAxis, 60.0f)},
        BlendCase{"HalfwayIsHalfTheAngle", Quaternionf::identity(), AxisDegrees(Vector3f::yAxis, 90.0f), 0.5f,
                  AxisDegrees(Vector3f::yAxis, 45.0f)},
        BlendCase{"NegatedTargetBlendsTowardsMinusB", Quaternionf::identity(), -AxisDegrees(Vector3f::yAxis, 90.0f),
                  0.5f, AxisDegrees(Vector3f::yAxis, 45.0f)},
        BlendCase{"UnnormalisedInputsAreNormalised", Quaternionf(0.0f, 0.0f, 0.0f, 2.0f),
                  Quaternionf(0.0f, 0.0f, 0.0f, 4.0f), 0.5f, Quaternionf::identity()}),
    ::qxm_test::CaseName<BlendCase>);

struct MiddleJointCase {
  const char* name;
  Vector3f p1, p2, hint;
  float len1, len2;
  Vector3f expected;
};

class MiddleJoint : public ::testing::TestWithParam<MiddleJointCase> {};

// PlaceMiddleJoint returns the joint between segment ends p1 and p2 with lengths len1 and len2,
// bending towards hint when a triangle exists.
TEST_P(MiddleJoint, PlacesTheJoint) {
  const MiddleJointCase& c = GetParam();
  EXPECT_VEC3_NEAR(c.expected, PlaceMiddleJoint(c.p1, c.p2, c.hint, c.len1, c.len2), 2e-6f);
}

// Two lengths of sqrt 2 over a gap of 2 form a right isosceles triangle, which puts the joint 1
// off the line on the hint's side.
const float kRoot2 = std::sqrt(2.0f);

// Worked: ends 2 apart with lengths 0.25 and 0.75 cannot reach, so the joint goes 2 x 0.25 / 1 =
// 0.5 along the line. For p1 = p2 with lengths 1 and 2 it sits 1.5, their mean, towards the hint.
// In the contained cases it lies on the line outside, e.g. at -1.25, which is 1.25 from p1 and
// 2.25 from p2.
INSTANTIATE_TEST_SUITE_P(
    Branches, MiddleJoint,
    ::testing::Values(
        MiddleJointCase{"StraightChainExactReach", Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(1, 3, 0), 1.0f, 1.0f,
                        Vector3f(1, 0, 0)},
        MiddleJointCase{"OutOfReachSplitsByLength", Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(1, 3, 0), 0.25f,
                        0.75f, Vector3f(0.5f, 0, 0)},
        MiddleJointCase{"OutOfReachEqualHalvesIsMidpoint", Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 3, 0),
                        0.5f, 0.5f, Vector3f(1, 0, 0)},
        MiddleJointCase{"ZeroLengthsGiveMidpoint", Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 3, 0), 0.0f,
                        0.0f, Vector3f(1, 0, 0)},
        MiddleJointCase{"NegativeLengthsUseMagnitudes", Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 3, 0),
                        -0.25f, -0.75f, Vector3f(0.5f, 0, 0)},
        MiddleJointCase{"CoincidentEndsFollowTheHint", Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(1, 3, 1), 1.0f,
                        2.0f, Vector3f(1, 2.5f, 1)},
        MiddleJointCase{"SecondSegmentContainsFirstEnd", Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0),
                        0.5f, 3.0f, Vector3f(-1.25f, 0, 0)},
        MiddleJointCase{"FirstSegmentContainsSecondEnd", Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0),
                        3.0f, 0.5f, Vector3f(2.25f, 0, 0)},
        MiddleJointCase{"TriangleOnTheHintSideAbove", Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(1, 5, 0), kRoot2,
                        kRoot2, Vector3f(1, 1, 0)},
        MiddleJointCase{"TriangleOnTheHintSideBelow", Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(1, -5, 0),
                        kRoot2, kRoot2, Vector3f(1, -1, 0)},
        MiddleJointCase{"ZeroSecondSegmentAtExactReachSitsOnP2", Vector3f(0, 0, 0), Vector3f(1, 0, 0),
                        Vector3f(0, 1, 0), 1.0f, 0.0f, Vector3f(1, 0, 0)},
        MiddleJointCase{"TriangleInAnotherPlane", Vector3f(0, 0, 0), Vector3f(0, 0, 2), Vector3f(0, -4, 1), kRoot2,
                        kRoot2, Vector3f(0, -1, 1)}),
    ::qxm_test::CaseName<MiddleJointCase>);

TEST(MiddleJoint, TriangleKeepsBothSegmentLengths) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (int i = 0; i < 100; ++i) {
    const Vector3f p1(u(rng), u(rng), u(rng)), p2(u(rng), u(rng), u(rng)), hint(u(rng), u(rng), u(rng));
    const float l = Distance(p1, p2);
    // The lengths sum to 1.3 l + 0.3, always more than the gap l.
    const float len1 = 0.6f * l + 0.2f, len2 = 0.7f * l + 0.1f;  // a proper triangle
    const Vector3f j = PlaceMiddleJoint(p1, p2, hint, len1, len2);
    EXPECT_NEAR(Distance(j, p1), len1, 1e-4f) << i;
    EXPECT_NEAR(Distance(j, p2), len2, 1e-4f) << i;
  }
}

}  // namespace
