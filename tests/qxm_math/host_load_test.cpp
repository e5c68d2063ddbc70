// Loads the built QXM library by path, as the player loads a plug-in, and
// calls its undecorated test exports and a few decorated class members.
#include <gtest/gtest.h>

#include <cstring>

#include "math_assertions.h"
#include "qxm/math_exports.h"
#include "qxm/matrix.h"
#include "qxm/vector.h"
#include "lumacast/shared_library.h"

namespace {

using V2Fn = decltype(&TestQXMathV2);
using V3Fn = decltype(&TestQXMathV3);
using V4Fn = decltype(&TestQXMathV4);
using M3Fn = decltype(&TestQXMathM3);
using M4Fn = decltype(&TestQXMathM4);
using VoidFn = decltype(&TestQXMathTfm);

// Every test shares one loaded library: SetUpTestSuite opens it once and reports the loader's
// Error() if that fails, and TearDownTestSuite deletes it.
class HostLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new lumacast::SharedLibrary();
    ASSERT_TRUE(library_->OpenBesideExecutable(QXM_LIBRARY_FILE)) << library_->Error();
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  template <class Fn>
  static Fn Get(const char* name) {
    // Looks up name as an Fn; a missing symbol is a non-fatal failure that returns nullptr, so
    // each test asserts on the result before calling it.
    Fn f = library_->FindFunction<Fn>(name);
    EXPECT_NE(f, nullptr) << name << " is not exported";
    return f;
  }
  static lumacast::SharedLibrary* library_;
};

lumacast::SharedLibrary* HostLoad::library_ = nullptr;

TEST_F(HostLoad, VectorExportsSwapComponents) {
  auto v2 = Get<V2Fn>("TestQXMathV2");
  auto v3 = Get<V3Fn>("TestQXMathV3");
  auto v4 = Get<V4Fn>("TestQXMathV4");
  ASSERT_TRUE(v2 && v3 && v4);
  Vector2f in2(1, 2), out2(9, 9);
  // Each export writes into its first argument and returns that same pointer.
  EXPECT_EQ(v2(&out2, &in2), &out2);
  EXPECT_EQ(out2, Vector2f(3, 2));
  Vector3f in3(1, 2, 3), out3;
  EXPECT_EQ(v3(&out3, &in3), &out3);
  EXPECT_EQ(out3, Vector3f(4, 3, 2));
  Vector4f in4(1, 2, 3, 4), out4(0, 0, 0, 0);
  EXPECT_EQ(v4(&out4, &in4), &out4);
  EXPECT_EQ(out4, Vector4f(4, 3, 2, 1));
  // The result may be the input record itself.
  EXPECT_EQ(v3(&in3, &in3), &in3);
  EXPECT_EQ(in3, Vector3f(4, 3, 2));
  // Null records are left alone.
  EXPECT_EQ(v3(nullptr, &in3), nullptr);
  EXPECT_EQ(v4(&out4, nullptr), &out4);
  EXPECT_EQ(out4, Vector4f(4, 3, 2, 1));
}

TEST_F(HostLoad, MatrixExportsMultiplyByTheInverse) {
  auto m3 = Get<M3Fn>("TestQXMathM3");
  auto m4 = Get<M4Fn>("TestQXMathM4");
  ASSERT_TRUE(m3 && m4);
  // The determinant of a is 6, well clear of the inversion threshold, so the export must return
  // identity.
  const Matrix3x3f a(2, 0, 1, 1, 3, 2, 1, 1, 2);
  Matrix3x3f r3;
  EXPECT_EQ(m3(&r3, &a), &r3);
  EXPECT_MAT3_NEAR(Matrix3x3f::identity, r3, 1e-5f);
  // A determinant of 1e-6 fails the inversion, and r3 must then come back all zero.
  const Matrix3x3f singular(1e-6f, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_EQ(m3(&r3, &singular), &r3);
  EXPECT_MAT3_NEAR(Matrix3x3f::zero, r3, 0.0f);

  Matrix4x4f b;
  // The quaternion is unit length: 0.01 + 0.04 + 0.09 + 0.9273618 squared comes to about 1.
  b.SetTRS(Vector3f(1, 2, 3), Quaternionf(0.1f, 0.2f, 0.3f, 0.9273618f), Vector3f(2, 1, 0.5f));
  Matrix4x4f r4;
  EXPECT_EQ(m4(&r4, &b), &r4);
  EXPECT_MAT4_NEAR(Matrix4x4f::identity, r4, 1e-5f);
  EXPECT_EQ(m4(&b, &b), &b);  // in place
  EXPECT_MAT4_NEAR(Matrix4x4f::identity, b, 1e-5f);
}

TEST_F(HostLoad, TransformExportIsCallable) {
  auto tfm = Get<VoidFn>("TestQXMathTfm");
  ASSERT_NE(tfm, nullptr);
  tfm();
}

TEST_F(HostLoad, DecoratedMembersAreExported) {
  // A member function takes the object as its first argument on both
  // targets' C++ ABIs, so a host can call it through a plain pointer.
  using NormalizeFn = Vector3f* (*)(Vector3f*);
  // Itanium-mangled name of Vector3f::Normalize(); (0, 3, 4) has length 5 and normalizes in place
  // to (0, 0.6, 0.8).
  auto normalize = Get<NormalizeFn>("_ZN8Vector3f9NormalizeEv");
  ASSERT_NE(normalize, nullptr);
  Vector3f v(0, 3, 4);
  EXPECT_EQ(normalize(&v), &v);
  EXPECT_VEC3_NEAR(Vector3f(0, 0.6f, 0.8f), v, 1e-7f);

  // The static data members Vector3f::one and Matrix4x4f::identity are found as data symbols and
  // read through the returned pointer.
  const auto* one = static_cast<const Vector3f*>(library_->Find("_ZN8Vector3f3oneE"));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(*one, Vector3f(1, 1, 1));
  const auto* identity = static_cast<const Matrix4x4f*>(library_->Find("_ZN10Matrix4x4f8identityE"));
  ASSERT_NE(identity, nullptr);
  EXPECT_TRUE(identity->IsIdentity(1e-30f));

  // Transform's SetParent, its const GetPosition and its vtable must also be visible.
  EXPECT_NE(library_->Find("_ZN9Transform9SetParentEPS_15SetParentOption"), nullptr);
  EXPECT_NE(library_->Find("_ZNK9Transform11GetPositionEv"), nullptr);
  EXPECT_NE(library_->Find("_ZTV9Transform"), nullptr);
  // Internal functions stay internal.
  EXPECT_EQ(library_->Find("_Z10QuatRotateRK11QuaternionfRK8Vector3f"), nullptr);
  EXPECT_EQ(library_->Find("_Z10UnitOrZeroRK8Vector3f"), nullptr);
}

}  // namespace
