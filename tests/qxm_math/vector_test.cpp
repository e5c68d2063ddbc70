/*
 * Checks the Vector2f, Vector3f and Vector4f value types: named constants, construction from
 * components or a float pointer, element access, exact comparison, component-wise arithmetic and
 * negation, and Cross and Dot. Normalization runs as a parameterized suite whose cases sit around
 * the 1e-5 epsilon, and each case needs in-place Normalize, UnitOrZero and normalized() to agree
 * on one expected vector. Exact results are checked with EXPECT_EQ, so an operation that starts
 * rounding differently fails here instead of passing within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math_assertions.h"
#include "qxm/vector.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The vector operator== has no tolerance, so each constant must be exactly these values, and
// right, up and forward must equal the x, y and z axes.
TEST(VectorConstants, HoldTheirExactValues) {
  EXPECT_EQ(Vector2f::zero, Vector2f(0.0f, 0.0f));
  EXPECT_EQ(Vector2f::one, Vector2f(1.0f, 1.0f));
  EXPECT_EQ(Vector2f::xAxis, Vector2f(1.0f, 0.0f));
  EXPECT_EQ(Vector2f::yAxis, Vector2f(0.0f, 1.0f));
  EXPECT_EQ(Vector2f::infinityVec, Vector2f(kInf, kInf));
  EXPECT_EQ(Vector2f::epsilon, 1e-5f);
  EXPECT_EQ(Vector2f::infinity, kInf);
  EXPECT_EQ(Vector3f::zero, Vector3f(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(Vector3f::one, Vector3f(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(Vector3f::xAxis, Vector3f(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(Vector3f::right, Vector3f::xAxis);
  EXPECT_EQ(Vector3f::yAxis, Vector3f(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(Vector3f::up, Vector3f::yAxis);
  EXPECT_EQ(Vector3f::zAxis, Vector3f(0.0f, 0.0f, 1.0f));
  EXPECT_EQ(Vector3f::forward, Vector3f::zAxis);
  EXPECT_EQ(Vector3f::infinityVec, Vector3f(kInf, kInf, kInf));
  EXPECT_EQ(Vector3f::epsilon, 1e-5f);
  EXPECT_EQ(Vector3f::infinity, kInf);
}

TEST(VectorConstruction, DefaultsAndPointerForms) {
  EXPECT_EQ(Vector2f(), Vector2f(0.0f, 0.0f));
  EXPECT_EQ(Vector3f(), Vector3f(0.0f, 0.0f, 0.0f));
  const float p[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  // The pointer form reads only as many floats as the type has components, so the four-element
  // array gives (1, 2) here and (1, 2, 3) next.
  EXPECT_EQ(Vector2f(p), Vector2f(1.0f, 2.0f));
  EXPECT_EQ(Vector3f(p), Vector3f(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(Vector4f(p), Vector4f(1.0f, 2.0f, 3.0f, 4.0f));
  EXPECT_EQ(Vector4f(Vector3f(1.0f, 2.0f, 3.0f), 9.0f), Vector4f(1.0f, 2.0f, 3.0f, 9.0f));
  EXPECT_TRUE(Vector4f(p) == p);
  Vector3f v;
  // Set reads from wherever the pointer starts, so p + 1 yields (2, 3, 4).
  v.Set(p + 1);
  EXPECT_EQ(v, Vector3f(2.0f, 3.0f, 4.0f));
  EXPECT_EQ(v.GetPtr(), &v.x);
  v[2] = 7.0f;
  EXPECT_EQ(v.z, 7.0f);
}

struct NormalizeCase {
  const char* name;
  Vector3f in;
  Vector3f expected;
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, InPlaceAndUnitOrZeroAgree) {
  const NormalizeCase& c = GetParam();
  Vector3f v = c.in;
  v.Normalize();
  EXPECT_VEC3_NEAR(c.expected, v, 1e-7f);
  EXPECT_VEC3_NEAR(c.expected, UnitOrZero(c.in), 1e-7f);
  EXPECT_VEC3_NEAR(c.expected, c.in.normalized(), 1e-7f);
}

// Magnitudes 1e-6 and exactly 1e-5 both come back as zero, while 1.2e-5 is scaled to unit length,
// so a magnitude at or below epsilon counts as zero; (0, 3, 4) has magnitude 5 and becomes (0,
// 0.6, 0.8).
INSTANTIATE_TEST_SUITE_P(
    Thresholds, Normalize,
    ::testing::Values(NormalizeCase{"TinyBecomesZero", Vector3f(1e-6f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)},
                      NormalizeCase{"ThreeFourFive", Vector3f(0.0f, 3.0f, 4.0f), Vector3f(0.0f, 0.6f, 0.8f)},
                      NormalizeCase{"ExactlyEpsilonBecomesZero", Vector3f(1e-5f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)},
                      NormalizeCase{"JustAboveEpsilonIsKept", Vector3f(0.0f, -1.2e-5f, 0.0f),
                                    Vector3f(0.0f, -1.0f, 0.0f)},
                      NormalizeCase{"Zero", Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)}),
    ::qxm_test::CaseName<NormalizeCase>);

TEST(Normalize, EpsilonCaseReallyHasMagnitudeEpsilon) {
  // The threshold case above is only meaningful if the magnitude is exact.
  EXPECT_EQ(Vector3f(1e-5f, 0.0f, 0.0f).magnitude(), 1e-5f);
}

TEST(VectorComparison, IsExactWithoutTolerance) {
  EXPECT_FALSE(Vector3f(1.0f, 2.0f, 3.0f) == Vector3f(1.0f, 2.0f, 3.0000005f));
  EXPECT_TRUE(Vector3f(1.0f, 2.0f, 3.0f) != Vector3f(1.0f, 2.0f, 3.0000005f));
  // Signed zeros compare equal, so == alone cannot tell -0.0 from 0.0.
  EXPECT_TRUE(Vector3f(0.0f, 0.0f, 0.0f) == Vector3f(-0.0f, 0.0f, -0.0f));
  EXPECT_FALSE(Vector2f(1.0f, 2.0f) == Vector2f(1.0f, 2.0000002f));
  EXPECT_FALSE(Vector4f(1.0f, 2.0f, 3.0f, 4.0f) == Vector4f(1.0f, 2.0f, 3.0f, 4.0000005f));
}

// A NaN in any one component makes == false and != true, both against the vector itself and
// against its own float pointer.
TEST(VectorComparison, NaNIsUnequalToItself) {
  const Vector2f v2(kNaN, 0.0f);
  const Vector3f v3(0.0f, 0.0f, kNaN);
  const Vector4f v4(0.0f, kNaN, 0.0f, 0.0f);
  EXPECT_FALSE(v2 == v2);
  EXPECT_TRUE(v2 != v2);
  EXPECT_FALSE(v3 == v3);
  EXPECT_TRUE(v3 != v3);
  EXPECT_FALSE(v4 == v4);
  EXPECT_TRUE(v4 != v4);
  EXPECT_FALSE(v4 == v4.GetPtr());
  EXPECT_TRUE(v4 != v4.GetPtr());
}

TEST(VectorArithmetic, InPlaceOperatorsAreComponentWise) {
  Vector3f v(1.0f, 2.0f, 3.0f);
  v += Vector3f(1.0f, 1.0f, 1.0f);
  EXPECT_EQ(v, Vector3f(2.0f, 3.0f, 4.0f));
  v -= Vector3f(0.5f, 0.5f, 0.5f);
  EXPECT_EQ(v, Vector3f(1.5f, 2.5f, 3.5f));
  v *= 2.0f;
  EXPECT_EQ(v, Vector3f(3.0f, 5.0f, 7.0f));
  v /= 3.0f;  // true division, not multiplication by 1/3
  EXPECT_EQ(v, Vector3f(3.0f / 3.0f, 5.0f / 3.0f, 7.0f / 3.0f));
  // Scale multiplies component by component: (1, 5/3, 7/3) times (3, 0, -1) gives (3, 0, -7/3).
  v.Scale(Vector3f(3.0f, 0.0f, -1.0f));
  EXPECT_EQ(v, Vector3f(3.0f, 0.0f, -7.0f / 3.0f));
  EXPECT_FLOAT_EQ(Vector3f(2.0f, 3.0f, 6.0f).magnitude(), 7.0f);

  Vector2f w(1.0f, 2.0f);
  w += Vector2f(1.0f, 1.0f);
  w *= 3.0f;
  w -= Vector2f(1.0f, 0.0f);
  w /= 2.0f;
  w.Scale(Vector2f(2.0f, -1.0f));
  // Traced: (2, 3), then (6, 9), then (5, 9), then (2.5, 4.5), then scaled by (2, -1) to (5,
  // -4.5).
  EXPECT_EQ(w, Vector2f(5.0f, -4.5f));
}

// Since -0.0 == 0.0, std::signbit is what shows that negating a zero component sets its sign.
TEST(VectorArithmetic, NegationFlipsSignBitsIncludingZero) {
  const Vector3f n = -Vector3f(0.0f, 1.0f, -2.0f);
  EXPECT_TRUE(std::signbit(n.x));
  EXPECT_EQ(n, Vector3f(-0.0f, -1.0f, 2.0f));
  const Vector2f n2 = -Vector2f(0.0f, -3.0f);
  EXPECT_TRUE(std::signbit(n2.x));
  EXPECT_FALSE(std::signbit(n2.y));
  const Vector4f n4 = -Vector4f(0.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_TRUE(std::signbit(n4.x) && std::signbit(n4.y) && std::signbit(n4.z) && std::signbit(n4.w));
}

TEST(VectorHelpers, CrossAndDotFollowTheRightHandRule) {
  EXPECT_EQ(Cross(Vector3f::xAxis, Vector3f::yAxis), Vector3f::zAxis);
  EXPECT_EQ(Cross(Vector3f::yAxis, Vector3f::zAxis), Vector3f::xAxis);
  // 1*4 + 2*(-5) + 3*6 = 4 - 10 + 18 = 12.
  EXPECT_EQ(Dot(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(4.0f, -5.0f, 6.0f)), 12.0f);
}

}  // namespace
