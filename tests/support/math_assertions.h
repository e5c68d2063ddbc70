// Shared GoogleTest assertions for QXM's value types. Each compares
// component-wise within an absolute tolerance and prints both values on
// failure. EXPECT_QUAT_NEAR accepts q or -q (the same rotation).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "qxm/matrix.h"
#include "qxm/quaternion.h"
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
