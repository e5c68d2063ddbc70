// Shared GoogleTest assertions for QXM's value types, and the angles tests
// measure with. Each assertion compares component-wise within an absolute
// tolerance and prints both values on failure. EXPECT_QUAT_NEAR accepts q or
// -q (the same rotation). The sequence forms take anything indexable by int
// with Vector3f elements (HandPoints) or JointPose-like elements (HandPose),
// so this header needs only the math types.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "qxm/matrix.h"
#include "qxm/quaternion.h"
#include "qxm/rotation.h"
#include "qxm/vector.h"

namespace qxm_test {

// Names parameterised cases after their table entry's `name` field.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

inline std::string Describe(const float* v, int n) {
  std::ostringstream s;
  s.precision(9);
  s << "(";
  for (int i = 0; i < n; ++i) s << (i ? ", " : "") << v[i];
  s << ")";
  return s.str();
}

inline bool ComponentsNear(const float* a, const float* b, int n, float tol, float sign = 1.0f) {
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(a[i] - sign * b[i]) <= tol)) return false;
  return true;
}

inline ::testing::AssertionResult FloatsNear(const char* expectedExpr, const char* actualExpr, const float* expected,
                                             const float* actual, int n, float tol) {
  if (ComponentsNear(expected, actual, n, tol)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actualExpr << " = " << Describe(actual, n) << "\nexpected " << expectedExpr
                                       << " = " << Describe(expected, n) << " within " << tol;
}

inline ::testing::AssertionResult Vec2Near(const char* e, const char* a, const char*, const Vector2f& expected,
                                           const Vector2f& actual, float tol) {
  return FloatsNear(e, a, expected.GetPtr(), actual.GetPtr(), 2, tol);
}
inline ::testing::AssertionResult Vec3Near(const char* e, const char* a, const char*, const Vector3f& expected,
                                           const Vector3f& actual, float tol) {
  return FloatsNear(e, a, expected.GetPtr(), actual.GetPtr(), 3, tol);
}
inline ::testing::AssertionResult Vec4Near(const char* e, const char* a, const char*, const Vector4f& expected,
                                           const Vector4f& actual, float tol) {
  return FloatsNear(e, a, expected.GetPtr(), actual.GetPtr(), 4, tol);
}
// Component-wise, without the q/-q equivalence.
inline ::testing::AssertionResult QuatComponentsNear(const char* e, const char* a, const char*,
                                                     const Quaternionf& expected, const Quaternionf& actual, float tol) {
  return FloatsNear(e, a, expected.GetPtr(), actual.GetPtr(), 4, tol);
}
inline ::testing::AssertionResult QuatNear(const char* e, const char* a, const char*, const Quaternionf& expected,
                                           const Quaternionf& actual, float tol) {
  if (ComponentsNear(expected.GetPtr(), actual.GetPtr(), 4, tol) ||
      ComponentsNear(expected.GetPtr(), actual.GetPtr(), 4, tol, -1.0f))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " = " << Describe(actual.GetPtr(), 4) << "\nexpected " << e << " = "
                                       << Describe(expected.GetPtr(), 4) << " (or its negation) within " << tol;
}
inline ::testing::AssertionResult Mat3Near(const char* e, const char* a, const char*, const Matrix3x3f& expected,
                                           const Matrix3x3f& actual, float tol) {
  return FloatsNear(e, a, expected.GetPtr(), actual.GetPtr(), 9, tol);
}
inline ::testing::AssertionResult Mat4Near(const char* e, const char* a, const char*, const Matrix4x4f& expected,
                                           const Matrix4x4f& actual, float tol) {
  return FloatsNear(e, a, expected.GetPtr(), actual.GetPtr(), 16, tol);
}

// Element i of two sequences within tol of each other for i < n (first
// mismatching element reported).
template <class Points>
::testing::AssertionResult PointsNear(const char* e, const char* a, const char*, const char*, const Points& expected,
                                      const Points& actual, int n, float tol) {
  for (int i = 0; i < n; ++i) {
    const Vector3f& x = expected[i];
    const Vector3f& y = actual[i];
    if (!ComponentsNear(x.GetPtr(), y.GetPtr(), 3, tol))
      return ::testing::AssertionFailure() << a << "[" << i << "] = " << Describe(y.GetPtr(), 3) << "\nexpected " << e
                                           << "[" << i << "] = " << Describe(x.GetPtr(), 3) << " within " << tol;
  }
  return ::testing::AssertionSuccess();
}

// Joint poses: positions at most posTol apart, rotations with |a . b| at
// least 1 - rotTol (q and -q alike).
template <class Poses>
::testing::AssertionResult PosesNear(const char* e, const char* a, const char*, const char*, const char*,
                                     const Poses& expected, const Poses& actual, int n, float posTol, float rotTol) {
  for (int i = 0; i < n; ++i) {
    const float apart = Distance(expected[i].position, actual[i].position);
    const float alike = std::fabs(Dot(expected[i].rotation, actual[i].rotation));
    if (!(apart <= posTol) || !(alike >= 1.0f - rotTol))
      return ::testing::AssertionFailure()
             << a << "[" << i << "] = " << Describe(actual[i].position.GetPtr(), 3) << " "
             << Describe(actual[i].rotation.GetPtr(), 4) << "\nexpected " << e << "[" << i
             << "] = " << Describe(expected[i].position.GetPtr(), 3) << " " << Describe(expected[i].rotation.GetPtr(), 4)
             << "\npositions " << apart << " apart (tolerance " << posTol << "), |dot| of rotations " << alike
             << " (tolerance " << rotTol << ")";
  }
  return ::testing::AssertionSuccess();
}

// Angle in degrees between two directions: the library's.
using ::DegreesBetween;

// Signed angle in degrees from a to b about axis n (right-hand rule).
inline float SignedAngle(const Vector3f& a, const Vector3f& b, const Vector3f& n) {
  return std::atan2(Dot(Cross(a, b), UnitOrZero(n)), Dot(a, b)) * 57.29578f;
}

// (a x b) . c: its sign tells a hand from its mirror image.
inline float TripleProduct(const Vector3f& a, const Vector3f& b, const Vector3f& c) { return Dot(Cross(a, b), c); }

}  // namespace qxm_test

