/*
 * Exercises a scene-graph Transform node through gtest: local and world pose, scale
 * classification, cached world matrices, change notification, parenting, sibling order and repair
 * of broken links. Tests build hierarchies with the Nodes holder or ChainFixture, set values on
 * ancestors, then read world values from descendants and compare them with hand-worked numbers or
 * a plain product of local TRS matrices. Several tests use the WithoutNotification setters or
 * raw-word access to reach states the normal setters do not leave, which shows where caches and
 * stale references are kept. Parameterised suites take their test names from each case's name
 * field through CaseName.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "math_assertions.h"
#include "qxm/rotation.h"
#include "qxm/transform.h"
#include "test_rotations.h"

namespace {

using qxm_test::AxisDegrees;
using qxm_test::kPi;

// Nodes owned by the fixture, unlinked before they are destroyed.
class Nodes {
 public:
  // Creates n unlinked default nodes; operator[] accepts indices 0 to n-1.
  explicit Nodes(int n) {
    for (int i = 0; i < n; ++i) nodes_.push_back(std::make_unique<Transform>());
  }
  // Cuts every link on both sides before the vector frees the nodes: each node's children lose
  // their parent pointer, its child list is emptied and its own parent pointer is reset, so no
  // node is left pointing at another whatever order the vector destroys them in.
  ~Nodes() {
    for (auto& n : nodes_) {
      n->ClearChildrenParentPointer();
      n->GetChildrenInternal().clear();
      n->GetParentPtrInternal().Reset();
    }
  }
  Transform& operator[](int i) { return *nodes_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::unique_ptr<Transform>> nodes_;
};

// Reads children through GetChild rather than the raw list, so an entry that reads as stale shows
// up as null in the result.
std::vector<Transform*> Children(Transform& t) {
  std::vector<Transform*> out;
  for (int i = 0; i < t.GetChildrenCount(); ++i) out.push_back(t.GetChild(i));
  return out;
}

// The 1e-30f tolerance makes the identity check effectively exact; a fresh node starts with its
// changed flag already set.
TEST(TransformBasics, DefaultIsAnIdentityRoot) {
  Transform t;
  EXPECT_EQ(t.GetParent(), nullptr);
  EXPECT_EQ(t.GetChildrenCount(), 0);
  EXPECT_EQ(t.GetLocalRotation(), Quaternionf::identity());
  EXPECT_EQ(t.GetLocalPosition(), Vector3f::zero);
  EXPECT_EQ(t.GetLocalScale(), Vector3f::one);
  EXPECT_TRUE(t.GetChangedFlag());
  EXPECT_TRUE(t.GetLocalToWorldMatrix().IsIdentity(1e-30f));
  EXPECT_EQ(t.GetRoot(), &t);
  EXPECT_EQ(t.GetOrder(), 0);
  EXPECT_STREQ(t.GetName(), "");
  EXPECT_TRUE(Transform::IsSealedClass());
  EXPECT_EQ(t.CalculateSupportedMessages(), 0);
}

// One scale-classification case: kind is the integer that ClassifyScale and both world queries on
// a root node should return.
struct KindCase {
  const char* name;
  Vector3f scale;
  int kind;
};

class ScaleKind : public ::testing::TestWithParam<KindCase> {};

// Checks ClassifyScale directly and then the same kind through a root node, whose world scale is
// its local scale, via both the position-rotation and the matrix query.
TEST_P(ScaleKind, ClassifiesTheLocalScale) {
  const KindCase& c = GetParam();
  EXPECT_EQ(ClassifyScale(c.scale), c.kind);
  Transform t;
  t.SetLocalScale(c.scale);
  Vector3f p;
  Quaternionf q;
  EXPECT_EQ(t.GetPositionAndRotationWithTransformType(p, q), c.kind);
  Matrix4x4f m;
  EXPECT_EQ(t.CalculateTransformMatrix(m), c.kind);
}

// z=1.00005 still counts as no scale while 1.0002 does not, so the tolerance lies between them;
// (-1,-2,3) has two negative components and is expected as 2, while one or three negatives give 6.
INSTANTIATE_TEST_SUITE_P(Cases, ScaleKind,
                         ::testing::Values(KindCase{"NearlyOneIsNoScale", Vector3f(1, 1, 1.00005f), 0},
                                           KindCase{"Uniform", Vector3f(2, 2, 2), 1},
                                           KindCase{"UniformNegative", Vector3f(-2, -2, -2), 6},
                                           KindCase{"NonUniform", Vector3f(1, 2, 3), 2},
                                           KindCase{"OneNegative", Vector3f(-1, 2, 3), 6},
                                           KindCase{"TwoNegative", Vector3f(-1, -2, 3), 2},
                                           KindCase{"JustOutsideTolerance", Vector3f(1, 1, 1.0002f), 2}),
                         ::qxm_test::CaseName<KindCase>);

// Parent and child scale for a three-node chain; the grandchild keeps unit scale, so its kind
// should equal the child's.
struct ChainKindCase {
  const char* name;
  Vector3f parentScale;
  Vector3f childScale;
  int kind;
};

class ChainKind : public ::testing::TestWithParam<ChainKindCase> {};

TEST_P(ChainKind, CombinesAlongTheChain) {
  const ChainKindCase& c = GetParam();
  Nodes n(3);
  n[1].SetParent(&n[0]);
  n[2].SetParent(&n[1]);
  n[0].SetLocalScale(c.parentScale);
  n[1].SetLocalScale(c.childScale);
  Vector3f p;
  Quaternionf q;
  EXPECT_EQ(n[1].GetPositionAndRotationWithTransformType(p, q), c.kind);
  EXPECT_EQ(n[2].GetPositionAndRotationWithTransformType(p, q), c.kind);
  Matrix4x4f m;
  // Querying n[2] first computes n[1]'s world matrix on the way, so the next call checks the kind
  // reported from a cached matrix.
  EXPECT_EQ(n[2].CalculateTransformMatrix(m), c.kind);
  EXPECT_EQ(n[1].CalculateTransformMatrix(m), c.kind);  // now from the cache
}

// TwoMirrorsCancel has both scales flipping handedness, so the product is not mirrored and is
// expected as non-uniform 2; a uniform scale under a non-uniform one stays non-uniform, and two
// uniform scales stay uniform 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainKind,
    ::testing::Values(ChainKindCase{"TwoMirrorsCancel", Vector3f(-1, -1, -1), Vector3f(-1, 1, 1), 2},
                      ChainKindCase{"UniformUnderNonUniformIsNonUniform", Vector3f(1, 2, 3), Vector3f(2, 2, 2), 2},
                      ChainKindCase{"UniformTwice", Vector3f(2, 2, 2), Vector3f(3, 3, 3), 1},
                      ChainKindCase{"OneMirror", Vector3f(2, 2, 2), Vector3f(1, 1, -1), 6},
                      ChainKindCase{"NoScale", Vector3f(1, 1, 1), Vector3f(1, 1, 1), 0}),
    ::qxm_test::CaseName<ChainKindCase>);

// Worked: the child's local (1,0,0) is scaled by 2 to (2,0,0), rotated 90 degrees about y to
// (0,0,-2), then the parent offset (5,0,0) added later gives (5,0,-2).
TEST(TransformWorld, ChildPositionIsScaledThenRotatedThenTranslated) {
  Nodes n(2);
  n[1].SetParent(&n[0]);
  n[0].SetLocalRotation(AxisDegrees(Vector3f::yAxis, 90.0f));
  n[0].SetLocalScale(Vector3f(2, 2, 2));
  n[1].SetLocalPosition(Vector3f(1, 0, 0));
  EXPECT_VEC3_NEAR(Vector3f(0, 0, -2), n[1].GetPosition(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0, 0, -2), n[1].GetLocalToWorldMatrix().GetPosition(), 1e-6f);
  // Moving the parent after the child's world values were read checks that the parent's change
  // reaches the child's cached matrix.
  n[0].SetLocalPosition(Vector3f(5, 0, 0));
  EXPECT_VEC3_NEAR(Vector3f(5, 0, -2), n[1].GetPosition(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(5, 0, -2), n[1].GetLocalToWorldMatrix().GetPosition(), 1e-6f);
  // The parent's own TransformPoint maps the child's local offset to the same world point, and
  // InverseTransformPoint maps it back.
  EXPECT_VEC3_NEAR(Vector3f(5, 0, -2), n[0].TransformPoint(Vector3f(1, 0, 0)), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(1, 0, 0), n[0].InverseTransformPoint(Vector3f(5, 0, -2)), 1e-6f);
}

// Builds a 35-node straight chain, each node parented to the previous one, with random TRS values
// from a fixed seed; locals keeps each node's local matrix for the reference product.
struct ChainFixture {
  static constexpr int kCount = 35;
  Nodes n{kCount};
  std::vector<Matrix4x4f> locals;

  explicit ChainFixture(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < kCount; ++i) {
      if (i > 0) n[i].SetParent(&n[i - 1]);
      const Vector3f p(u(rng), u(rng), u(rng));
      // Adding 2 puts w in [1,3], so the raw quaternion has length at least 1 and Normalize never
      // sees a near-zero one.
      const Quaternionf q = Normalize(Quaternionf(u(rng), u(rng), u(rng), u(rng) + 2.0f));
      // A mix of kinds: none, uniform, non-uniform, mirrored.
      Vector3f s(1, 1, 1);
      // i%4 picks no scale, uniform 1.02, non-uniform, or for i%8==3 a mirror in x; the other
      // i%4==3 nodes keep unit scale.
      switch (i % 4) {
        case 1: s = Vector3f(1.02f, 1.02f, 1.02f); break;
        case 2: s = Vector3f(0.98f, 1.01f, 1.0f); break;
        case 3: s = i % 8 == 3 ? Vector3f(-1, 1, 1) : Vector3f(1, 1, 1); break;
        default: break;
      }
      n[i].SetLocalTRS(p, q, s);
      Matrix4x4f l;
      // Built from the node's stored position and rotation, so any normalisation done by
      // SetLocalTRS is carried into the reference.
      l.SetTRS(n[i].GetLocalPosition(), n[i].GetLocalRotation(), s);
      locals.push_back(l);
    }
  }

  // Multiplies locals[0] through locals[last] left to right, parent first; for last=0 the result
  // is just the root's local matrix.
  Matrix4x4f PlainProduct(int last) const {
    Matrix4x4f m = locals[0];
    for (int i = 1; i <= last; ++i) m = m * locals[static_cast<std::size_t>(i)];
    return m;
  }
};

// The fixed seed makes the chain reproducible; 1e-4 allows for float error accumulated over 35
// products.
TEST(TransformChain, DeepestOfThirtyFiveMatchesAPlainProduct) {
  ChainFixture c(17);
  const Matrix4x4f expected = c.PlainProduct(ChainFixture::kCount - 1);
  Matrix4x4f m;
  // The kind returned with the matrix must match the kind from the position-rotation query on the
  // same node.
  const TransformType kind = c.n[ChainFixture::kCount - 1].CalculateTransformMatrix(m);
  EXPECT_MAT4_NEAR(expected, m, 1e-4f);
  Vector3f p;
  Quaternionf q;
  EXPECT_EQ(kind, c.n[ChainFixture::kCount - 1].GetPositionAndRotationWithTransformType(p, q));
  EXPECT_VEC3_NEAR(expected.GetPosition(), p, 1e-4f);
  // Every node on the way has its own correct world matrix.
  for (int i = 0; i < ChainFixture::kCount; i += 5)
    EXPECT_MAT4_NEAR(c.PlainProduct(i), c.n[i].GetLocalToWorldMatrix(), 1e-4f) << "node " << i;
}

// Moving the root without notification leaves every cache in place, so a node whose world value
// shows the +100 x shift was recomputed, while one that still matches the old product was served
// from a cache.
TEST(TransformChain, IterativePathCachesOnlyTheNodeItComputes) {
  ChainFixture c(18);
  Matrix4x4f m;
  c.n[34].CalculateTransformMatrix(m);  // nodes 4..34 in one pass, node 3 iteratively
  // Changes without notification show which nodes hold a cache.
  c.n[0].SetLocalPositionWithoutNotification(c.n[0].GetLocalPosition() + Vector3f(100, 0, 0));
  // Node 2's value includes the shift, so it held no cache; node 3's does not.
  const float uncachedX = c.n[2].GetLocalToWorldMatrix().GetPosition().x;  // recomputed
  const float cachedX = c.n[3].GetLocalToWorldMatrix().GetPosition().x;     // cached, stale
  EXPECT_NEAR(uncachedX - c.PlainProduct(2).GetPosition().x, 100.0f, 1e-3f);
  EXPECT_NEAR(cachedX, c.PlainProduct(3).GetPosition().x, 1e-4f);
  // A notification invalidates the whole subtree again.
  c.n[0].SetLocalPosition(c.n[0].GetLocalPosition());
  // Setting the same position with notification marks the subtree changed, so node 3 now picks up
  // the shift applied earlier.
  EXPECT_NEAR(c.n[3].GetLocalToWorldMatrix().GetPosition().x - c.PlainProduct(3).GetPosition().x, 100.0f, 1e-3f);
}

TEST(TransformChain, NotificationInvalidatesDescendantCaches) {
  ChainFixture c(19);
  // Read first, so node 34's world matrix has already been computed before node 10 moves.
  Matrix4x4f before = c.n[34].GetLocalToWorldMatrix();
  c.n[10].SetLocalPosition(c.n[10].GetLocalPosition() + Vector3f(0, 3, 0));
  // Keeps the reference locals in step with the moved node, so PlainProduct reflects the new
  // position.
  c.locals[10].SetPosition(c.n[10].GetLocalPosition());
  const Matrix4x4f after = c.n[34].GetLocalToWorldMatrix();
  EXPECT_MAT4_NEAR(c.PlainProduct(34), after, 1e-4f);
  // A y change above 0.1 shows the value read is not the matrix from before the move.
  EXPECT_GT(std::fabs(after.GetPosition().y - before.GetPosition().y), 0.1f);
}

// Node 12 of a random chain sits under rotations, uniform and non-uniform scales and mirrors; each
// forward query followed by its inverse must return the input.
TEST(TransformWorld, InverseQueriesUndoTheForwardOnes) {
  ChainFixture c(20);
  Transform& t = c.n[12];
  const Vector3f v(0.3f, -2.0f, 1.5f);
  EXPECT_VEC3_NEAR(v, t.InverseTransformPoint(t.TransformPoint(v)), 1e-4f);
  EXPECT_VEC3_NEAR(v, t.InverseTransformDirection(t.TransformDirection(v)), 1e-5f);
  EXPECT_MAT4_NEAR(Matrix4x4f::identity, t.GetLocalToWorldMatrix() * t.GetWorldToLocalMatrix(), 1e-4f);
  EXPECT_MAT4_NEAR(Matrix4x4f::identity, t.GetLocalToWorldMatrixNoScale() * t.GetWorldToLocalMatrixNoScale(), 1e-5f);
  EXPECT_VEC3_NEAR(t.GetPosition(), t.TransformPoint(Vector3f(0, 0, 0)), 1e-5f);
  // The world rotation-and-scale must equal the upper 3x3 of the full world matrix.
  Matrix3x3f rs = t.GetWorldRotationAndScale();
  EXPECT_MAT3_NEAR(Matrix3x3f(t.GetLocalToWorldMatrix()), rs, 1e-4f);
}

// Worked: (4,5,3) divided by scale (2,1e-6,1) gives (2,0,3); the tiny y scale is expected to
// invert to exactly 0 rather than 5e6, and the inverse matrix holds 0 and 0.5 on its diagonal.
TEST(TransformWorld, TinyScaleComponentsInvertToZero) {
  Transform t;
  t.SetLocalScale(Vector3f(2, 1e-6f, 1));
  EXPECT_VEC3_NEAR(Vector3f(2, 0, 3), t.InverseTransformPoint(Vector3f(4, 5, 3)), 0.0f);
  const Matrix4x4f w = t.GetWorldToLocalMatrix();
  EXPECT_EQ(w.Get(1, 1), 0.0f);
  EXPECT_EQ(w.Get(0, 0), 0.5f);
}

// Worked: the child's x rotation turns z into (0,-1,0), which the parent's y rotation leaves
// alone; x stays x, then becomes (0,0,-1); y becomes z, then (1,0,0).
TEST(TransformWorld, DirectionsFollowTheWorldRotation) {
  Nodes n(2);
  n[1].SetParent(&n[0]);
  n[0].SetLocalRotation(AxisDegrees(Vector3f::yAxis, 90.0f));
  n[1].SetLocalRotation(AxisDegrees(Vector3f::xAxis, 90.0f));
  n[0].SetLocalScale(Vector3f(3, 3, 3));  // ignored by directions
  EXPECT_VEC3_NEAR(QuatRotate(n[1].GetRotation(), Vector3f::zAxis), n[1].Forward(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0, -1, 0), n[1].Forward(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0, 0, -1), n[1].Right(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(1, 0, 0), n[1].Up(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(1, 0, 0), n[1].TransformDirection(Vector3f::yAxis), 1e-6f);
  // The lossy world scale still reports the parent's 3, though the directions ignore it.
  EXPECT_VEC3_NEAR(Vector3f(3, 3, 3), n[1].GetWorldScaleLossy(), 1e-5f);
}

// Node 20 sits under a random chain, so each world setter must undo its ancestors' rotation, scale
// and mirroring to land on the target.
TEST(TransformWorld, WorldSettersLandWhereAsked) {
  ChainFixture c(21);
  Transform& t = c.n[20];
  const Vector3f target(1, 2, 3);
  const Quaternionf rot = AxisDegrees(Vector3f(1, 1, 0), 33.0f);
  t.SetPosition(target);
  EXPECT_VEC3_NEAR(target, t.GetPosition(), 1e-4f);
  t.SetRotation(rot);
  EXPECT_QUAT_NEAR(rot, t.GetRotation(), 1e-5f);
  t.SetPositionAndRotation(Vector3f(-1, 0, 4), AxisDegrees(Vector3f::zAxis, 10.0f));
  EXPECT_VEC3_NEAR(Vector3f(-1, 0, 4), t.GetPosition(), 1e-4f);
  EXPECT_QUAT_NEAR(AxisDegrees(Vector3f::zAxis, 10.0f), t.GetRotation(), 1e-5f);
  // A zero quaternion given to the safe setter leaves identity as the local rotation, checked with
  // tolerance 0.
  t.SetPositionAndRotationSafe(target, Quaternionf(0, 0, 0, 0));
  EXPECT_QUAT_NEAR(Quaternionf::identity(), t.GetLocalRotation(), 0.0f);
  // AugPosition adds to the world position: (1,2,3)+(0,1,0)=(1,3,3), and the world matrix agrees,
  // so it was refreshed.
  t.AugPosition(Vector3f(0, 1, 0));
  EXPECT_VEC3_NEAR(Vector3f(1, 3, 3), t.GetPosition(), 1e-4f);
  EXPECT_VEC3_NEAR(Vector3f(1, 3, 3), t.GetLocalToWorldMatrix().GetPosition(), 1e-4f);
}

// Normalising the zero quaternion divides by a zero length and gives NaN; the Safe form falls back
// to identity for a near-zero one, and (0,0,0,3) normalises to identity.
TEST(TransformLocal, UnguardedNormalisationMakesNaNAndSafeFormsDoNot) {
  Transform t;
  t.SetLocalRotation(Quaternionf(0, 0, 0, 0));
  EXPECT_TRUE(std::isnan(t.GetLocalRotation().w));
  t.SetLocalRotationSafe(Quaternionf(0, 0, 0, 1e-6f));
  EXPECT_EQ(t.GetLocalRotation(), Quaternionf::identity());
  t.SetLocalRotation(Quaternionf(0, 0, 0, 3));
  EXPECT_EQ(t.GetLocalRotation(), Quaternionf::identity());
  // SetLocalTRS also turns a zero quaternion into identity, and its scale (2,2,2) is then
  // classified as uniform.
  t.SetLocalTRS(Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 0), Vector3f(2, 2, 2));
  EXPECT_EQ(t.GetLocalRotation(), Quaternionf::identity());
  Vector3f p;
  Quaternionf q;
  EXPECT_EQ(t.GetPositionAndRotationWithTransformType(p, q), UniformScale);
  t.SetLocalPositionAndRotation(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 2));  // stored unchanged
  EXPECT_EQ(t.GetLocalRotation(), Quaternionf(0, 0, 0, 2));
}

TEST(TransformLocal, ResetKeepsTheHierarchy) {
  Nodes n(2);
  n[1].SetParent(&n[0]);
  n[1].SetLocalTRS(Vector3f(1, 2, 3), AxisDegrees(Vector3f::xAxis, 20), Vector3f(1, 2, 3));
  // Clearing the flag first shows that Reset sets it again.
  n[1].SetChangedFlag(false);
  n[1].Reset();
  EXPECT_EQ(n[1].GetParent(), &n[0]);
  EXPECT_EQ(n[1].GetLocalScale(), Vector3f::one);
  EXPECT_TRUE(n[1].GetChangedFlag());
  // The parent is at identity, so after Reset the child's world matrix is identity too.
  EXPECT_TRUE(n[1].GetLocalToWorldMatrix().IsIdentity(1e-30f));
}

// The scale 4 on a must not reach b, which keeps its default unit scale.
TEST(TransformLocal, CopyLocalTfmCopiesPositionAndRotationButNotScale) {
  Transform a, b;
  a.SetLocalTRS(Vector3f(1, 2, 3), AxisDegrees(Vector3f::zAxis, 45), Vector3f(4, 4, 4));
  b.CopyLocalTfm(a);
  EXPECT_EQ(b.GetLocalPosition(), a.GetLocalPosition());
  EXPECT_QUAT_NEAR(a.GetLocalRotation(), b.GetLocalRotation(), 1e-7f);
  EXPECT_EQ(b.GetLocalScale(), Vector3f::one);
}

TEST(TransformNotification, ChangedFlagsRunDownTheSubtree) {
  Nodes n(3);
  n[1].SetParent(&n[0]);
  n[2].SetParent(&n[1]);
  // Flags are cleared after setup because construction and SetParent leave them set.
  for (int i = 0; i < 3; ++i) n[i].SetChangedFlag(false);
  // A local change flags the node and its descendant but not its parent.
  n[1].SetLocalPosition(Vector3f(1, 0, 0));
  EXPECT_FALSE(n[0].GetChangedFlag());
  EXPECT_TRUE(n[1].GetChangedFlag());
  EXPECT_TRUE(n[2].GetChangedFlag());
  for (int i = 0; i < 3; ++i) n[i].SetChangedFlag(false);
  // The WithoutNotification setters change values yet leave every flag false.
  n[1].SetLocalPositionWithoutNotification(Vector3f(2, 0, 0));
  n[1].SetLocalScaleWithoutNotification(Vector3f(2, 2, 2));
  EXPECT_FALSE(n[1].GetChangedFlag());
  EXPECT_FALSE(n[2].GetChangedFlag());
}

// Setting the root's parent to its own grandchild or to itself must fail and leave the links,
// local position and root unchanged.
TEST(TransformParent, RefusesCycles) {
  Nodes n(3);
  n[1].SetParent(&n[0]);
  n[2].SetParent(&n[1]);
  n[0].SetLocalPosition(Vector3f(1, 2, 3));
  EXPECT_FALSE(n[0].SetParent(&n[2]));
  EXPECT_FALSE(n[0].SetParent(&n[0]));
  EXPECT_EQ(n[0].GetParent(), nullptr);
  EXPECT_EQ(n[2].GetChildrenCount(), 0);
  EXPECT_EQ(n[0].GetLocalPosition(), Vector3f(1, 2, 3));
  EXPECT_EQ(n[2].GetRoot(), &n[0]);
}

// One parent pose to reparent under; position, axis-angle rotation and scale are applied to n[0]
// before n[1] joins it.
struct ReparentCase {
  const char* name;
  Vector3f parentPosition;
  float parentDegrees;
  Vector3f parentScale;
  // A non-uniform parent scale under a rotated child cannot be undone by a
  // local scale alone; only position and rotation survive then.
  bool scaleSurvives;
};

class ReparentKeepingWorldPose : public ::testing::TestWithParam<ReparentCase> {};

// n[1] starts as a root with its child n[2]; world values are captured before reparenting and
// compared after.
TEST_P(ReparentKeepingWorldPose, WorldPoseSurvivesAndLocalValuesChange) {
  const ReparentCase& c = GetParam();
  Nodes n(3);
  n[0].SetLocalTRS(c.parentPosition, AxisDegrees(Vector3f(1, 2, 3), c.parentDegrees), c.parentScale);
  n[1].SetLocalTRS(Vector3f(4, -1, 2), AxisDegrees(Vector3f(0, 1, 1), 70), Vector3f(1, 1, 1));
  n[2].SetParent(&n[1]);
  n[2].SetLocalPosition(Vector3f(0, 1, 0));
  const Vector3f position = n[1].GetPosition();
  const Quaternionf rotation = n[1].GetRotation();
  const Vector3f childPosition = n[2].GetPosition();

  // With KeepWorldPose the local values are recomputed against the new parent, so the world
  // position and rotation stay while the local position moves away from (4,-1,2).
  ASSERT_TRUE(n[1].SetParent(&n[0], KeepWorldPose));
  EXPECT_EQ(n[1].GetParent(), &n[0]);
  ASSERT_EQ(Children(n[0]), std::vector<Transform*>{&n[1]});
  EXPECT_VEC3_NEAR(position, n[1].GetPosition(), 1e-4f);
  EXPECT_QUAT_NEAR(rotation, n[1].GetRotation(), 1e-5f);
  EXPECT_VEC3_NEAR(position, n[1].GetLocalToWorldMatrix().GetPosition(), 1e-4f);
  EXPECT_NE(n[1].GetLocalPosition(), Vector3f(4, -1, 2));
  // For the axis-scaled parent only position and rotation are checked, as scaleSurvives says.
  if (!c.scaleSurvives) return;
  EXPECT_VEC3_NEAR(childPosition, n[2].GetPosition(), 1e-4f);
  EXPECT_VEC3_NEAR(Vector3f(1, 1, 1), n[1].GetWorldScaleLossy(), 1e-4f);

  // And back to the root.
  ASSERT_TRUE(n[1].SetParent(nullptr, KeepWorldPose));
  // Back at the root, local equals world, so the local position is the captured world position and
  // the scale has returned to 1.
  EXPECT_EQ(n[0].GetChildrenCount(), 0);
  EXPECT_VEC3_NEAR(position, n[1].GetLocalPosition(), 1e-4f);
  EXPECT_VEC3_NEAR(Vector3f(1, 1, 1), n[1].GetLocalScale(), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Parents, ReparentKeepingWorldPose,
    ::testing::Values(ReparentCase{"Translated", Vector3f(1, 2, 3), 0.0f, Vector3f(1, 1, 1), true},
                      ReparentCase{"Rotated", Vector3f(0, 0, 0), 120.0f, Vector3f(1, 1, 1), true},
                      ReparentCase{"UniformlyScaled", Vector3f(-2, 0, 1), 45.0f, Vector3f(2, 2, 2), true},
                      ReparentCase{"AxisScaled", Vector3f(-2, 0, 1), 0.0f, Vector3f(2, 0.5f, 3), false}),
    ::qxm_test::CaseName<ReparentCase>);

// With no options the local position (1,0,0) is kept and the world position becomes exactly
// 10+1=11.
TEST(TransformParent, WithoutKeepWorldPoseTheLocalValuesStay) {
  Nodes n(2);
  n[0].SetLocalPosition(Vector3f(10, 0, 0));
  n[1].SetLocalPosition(Vector3f(1, 0, 0));
  n[1].SetChangedFlag(false);
  ASSERT_TRUE(n[1].SetParent(&n[0], static_cast<SetParentOption>(0)));
  EXPECT_EQ(n[1].GetLocalPosition(), Vector3f(1, 0, 0));
  EXPECT_VEC3_NEAR(Vector3f(11, 0, 0), n[1].GetPosition(), 0.0f);
  EXPECT_VEC3_NEAR(Vector3f(11, 0, 0), n[1].GetLocalToWorldMatrix().GetPosition(), 0.0f);
  EXPECT_TRUE(n[1].GetChangedFlag());
  Transform& other = n[0];
  n[1].SetChangedFlag(false);
  // Even with KeepWorldPose given, NoNotification leaves the local position as it was, and the
  // changed flag is still set after the call.
  ASSERT_TRUE(n[1].SetParent(nullptr, KeepWorldPose | NoNotification));
  EXPECT_EQ(n[1].GetLocalPosition(), Vector3f(1, 0, 0));  // no pose adjustment
  EXPECT_TRUE(n[1].GetChangedFlag());
  EXPECT_EQ(other.GetChildrenCount(), 0);
}

// node and arg name A, B, C as 0 to 2, which map to n[1] to n[3]; expected lists the final child
// order in the same indices.
struct SiblingCase {
  const char* name;
  int node;  // which of A, B, C moves
  enum Op { First, Last, Index, After } op;
  int arg;  // index, or the node to move after (-1 for null)
  std::vector<int> expected;
};

class SiblingOrder : public ::testing::TestWithParam<SiblingCase> {};

TEST_P(SiblingOrder, MovesTheEntry) {
  const SiblingCase& c = GetParam();
  Nodes n(4);
  for (int i = 1; i <= 3; ++i) n[i].SetParent(&n[0]);
  // n[0] is the parent, so case index i refers to n[i+1].
  Transform& moved = n[c.node + 1];
  switch (c.op) {
    case SiblingCase::First: moved.SetAsFirstSibling(); break;
    case SiblingCase::Last: moved.SetAsLastSibling(); break;
    case SiblingCase::Index: moved.SetSiblingIndex(c.arg); break;
    case SiblingCase::After: moved.MoveAfter(c.arg < 0 ? nullptr : &n[c.arg + 1]); break;
  }
  std::vector<Transform*> expected;
  for (int i : c.expected) expected.push_back(&n[i + 1]);
  EXPECT_EQ(Children(n[0]), expected);
  // The moved node's order is its position in the expected list; IndexZeroMakesLastFirst moves C
  // to give {C,A,B}, so order 0.
  EXPECT_EQ(moved.GetOrder(), static_cast<int>(std::find(c.expected.begin(), c.expected.end(), c.node) - c.expected.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SiblingOrder,
    ::testing::Values(SiblingCase{"IndexZeroMakesLastFirst", 2, SiblingCase::Index, 0, {2, 0, 1}},
                      SiblingCase{"IndexBeyondEndMakesLast", 0, SiblingCase::Index, 5, {1, 2, 0}},
                      SiblingCase{"NegativeIndexMakesFirst", 1, SiblingCase::Index, -3, {1, 0, 2}},
                      SiblingCase{"IndexInTheMiddle", 0, SiblingCase::Index, 1, {1, 0, 2}},
                      SiblingCase{"FirstToLast", 0, SiblingCase::Last, 0, {1, 2, 0}},
                      SiblingCase{"LastToFirst", 2, SiblingCase::First, 0, {2, 0, 1}},
                      SiblingCase{"AlreadyFirst", 0, SiblingCase::First, 0, {0, 1, 2}},
                      SiblingCase{"AfterFirst", 2, SiblingCase::After, 0, {0, 2, 1}},
                      SiblingCase{"AfterLast", 0, SiblingCase::After, 2, {1, 2, 0}},
                      SiblingCase{"AfterNullIsFirst", 1, SiblingCase::After, -1, {1, 0, 2}},
                      SiblingCase{"AfterItselfDoesNothing", 1, SiblingCase::After, 1, {0, 1, 2}}),
    ::qxm_test::CaseName<SiblingCase>);

// n[4] is not one of n[0]'s children at first, to test moving after a non-sibling.
TEST(SiblingOrder, MovesNotifyAndNeighboursAreFound) {
  Nodes n(5);
  for (int i = 1; i <= 3; ++i) n[i].SetParent(&n[0]);
  n[3].SetChangedFlag(false);
  // The order is now n[3], n[1], n[2], so n[1]'s previous sibling is n[3], while the first child
  // and the root have none.
  n[3].SetSiblingIndex(0);
  EXPECT_TRUE(n[3].GetChangedFlag());
  EXPECT_EQ(n[1].FindPreviousSibling(), &n[3]);
  EXPECT_EQ(n[3].FindPreviousSibling(), nullptr);
  EXPECT_EQ(n[0].FindPreviousSibling(), nullptr);
  // A node that is not a sibling: moving after it goes to the end.
  n[3].MoveAfter(&n[4]);
  EXPECT_EQ(Children(n[0]), (std::vector<Transform*>{&n[1], &n[2], &n[3]}));
  // Moving after one's own descendant does nothing.
  n[4].SetParent(&n[2]);
  // n[4] is now n[2]'s child, so n[2] keeps order 1 in {n[1], n[2], n[3]}.
  n[2].MoveAfter(&n[4]);
  EXPECT_EQ(n[2].GetOrder(), 1);
  // A root has no siblings to reorder.
  n[0].SetAsLastSibling();
  EXPECT_EQ(n[0].GetOrder(), 0);
}

struct NiceCase {
  const char* name;
  float in;
  float out;
};

class LookNice : public ::testing::TestWithParam<NiceCase> {};

// The same value goes into scale x and position z, and both must snap identically.
TEST_P(LookNice, SnapsScaleAndPositionComponents) {
  const NiceCase& c = GetParam();
  Transform t;
  t.SetLocalScale(Vector3f(c.in, 1, 1));
  t.SetLocalPosition(Vector3f(0, 0, c.in));
  t.MakeEditorValuesLookNice();
  EXPECT_EQ(t.GetLocalScale().x, c.out);
  // EXPECT_EQ treats -0 and +0 as equal, so signbit checks that a tiny negative snaps to -0.
  EXPECT_EQ(std::signbit(t.GetLocalScale().x), std::signbit(c.out));
  EXPECT_EQ(t.GetLocalPosition().z, c.out);
  EXPECT_EQ(std::signbit(t.GetLocalPosition().z), std::signbit(c.out));
}

// 0.999995 and 2.000003 are close enough to snap while 3.00002 is not; 16777218 lies above 2^24,
// where every float is a whole number, and is expected unchanged.
INSTANTIATE_TEST_SUITE_P(Values, LookNice,
                         ::testing::Values(NiceCase{"JustBelowOne", 0.999995f, 1.0f},
                                           NiceCase{"JustAboveTwo", 2.000003f, 2.0f},
                                           NiceCase{"Tiny", 1e-8f, 0.0f},
                                           NiceCase{"NegativeTinyIsNegativeZero", -1e-8f, -0.0f},
                                           NiceCase{"Half", 0.5f, 0.5f},
                                           NiceCase{"NegativeJustAboveMinusOne", -0.999995f, -1.0f},
                                           NiceCase{"NotCloseEnough", 3.00002f, 3.00002f},
                                           NiceCase{"Huge", 16777218.0f, 16777218.0f}),
                         ::qxm_test::CaseName<NiceCase>);

struct EulerCase {
  const char* name;
  Vector3f in;
  Vector3f out;
};

class EulerAngles : public ::testing::TestWithParam<EulerCase> {};

// Angles are in degrees and come back wrapped as the cases show: -10 gives 350, 370 gives 10, -90
// gives 270; 2e-3 allows for the quaternion round trip.
TEST_P(EulerAngles, RoundTripInDegrees) {
  const EulerCase& c = GetParam();
  Transform t;
  t.SetLocalEulerAngles(c.in);
  EXPECT_VEC3_NEAR(c.out, t.GetLocalEulerAngles(), 2e-3f);
}

INSTANTIATE_TEST_SUITE_P(Cases, EulerAngles,
                         ::testing::Values(EulerCase{"Mixed", Vector3f(30, 45, 60), Vector3f(30, 45, 60)},
                                           EulerCase{"NegativeWraps", Vector3f(-10, 0, 0), Vector3f(350, 0, 0)},
                                           EulerCase{"Zero", Vector3f(0, 0, 0), Vector3f(0, 0, 0)},
                                           EulerCase{"LargeWrapsOnce", Vector3f(0, 370, -90), Vector3f(0, 10, 270)}),
                         ::qxm_test::CaseName<EulerCase>);

TEST(EulerAngles, OrderIsYThenXThenZ) {
  Transform t;
  t.SetLocalEulerAngles(Vector3f(20, 30, 40));
  // The expected rotation is Y(30)*X(20)*Z(40), so a vector is turned about z first, then x, then
  // y.
  const Quaternionf expected = QuatProduct(QuatProduct(AxisDegrees(Vector3f::yAxis, 30), AxisDegrees(Vector3f::xAxis, 20)),
                                           AxisDegrees(Vector3f::zAxis, 40));
  EXPECT_QUAT_NEAR(expected, t.GetLocalRotation(), 1e-6f);
}

// The parent is turned 90 degrees about z, so its y axis differs from world y while its z axis
// matches world z.
TEST(TransformRotate, AboutWorldAndParentAxes) {
  Nodes n(2);
  n[1].SetParent(&n[0]);
  n[0].SetLocalRotation(AxisDegrees(Vector3f::zAxis, 90));
  n[1].RotateAroundLocal(Vector3f(0, 3, 0), kPi / 2);  // parent's y
  // The result is 90 about y for an axis of length 3, so the axis is normalised.
  EXPECT_QUAT_NEAR(AxisDegrees(Vector3f::yAxis, 90), n[1].GetLocalRotation(), 1e-6f);
  n[1].SetLocalRotation(Quaternionf::identity());
  n[1].RotateAround(Vector3f(0, 0, 2), kPi / 2);  // world z, the parent's z too
  // In world terms the parent's 90 about z plus 90 more gives 180.
  EXPECT_QUAT_NEAR(AxisDegrees(Vector3f::zAxis, 180), n[1].GetRotation(), 1e-6f);
  const Quaternionf before = n[1].GetLocalRotation();
  // Both calls are expected to leave the rotation unchanged, one with a 1e-3 axis and one with a
  // zero axis, while the 0.01 axis below is used.
  n[1].RotateAroundSafe(Vector3f(0, 0, 1e-3f), 1.0f);
  n[1].RotateAroundLocalSafe(Vector3f(0, 0, 0), 1.0f);
  EXPECT_EQ(n[1].GetLocalRotation(), before);
  n[1].RotateAroundLocalSafe(Vector3f(0, 0, 0.01f), kPi);
  // The new rotation is multiplied in front of the old local one.
  EXPECT_QUAT_NEAR(QuatProduct(AxisDegrees(Vector3f::zAxis, 180), before), n[1].GetLocalRotation(), 1e-6f);
}

// Worked: from (1,1,1) to (4,5,1) is (3,4,0) with length 5, so forward is (0.6,0.8,0) whatever the
// parent's rotation.
TEST(TransformRotate, LookAtPointsForwardAtTheTarget) {
  Nodes n(2);
  n[1].SetParent(&n[0]);
  n[0].SetLocalRotation(AxisDegrees(Vector3f(1, 1, 1), 50));
  n[1].SetPosition(Vector3f(1, 1, 1));
  n[1].LookAt(Vector3f(4, 5, 1), Vector3f::yAxis);
  EXPECT_VEC3_NEAR(Vector3f(0.6f, 0.8f, 0), n[1].Forward(), 1e-5f);
  // Up parallel to the view direction: the from-to rotation is used instead.
  n[1].LookAt(Vector3f(1, 5, 1), Vector3f::yAxis);
  EXPECT_VEC3_NEAR(Vector3f(0, 1, 0), n[1].Forward(), 1e-5f);
  // A target at the node's own position leaves it unchanged.
  const Quaternionf before = n[1].GetLocalRotation();
  n[1].LookAt(n[1].GetPosition(), Vector3f::yAxis);
  EXPECT_EQ(n[1].GetLocalRotation(), before);
}

// With a uniform parent scale of 2 the whole scale stays in the matrix: u reports 2 and scaleOnly
// stays identity.
TEST(TransformScaleForms, DisableNonUniformScaleSplitsTheScale) {
  Nodes n(2);
  n[1].SetParent(&n[0]);
  n[0].SetLocalTRS(Vector3f(1, 0, 0), AxisDegrees(Vector3f::yAxis, 30), Vector3f(2, 2, 2));
  n[1].SetLocalPosition(Vector3f(0, 1, 0));
  Matrix4x4f m, scaleOnly;
  float u = 0;
  EXPECT_EQ(n[1].CalculateTransformMatrixDisableNonUniformScale(m, scaleOnly, u), UniformScale);
  EXPECT_EQ(u, 2.0f);
  EXPECT_TRUE(scaleOnly.IsIdentity(1e-30f));
  EXPECT_MAT4_NEAR(n[1].GetLocalToWorldMatrix(), m, 1e-6f);

  // With a non-uniform parent the scale is split out: u is 1, m has no scale, and m*scaleOnly
  // rebuilds the full world matrix with scaleOnly holding no translation.
  n[0].SetLocalScale(Vector3f(1, 2, 3));
  EXPECT_EQ(n[1].CalculateTransformMatrixDisableNonUniformScale(m, scaleOnly, u), NonUniformScale);
  EXPECT_EQ(u, 1.0f);
  EXPECT_MAT4_NEAR(n[1].GetLocalToWorldMatrixNoScale(), m, 1e-6f);
  EXPECT_MAT4_NEAR(n[1].GetLocalToWorldMatrix(), m * scaleOnly, 1e-5f);
  EXPECT_EQ(scaleOnly.GetPosition(), Vector3f(0, 0, 0));

  Matrix4x4f delta;
  EXPECT_EQ(n[1].CalculateTransformMatrixScaleDelta(delta), NonUniformScale);
  EXPECT_MAT4_NEAR(scaleOnly, delta, 1e-5f);
  Matrix4x4f tr;
  EXPECT_EQ(n[1].CalculateTransformMatrixDisableScale(tr), NonUniformScale);
  EXPECT_MAT4_NEAR(n[1].GetLocalToWorldMatrixNoScale(), tr, 1e-6f);

  // With the parent back at unit scale no delta remains.
  n[0].SetLocalScale(Vector3f(1, 1, 1));
  EXPECT_EQ(n[1].CalculateTransformMatrixScaleDelta(delta), NoScale);
  EXPECT_TRUE(delta.IsIdentity(1e-30f));
}

// Worked: the target scale (4,1,6) divided by the parent's 2 gives local (2,0.5,3).
TEST(TransformScaleForms, SetWorldRotationAndScaleSetsTheDiagonal) {
  Nodes n(2);
  n[1].SetParent(&n[0]);
  n[0].SetLocalScale(Vector3f(2, 2, 2));
  Matrix3x3f target;
  target.SetScale(Vector3f(4, 1, 6));
  n[1].SetWorldRotationAndScale(target);
  EXPECT_VEC3_NEAR(Vector3f(2, 0.5f, 3), n[1].GetLocalScale(), 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(4, 1, 6), n[1].GetWorldScaleLossy(), 1e-5f);
}

TEST(TransformOffsets, PointWithLocalOffset) {
  Transform t;
  t.SetLocalTRS(Vector3f(1, 1, 1), AxisDegrees(Vector3f::zAxis, 90), Vector3f(2, 2, 2));
  // The node moves so that its local offset point lands on the world point.
  t.SetPositionWithLocalOffset(Vector3f(5, 5, 5), Vector3f(1, 0, 0));
  // With 90 degrees about z and scale 2 the offset (1,0,0) becomes (0,2,0), so the node's position
  // ends at (5,3,5).
  EXPECT_VEC3_NEAR(Vector3f(5, 5, 5), t.TransformPoint(Vector3f(1, 0, 0)), 1e-5f);
}

// GetChild and GetParent return null for the stale raw words set here and zero the word on the
// spot.
TEST(ImmediatePtrRule, StaleReferencesReadAsNullAndAreCleared) {
  Nodes n(3);
  n[1].SetParent(&n[0]);
  n[2].SetParent(&n[0]);
  n[0].GetChildrenInternal()[0].SetRawWord(0x1001);  // stale
  EXPECT_EQ(n[0].GetChild(0), nullptr);
  EXPECT_EQ(n[0].GetChildrenInternal()[0].RawWord(), 0u);  // cleared on the spot
  EXPECT_EQ(n[0].GetChildrenCount(), 2);                    // the entry stays
  EXPECT_EQ(n[0].GetChild(1), &n[2]);

  // A parent word with its lowest bit set also reads as null and is cleared.
  n[2].GetParentPtrInternal().SetRawWord(reinterpret_cast<std::uintptr_t>(&n[0]) | 1u);
  EXPECT_EQ(n[2].GetParent(), nullptr);
  EXPECT_EQ(n[2].GetParentPtrInternal().RawWord(), 0u);
  // Restores the link so n[2] is again a normal child of n[0] before the fixture unlinks it.
  n[2].GetParentPtrInternal().Set(&n[0]);
}

// The list gets duplicates, a node whose parent is not n[0], a null and a stale word;
// CheckConsistency keeps only the first valid entry of each real child, in order.
TEST(CheckConsistency, RepairsValuesAndLists) {
  Nodes n(4);
  n[1].SetParent(&n[0]);
  n[2].SetParent(&n[0]);
  Transform::TransformList& list = n[0].GetChildrenInternal();
  list.emplace_back(&n[2]);     // duplicate
  list.emplace_back(&n[3]);     // n[3] has another parent (none)
  list.emplace_back(nullptr);   // null
  list.emplace_back(&n[1]);     // duplicate
  list.emplace_back(&n[3]);
  list.back().SetRawWord(0x11);  // stale
  n[0].CheckConsistency();
  EXPECT_EQ(Children(n[0]), (std::vector<Transform*>{&n[1], &n[2]}));

  // A child missing from its parent's list is entered again.
  n[0].ClearChild(&n[1]);
  // ClearChild drops n[1] from the list but not n[1]'s parent pointer; checking the child enters
  // it again at the end.
  EXPECT_EQ(n[1].GetParent(), &n[0]);
  n[1].CheckConsistency();
  EXPECT_EQ(Children(n[0]), (std::vector<Transform*>{&n[2], &n[1]}));

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  n[3].SetLocalPositionWithoutNotification(Vector3f(nan, 2, -inf));
  n[3].SetLocalRotationWithoutNotification(Quaternionf(nan, 0, 0, 2));
  n[3].SetLocalScaleWithoutNotification(Vector3f(inf, 1, 1));
  // Non-finite components become 0 while finite ones are kept, and a rotation holding NaN becomes
  // identity instead of being normalised from w=2.
  n[3].CheckConsistency();
  EXPECT_EQ(n[3].GetLocalPosition(), Vector3f(0, 2, 0));
  EXPECT_EQ(n[3].GetLocalRotation(), Quaternionf::identity());
  EXPECT_EQ(n[3].GetLocalScale(), Vector3f(0, 1, 1));
}

// A copy takes the parent and child references and the local values but is never added to the
// parent's list.
TEST(TransformHierarchy, CopyKeepsReferencesWithoutJoiningTheParent) {
  Nodes n(3);
  n[1].SetParent(&n[0]);
  n[2].SetParent(&n[1]);
  n[1].SetLocalPosition(Vector3f(1, 2, 3));
  {
    Transform copy(n[1]);
    EXPECT_EQ(copy.GetParent(), &n[0]);
    EXPECT_EQ(copy.GetChild(0), &n[2]);
    EXPECT_EQ(copy.GetLocalPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(n[0].GetChildrenCount(), 1);
    EXPECT_EQ(n[0].Find(&copy), n[0].end());
    // The copy's child list is emptied before it goes out of scope.
    copy.GetChildrenInternal().clear();
  }
  // ClearChildrenParentPointer nulls each child's parent pointer but keeps the entries, so the
  // count stays 1.
  n[0].ClearChildrenParentPointer();
  EXPECT_EQ(n[1].GetParent(), nullptr);
  EXPECT_EQ(n[0].GetChildrenCount(), 1);
  n[1].GetParentPtrInternal().Set(&n[0]);
  // RemoveFromParent takes n[1] out of n[0]'s list but leaves n[1]'s own parent pointer.
  n[1].RemoveFromParent();
  EXPECT_EQ(n[0].GetChildrenCount(), 0);
  EXPECT_EQ(n[1].GetParent(), &n[0]);
  EXPECT_EQ(n[1].GetOrder(), 0);  // absent: the child count
}

// Each stack node leaves its parent's list when destroyed, but destroying a copy leaves the list
// it was never in untouched.
TEST(TransformHierarchy, DestroyingANodeUnlinksIt) {
  Transform root;
  {
    Transform middle;
    middle.SetParent(&root);
    {
      Transform leaf;
      leaf.SetParent(&middle);
      EXPECT_EQ(middle.GetChildrenCount(), 1);
    }
    EXPECT_EQ(middle.GetChildrenCount(), 0);
    {
      const Transform copy(middle);  // shares the references but is in no list
      EXPECT_EQ(copy.GetParent(), &root);
    }
    EXPECT_EQ(root.GetChildrenCount(), 1);
    EXPECT_EQ(middle.GetParent(), &root);
  }
  EXPECT_EQ(root.GetChildrenCount(), 0);
}

// Destroying the parent clears the child's parent pointer, so its world position falls back to its
// local (1,0,0).
TEST(TransformHierarchy, ChildOutlivingItsParentBecomesARoot) {
  auto child = std::make_unique<Transform>();
  {
    Transform parent;
    parent.SetLocalPosition(Vector3f(3, 0, 0));
    child->SetParent(&parent, static_cast<SetParentOption>(0));
    child->SetLocalPosition(Vector3f(1, 0, 0));
    EXPECT_VEC3_NEAR(Vector3f(4, 0, 0), child->GetPosition(), 0.0f);
  }
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_VEC3_NEAR(Vector3f(1, 0, 0), child->GetPosition(), 0.0f);
}

}  // namespace
