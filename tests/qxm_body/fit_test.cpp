// Skeleton fitting: body axes, joint placement, hips, standard proportions.
#include <gtest/gtest.h>

#include "body_test_util.h"
#include "math_assertions.h"
#include "qxm/body/fit.h"
#include "test_rotations.h"

using namespace qxm::body;

namespace {

using qxm_test::AxisDegrees;
using qxm_test::DegreesBetween;

// One elbow angle and the bend axis ComputeArmBendAxis must return for it, with the previous axis
// fixed at x; every case uses the same upper arm, so only the forearm changes.
struct BendCase {
  const char* name;
  float elbowDeg;
  Vector3f expected;
};

class ArmBendAxis : public ::testing::TestWithParam<BendCase> {};

// Upper arm along y, forearm turned in the x-y plane (hinge z); the previous
// axis is x.
TEST_P(ArmBendAxis, LeansOnThePreviousAxisOnlyForANearlyStraightArm) {
  const BendCase& c = GetParam();
  BodyPoints P{};
  P[3] = Vector3f(0.1f, 0.3f, 2.0f);
  P[4] = Vector3f(0.1f, 0.0f, 2.0f);
  // The forearm is the 0.25 vector along y turned elbowDeg about -z from the elbow. At 180 it
  // continues the upper arm's -y direction, so the arm is straight; any smaller angle bends it in
  // the x-y plane, about z.
  P[5] = P[4] + QuatRotate(AxisDegrees(Vector3f(0.0f, 0.0f, -1.0f), c.elbowDeg), Vector3f(0.0f, 0.25f, 0.0f));
  const Vector3f axis = ComputeArmBendAxis(P, Vector3f(1.0f, 0.0f, 0.0f), 3, 4, 5);
  EXPECT_VEC3_NEAR(c.expected, axis, 2e-5f);
}

// At 165 degrees the expected axis is the normalised (3, 0, 1), since 3/√10 ≈ 0.9487 and 1/√10 ≈
// 0.3162. That is three parts of the previous axis x to one part of the new axis z. From 150 down,
// only the new axis is left.
INSTANTIATE_TEST_SUITE_P(Cases, ArmBendAxis,
                         ::testing::Values(BendCase{"straight_keeps_previous", 180.0f, {1.0f, 0.0f, 0.0f}},
                                           BendCase{"blend_at_165", 165.0f, {0.9486833f, 0.0f, 0.3162278f}},
                                           BendCase{"new_at_150", 150.0f, {0.0f, 0.0f, 1.0f}},
                                           BendCase{"bent", 90.0f, {0.0f, 0.0f, 1.0f}}),
                         qxm_test::CaseName<BendCase>);

// With the fourth argument true and no reference, each joint's world position is exactly its input
// point. Parents follow kBodyParentTable, null for negative entries, and every local scale stays
// one.
TEST(FitSkeleton, DetachedJointsLandOnTheirPoints) {
  UhbFrame f;
  const BodyFrameInput in = MotionFrame(17);
  FitSkeleton(f, in.body, f.skeleton, true, nullptr);
  for (int i = 0; i < kBodyPoints; ++i) EXPECT_VEC3_NEAR(in.body[i], f.skeleton[i].GetPosition(), 2e-6f) << i;
  for (int i = 0; i < kBodyPoints; ++i) {
    EXPECT_EQ(f.skeleton[i].GetParent(), kBodyParentTable[i] < 0 ? nullptr : &f.skeleton[kBodyParentTable[i]]);
    EXPECT_EQ(f.skeleton[i].GetLocalScale(), Vector3f(1.0f, 1.0f, 1.0f)) << i;
  }
}

// Exact equality for every other joint's local position means the reference's offsets are copied
// bit for bit. Joint 8 keeps only the reference's length and is aimed so its world position still
// lands on the input point. kRoot is left out of both checks.
TEST(FitSkeleton, WithAReferenceEveryOffsetButTheChestsIsTheStandardOne) {
  auto t = body_test::CalibratedTracker();
  const Transform* ref = t->reference.skeleton;
  for (int frame : {0, 40, 95}) {
    UhbFrame f;
    const BodyFrameInput in = MotionFrame(frame);
    FitSkeleton(f, in.body, f.skeleton, false, &t->reference);
    for (int i = 0; i < kBodyPoints; ++i) {
      if (i == 8 || i == kRoot) continue;
      EXPECT_EQ(ref[i].GetLocalPosition(), f.skeleton[i].GetLocalPosition()) << "joint " << i;
    }
    EXPECT_NEAR(Magnitude(ref[8].GetLocalPosition()), Magnitude(f.skeleton[8].GetLocalPosition()), 1e-6f);
    EXPECT_VEC3_NEAR(in.body[8], f.skeleton[8].GetPosition(), 2e-6f);
  }
}

// With a reference nothing of the fit depends on where the joints stood
// before, so the frame path need not place them first.
TEST(FitSkeleton, WithAReferenceWhereTheJointsStoodDoesNotMatter) {
  auto t = body_test::CalibratedTracker();
  for (int frame : {0, 40, 95}) {
    const BodyFrameInput in = MotionFrame(frame);
    UhbFrame fresh;
    UhbFrame moved;
    // Moved first gets a real fit from a frame 150 later, and then every local position is
    // overwritten with values no fit would produce.
    FitSkeleton(moved, MotionFrame(frame + 150).body, moved.skeleton, false, &t->reference);
    for (int i = 0; i < kBodyPoints; ++i) {
      moved.skeleton[i].SetLocalPosition(Vector3f(0.3f * static_cast<float>(i), -1.5f, 2.0f + static_cast<float>(i)));
    }
    // The bend axes held in axes are set to the fresh frame's, so that the two frames differ only
    // in where their joints stood before the fit.
    moved.axes[kBendAxisA] = fresh.axes[kBendAxisA];
    moved.axes[kBendAxisB] = fresh.axes[kBendAxisB];
    FitSkeleton(fresh, in.body, fresh.skeleton, false, &t->reference);
    FitSkeleton(moved, in.body, moved.skeleton, false, &t->reference);
    for (int i = 0; i < kBodyPoints; ++i) {
      EXPECT_EQ(fresh.skeleton[i].GetLocalPosition(), moved.skeleton[i].GetLocalPosition()) << "joint " << i;
      EXPECT_EQ(fresh.skeleton[i].GetLocalRotation(), moved.skeleton[i].GetLocalRotation()) << "joint " << i;
    }
  }
}

struct HipCase {
  const char* name;
  float rollDeg;          // the whole body turned about the camera axis
  float hipFromUpDeg;     // where the hips' x axes end
};

class HipFit : public ::testing::TestWithParam<HipCase> {};

TEST_P(HipFit, XAxisTurnsTowardUpByAtMost45Degrees) {
  const HipCase& c = GetParam();
  BodyPoints P = StandardBody();
  // Rolling every point about z turns the body's own up away from world up by rollDeg.
  const Quaternionf roll = AxisDegrees(Vector3f(0.0f, 0.0f, 1.0f), c.rollDeg);
  for (Vector3f& p : P.p) p = QuatRotate(roll, p);
  UhbFrame f;
  FitSkeleton(f, P, f.skeleton, true, nullptr);
  for (int hip : {10, 11}) {
    // The expected angle is how far past 45 degrees the roll goes. At 30 and -45 the axis still
    // reaches world up (0); at 60 it ends 15 short, and at -100 it ends 55 short.
    EXPECT_NEAR(DegreesBetween(QuatRotate(f.skeleton[hip].GetRotation(), Vector3f::right), Vector3f::up),
                c.hipFromUpDeg, 2e-3f)
        << "hip " << hip;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HipFit,
                         ::testing::Values(HipCase{"upright", 0.0f, 0.0f}, HipCase{"within_reach", 30.0f, 0.0f},
                                           HipCase{"at_reach", -45.0f, 0.0f}, HipCase{"beyond_reach", 60.0f, 15.0f},
                                           HipCase{"far_beyond", -100.0f, 55.0f}),
                         qxm_test::CaseName<HipCase>);

TEST(FitSkeleton, CoincidentPointsGiveIdentityRotations) {
  UhbFrame f;
  BodyPoints P;
  // All points at one place give no direction to aim any joint along.
  for (Vector3f& p : P.p) p = Vector3f(0.3f, -0.2f, 2.0f);
  FitSkeleton(f, P, f.skeleton, true, nullptr);
  // Only these joints are checked for identity rotations; the positions of all joints are checked
  // below.
  for (int i : {kRoot, 8, 7, 13, 0, 1, 2, 14, 3, 4, 5}) {
    EXPECT_EQ(f.skeleton[i].GetRotation(), Quaternionf::identity()) << "joint " << i;
  }
  for (int i = 0; i < kBodyPoints; ++i) EXPECT_VEC3_NEAR(P[i], f.skeleton[i].GetPosition(), 1e-6f);
}

}  // namespace