#define EXPECT_VEC2_NEAR(expected, actual, tol) EXPECT_PRED_FORMAT3(::qxm_test::Vec2Near, expected, actual, tol)
#define EXPECT_VEC3_NEAR(expected, actual, tol) EXPECT_PRED_FORMAT3(::qxm_test::Vec3Near, expected, actual, tol)
#define EXPECT_VEC4_NEAR(expected, actual, tol) EXPECT_PRED_FORMAT3(::qxm_test::Vec4Near, expected, actual, tol)
#define EXPECT_QUAT_NEAR(expected, actual, tol) EXPECT_PRED_FORMAT3(::qxm_test::QuatNear, expected, actual, tol)
#define EXPECT_QUAT_COMPONENTS_NEAR(expected, actual, tol) \
  EXPECT_PRED_FORMAT3(::qxm_test::QuatComponentsNear, expected, actual, tol)
#define EXPECT_MAT3_NEAR(expected, actual, tol) EXPECT_PRED_FORMAT3(::qxm_test::Mat3Near, expected, actual, tol)
#define EXPECT_MAT4_NEAR(expected, actual, tol) EXPECT_PRED_FORMAT3(::qxm_test::Mat4Near, expected, actual, tol)
#define ASSERT_MAT4_NEAR(expected, actual, tol) ASSERT_PRED_FORMAT3(::qxm_test::Mat4Near, expected, actual, tol)
#define EXPECT_POINTS_NEAR(expected, actual, n, tol) \
  EXPECT_PRED_FORMAT4(::qxm_test::PointsNear, expected, actual, n, tol)
#define EXPECT_POSES_NEAR(expected, actual, n, posTol, rotTol) \
  EXPECT_PRED_FORMAT5(::qxm_test::PosesNear, expected, actual, n, posTol, rotTol)
