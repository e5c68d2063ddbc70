// The body solve's corrections and the refinement's limits, step by step.
#include <gtest/gtest.h>

#include <cmath>

#include "body_test_util.h"
#include "math_assertions.h"
#include "qxm/body/refine.h"
#include "qxm/body/solve.h"
#include "qxm/hands/limits.h"
#include "test_rotations.h"

using namespace qxm::hands;
using namespace qxm::body;

namespace {

using body_test::SameBytes;
using qxm_test::AxisDegrees;
using qxm_test::DegreesBetween;

// Fills len with each point's distance to its parent in kBodyParentTable, measured on
// StandardBody; a point whose parent entry is negative gets 0. The tests below pass this table to
// the solve steps as the standard proportions.
void StandardLengths(float (&len)[kBodyPoints]) {
  const BodyPoints P = StandardBody();
  for (int i = 0; i < kBodyPoints; ++i) {
    const int p = kBodyParentTable[i];
    len[i] = p < 0 ? 0.0f : Magnitude(P[i] - P[p]);
  }
}

// tiltDeg is the signed turn about z that is applied to both hips; expectedDeg is the unsigned
// angle the hip line should keep after the solve.
struct TiltCase {
  const char* name;
  float tiltDeg;
  float expectedDeg;
};

class HipLevelling : public ::testing::TestWithParam<TiltCase> {};

TEST_P(HipLevelling, TiltsBeyond15DegreesAreCutTo15) {
  const TiltCase& c = GetParam();
  BodyPoints in = StandardBody();
  const Quaternionf tilt = AxisDegrees(Vector3f(0.0f, 0.0f, 1.0f), c.tiltDeg);
  // Both hips (10 and 11) are turned about the z axis through the root, so only the hip line's
  // slope changes.
  for (int hip : {10, 11}) in[hip] = in[kRoot] + QuatRotate(tilt, in[hip] - in[kRoot]);
  float len[kBodyPoints];
  StandardLengths(len);
  BodyPoints out;
  ApplySegmentLengths(in, out, len);

  const Vector3f h = out[11] - out[10];
  // The angle between the hip line and its copy with y set to 0 is its slope out of the level
  // plane. The cases expect |tilt| capped at 15, so -15 stays 15 while 25 and -40 both give 15.
  EXPECT_NEAR(DegreesBetween(h, Vector3f(h.x, 0.0f, h.z)), c.expectedDeg, 2e-3f);
  // Directions from the input, lengths from the standard.
  for (int i = 0; i < kBodyPoints; ++i) {
    const int p = kBodyParentTable[i];
    // A point with no parent is measured from point 8 and expected at len[8]; every other point is
    // expected at its own standard length from its parent.
    const int from = p < 0 ? 8 : p;
    EXPECT_NEAR(Magnitude(out[i] - out[from]), p < 0 ? len[8] : len[i], 2e-6f) << "point " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HipLevelling,
                         ::testing::Values(TiltCase{"level", 0.0f, 0.0f}, TiltCase{"tilted_10_kept", 10.0f, 10.0f},
                                           TiltCase{"tilted_15_kept", -15.0f, 15.0f},
                                           TiltCase{"tilted_25_to_15", 25.0f, 15.0f},
                                           TiltCase{"tilted_40_to_15", -40.0f, 15.0f}),
                         qxm_test::CaseName<TiltCase>);

// Arm B with the forearm bent by `bendDeg` from straight, toward the camera.
BodyPoints BentArm(float bendDeg) {
  BodyPoints P = StandardBody();
  const Vector3f upper = P[4] - P[3];
  // The hinge is perpendicular to both the upper arm and -z. Turning the upper arm's direction
  // about it by bendDeg gives the forearm's direction, and the forearm keeps its standard length,
  // so a bendDeg of 0 leaves the arm straight.
  const Vector3f hinge = UnitOrZero(Cross(upper, Vector3f(0.0f, 0.0f, -1.0f)));
  P[5] = P[4] + QuatRotate(AxisDegrees(hinge, bendDeg), UnitOrZero(upper)) * Magnitude(P[5] - P[4]);
  return P;
}

struct FoldCase {
  const char* name;
  float bendDeg;  // from straight, before the depth error
  // corrected states which side of the 135 degree elbow angle the solved arm lands on, and so
  // whether CorrectArmFold may act.
  bool corrected;
};

class ArmFold : public ::testing::TestWithParam<FoldCase> {};

// The detector put the wrist 12 cm too far away; the standard forearm is
// shorter than the detected one.
TEST_P(ArmFold, ABentArmsWristMovesTowardTheCameraRayKeepingItsLengths) {
  const FoldCase& c = GetParam();
  BodyPoints in = BentArm(c.bendDeg);
  in[5].z += 0.12f;
  float len[kBodyPoints];
  StandardLengths(len);
  BodyPoints out;
  ApplySegmentLengths(in, out, len);
  // This is measured between the bone back to the shoulder and the bone to the wrist, so a
  // straight arm reads 180 degrees.
  const float elbow = DegreesBetween(out[3] - out[4], out[5] - out[4]);
  // This pins each case on its side of 135 degrees before the correction runs, so a case can't
  // pass for the wrong reason.
  ASSERT_EQ(elbow <= 135.0f, c.corrected) << "elbow angle " << elbow;
  const BodyPoints before = out;
  // The arguments are the detected points, the solved points, the arm and the standard upper-arm
  // and forearm lengths.
  CorrectArmFold(in, out, kArmB, len[4], len[5]);

  if (!c.corrected) {
    EXPECT_TRUE(SameBytes(before, out));
    return;
  }
  // Points are in camera space with the camera at the origin, so the angle between two position
  // vectors measures how far a point lies from the ray through the detected wrist.
  EXPECT_LT(DegreesBetween(out[5], in[5]), DegreesBetween(before[5], in[5]))
      << "not closer to the ray through the detected wrist";
  EXPECT_NEAR(Magnitude(out[4] - out[3]), len[4], 2e-6f);
  EXPECT_NEAR(Magnitude(out[5] - out[4]), len[5], 2e-6f);
  // The shoulder must come through bit for bit, with a tolerance of 0.
  EXPECT_VEC3_NEAR(before[3], out[3], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArmFold,
                         ::testing::Values(FoldCase{"straight", 0.0f, false}, FoldCase{"slightly_bent", 30.0f, false},
                                           FoldCase{"bent_75", 75.0f, true}, FoldCase{"bent_90", 90.0f, true},
                                           FoldCase{"folded", 130.0f, true}),
                         qxm_test::CaseName<FoldCase>);

// PlaceOnCameraRay(S, T, hint, radius) looks for a point on the ray from the origin through T that
// lies at radius from S.
TEST(CameraRay, PointsAtTheRadiusOnTheRayNearestTheHint) {
  const Vector3f S(0.0f, 0.0f, 2.0f);
  const Vector3f T(0.3f, 0.0f, 2.2f);
  // Already at the radius: T itself.
  EXPECT_EQ(PlaceOnCameraRay(S, T, Vector3f::zero, Magnitude(T - S)), T);
  // Two points of the ray lie 0.45 from S; the one nearer the hint wins.
  const Vector3f nearCamera = PlaceOnCameraRay(S, T, Vector3f(0.0f, 0.0f, 0.0f), 0.45f);
  const Vector3f farFromCamera = PlaceOnCameraRay(S, T, Vector3f(0.0f, 0.0f, 9.0f), 0.45f);
  for (const Vector3f& p : {nearCamera, farFromCamera}) {
    EXPECT_NEAR(DegreesBetween(p, T), 0.0f, 0.01f);
    EXPECT_NEAR(Magnitude(p - S), 0.45f, 1e-6f);
  }
  // A hint at the camera picks the nearer of the two crossings, and a hint at z = 9 picks the
  // farther one.
  EXPECT_LT(Magnitude(nearCamera), Magnitude(farFromCamera));
  // Out of reach of the ray: the nearest direction, at the radius.
  const Vector3f short_ = PlaceOnCameraRay(S, T, Vector3f::zero, 0.1f);
  EXPECT_NEAR(Magnitude(short_ - S), 0.1f, 1e-6f);
}

struct ProportionCase {
  const char* name;
  float forearmScale;  // detected forearm / standard forearm
  bool replaced;
};

class ArmProportion : public ::testing::TestWithParam<ProportionCase> {};

// The kept cases are 0.55 and 1.45 and the replaced ones are 0.4 and 1.6, so each limit on the
// forearm ratio lies between these pairs.
TEST_P(ArmProportion, AnImplausibleForearmTakesThePreviousArmShape) {
  const ProportionCase& c = GetParam();
  BodyPoints in = BentArm(60.0f);
  in[5] = in[4] + (in[5] - in[4]) * c.forearmScale;
  float len[kBodyPoints];
  StandardLengths(len);
  BodyPoints out;
  ApplySegmentLengths(in, out, len);
  const BodyPoints before = out;
  // The previous frame's body supplies the arm shape that a rejected arm takes.
  const BodyPoints prev = MotionFrame(33).body;
  CheckArmProportion(in, out, prev, kArmB);
  if (c.replaced) {
    // When the arm is replaced, its elbow and wrist take the previous frame's offsets from the
    // shoulder, moved to the current shoulder out[3] with no turn.
    EXPECT_VEC3_NEAR(prev[4] - prev[3] + out[3], out[4], 1e-6f);
    EXPECT_VEC3_NEAR(prev[5] - prev[3] + out[3], out[5], 1e-6f);
  } else {
    EXPECT_TRUE(SameBytes(before, out));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArmProportion,
                         ::testing::Values(ProportionCase{"same", 1.0f, false},
                                           ProportionCase{"long_inside", 1.45f, false},
                                           ProportionCase{"long_1_6", 1.6f, true},
                                           ProportionCase{"short_inside", 0.55f, false},
                                           ProportionCase{"short_0_4", 0.4f, true}),
                         qxm_test::CaseName<ProportionCase>);

struct ChangeCase {
  const char* name;
  float turnDeg;
  float followedDeg;
};

class JointChange : public ::testing::TestWithParam<ChangeCase> {};

// A turn of up to 20 degrees is followed in full; 30 and 79.9 are cut to 20. Turns of 90 and -170
// count as jumps and are followed by only 5, so the jump limit lies between 79.9 and 90.
TEST_P(JointChange, FollowsAtMost20DegreesAndOnly5OfAJump) {
  const ChangeCase& c = GetParam();
  UhbFrame prev;
  UhbFrame cur;
  // prev starts every joint from this normalised rotation; cur adds the case's turn about one axis
  // on top of it.
  const Quaternionf before = Normalize(Quaternionf(0.1f, -0.3f, 0.2f, 0.9f));
  const Vector3f axis(0.3f, 1.0f, -0.4f);
  for (int i = 0; i < kBodyPoints; ++i) {
    prev.skeleton[i].SetLocalRotation(before);
    cur.skeleton[i].SetLocalRotation(QuatProduct(AxisDegrees(axis, c.turnDeg), before));
  }
  // The chest (joint 8) is saved before the limit runs, so the test can check it comes back bit
  // for bit.
  const Quaternionf chest = cur.skeleton[8].GetLocalRotation();
  {
    // The rotations are read only after the PoseCache leaves scope at the closing brace.
    PoseCache poses(cur.skeleton, kBodyPoints);
    LimitJointChange(poses, prev.skeleton);
  }
  for (int i = 0; i < kBodyPoints; ++i) {
    if (i == 8 || i == kRoot) continue;
    const Quaternionf now = cur.skeleton[i].GetLocalRotation();
    EXPECT_NEAR(AngleBetweenRotations(now, before), c.followedDeg, 2e-2f) << "joint " << i;
    // Toward the new rotation, about the same axis.
    EXPECT_QUAT_NEAR(QuatProduct(AxisDegrees(axis, std::copysign(c.followedDeg, c.turnDeg)), before), now, 2e-4f);
  }
  EXPECT_EQ(cur.skeleton[8].GetLocalRotation(), chest);
}

INSTANTIATE_TEST_SUITE_P(Cases, JointChange,
                         ::testing::Values(ChangeCase{"turn_15_followed", 15.0f, 15.0f},
                                           ChangeCase{"turn_30_to_20", 30.0f, 20.0f},
                                           ChangeCase{"turn_80_to_20", 79.9f, 20.0f},
                                           ChangeCase{"jump_90_to_5", 90.0f, 5.0f},
                                           ChangeCase{"jump_170_to_5", -170.0f, 5.0f}),
                         qxm_test::CaseName<ChangeCase>);

struct TargetCase {
  const char* name;
  float wristFromShoulder;  // along the camera ray, in units of the reach
  // Both distances are multiples of reach measured from the shoulder along z; targetFromShoulder
  // is where the target is expected.
  float targetFromShoulder;
};

class WristTarget : public ::testing::TestWithParam<TargetCase> {};

// Shoulder and wrist on one camera ray, so only the reach limit acts.
TEST_P(WristTarget, ATargetAtOrBeyondTheReachIsPulledTo98Percent) {
  const TargetCase& c = GetParam();
  const float reach = 0.5f;
  const Vector3f S(0.0f, 0.0f, 1.5f);
  const Vector3f W = S + Vector3f(0.0f, 0.0f, c.wristFromShoulder * reach);
  // The shoulder, the wrist and the detected point (0, 0, 3) all lie on the z axis through the
  // camera, so the pull onto the ray moves nothing. With reach 0.5, a wrist at 0.5 or 0.85 ends at
  // 0.49, while one at 0.495 stays put.
  const Vector3f T = WristRayTarget(Vector3f(0.0f, 0.0f, 3.0f), W, S, reach);
  EXPECT_VEC3_NEAR(S + Vector3f(0.0f, 0.0f, c.targetFromShoulder * reach), T, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, WristTarget,
                         ::testing::Values(TargetCase{"inside", 0.6f, 0.6f}, TargetCase{"just_inside", 0.99f, 0.99f},
                                           TargetCase{"at_reach", 1.0f, 0.98f},
                                           TargetCase{"beyond", 1.7f, 0.98f}),
                         qxm_test::CaseName<TargetCase>);

TEST(WristTarget, PullsTheWrist80PercentOntoTheDetectedRay) {
  const Vector3f detected(0.0f, 0.0f, 2.0f);
  const Vector3f W(0.1f, 0.0f, 1.8f);
  // The wrist is 0.1 off the detected ray in x and ends 0.02 off it, so 80% of the offset is
  // removed while z stays 1.8. It sits 0.2 from the shoulder, inside the reach of 1.0, so only the
  // pull acts.
  EXPECT_VEC3_NEAR(Vector3f(0.02f, 0.0f, 1.8f), WristRayTarget(detected, W, Vector3f(0.0f, 0.0f, 1.6f), 1.0f), 1e-6f);
}

}  // namespace
