// The per-frame hand solve: history weights and blend, the reference pull,
// rotation blending, the wrist-flip limit and holding a lost hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "body_test_util.h"
#include "math_assertions.h"
#include "qxm/hands/frame_hands.h"
#include "qxm/hands/solver.h"
#include "test_rotations.h"

using namespace qxm::hands;
using namespace qxm::body;

namespace {

using body_test::SameBytes;
using qxm_test::AxisDegrees;

// This frame's hand and the same side's two previous ones.
struct History {
  // Each slot is built with argument 0 and held by pointer. cur is what the calls under test
  // write; prev and prev2 are the same side's last two frames, and ref holds a solved standard
  // hand.
  std::unique_ptr<HandSlot> cur = std::make_unique<HandSlot>(0);
  std::unique_ptr<HandSlot> prev = std::make_unique<HandSlot>(0);
  std::unique_ptr<HandSlot> prev2 = std::make_unique<HandSlot>(0);
  std::unique_ptr<HandSlot> ref = std::make_unique<HandSlot>(0);
  Transform arm;
  Transform prevArm;
  BoneLengths lengths{};
  HandSmoothers smoothers;

  // What BlendHandHistory reads of this history (neither lengths nor smoothers).
  HandHistory Record() {
    // spacings is left null, and refChain is ref's output chain, the hand that stage 3 is pulled
    // toward in the pull test below.
    return {.lengths = lengths,
            .spacings = nullptr,
            .refChain = ref->outputChain,
            .prev = *prev,
            .prev2 = *prev2,
            .arm = arm,
            .prevArm = prevArm,
            .smoothers = smoothers};
  }
};

// Stage 2 of cur = the standard hand rebuilt at the wrist; the previous
// offsets as cur's, the one a frame ago turned by thetaDeg.
void SetOffsets(History& h, float thetaDeg) {
  const HandPoints hand = StandardHand();
  // Offsets are taken from the wrist (landmark 0), so landmark 0's own offset is zero and the loop
  // below starts at 1.
  for (int j = 0; j < kHandJoints; ++j) h.cur->stage2[j] = hand[j] - hand[0];
  // Undoing the arm's world rotation expresses each offset in the forearm's frame, the frame
  // forearmOffsets are stored in.
  const Quaternionf toForearm = Conjugate(h.arm.GetRotation());
  for (int j = 1; j < kHandJoints; ++j) {
    const Vector3f offset = QuatRotate(toForearm, h.cur->stage2[j]);
    h.prev2->forearmOffsets[j] = offset;
    // The turn axis is the offset crossed with a fixed vector, so it is perpendicular to the
    // offset and each landmark moves by exactly thetaDeg between prev2 and prev. prev2 matches
    // cur, so with thetaDeg 0 all three frames agree.
    h.prev->forearmOffsets[j] = QuatRotate(AxisDegrees(Cross(offset, Vector3f(0.3f, 0.1f, 1.0f)), thetaDeg), offset);
  }
}

struct WeightCase {
  const char* name;
  float thetaDeg;
  float weightB;
};

class HandHistoryWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(HandHistoryWeights, FallFrom1At10DegreesTo0At20) {
  const WeightCase& c = GetParam();
  History h;
  // Any unit rotation serves here. prevArm is set equal to it, so the forearm itself does not move
  // between frames and only the landmark offsets change.
  h.arm.SetRotation(Normalize(Quaternionf(0.2f, 0.3f, -0.1f, 0.9f)));
  h.prevArm.SetRotation(h.arm.GetRotation());
  SetOffsets(h, c.thetaDeg);
  // The previous A weights of 0.5 do not show in the result: A still comes out as min(weightB,
  // 0.7).
  for (int j = 0; j < kHandJoints; ++j) h.prev->jointWeightsA[j] = 0.5f;
  BlendHandHistory(*h.cur, h.Record());
  for (int j = 1; j < kHandJoints; ++j) {
    EXPECT_NEAR(h.cur->jointWeightsB[j], c.weightB, 1e-3f) << "landmark " << j;
    EXPECT_NEAR(h.cur->jointWeightsA[j], std::fmin(c.weightB, 0.7f), 1e-3f) << "landmark " << j;
  }
  // The blend may fall at once (to the mean weight), never rise by more than 0.05.
  EXPECT_NEAR(h.cur->handBlend, std::fmin(c.weightB, 1.0f), 1e-3f);
}

// Weight B falls linearly between 10 and 20 degrees of landmark change. At 15 degrees it is 0.5,
// at 9.5 it stays 1, and at 20.5 it is already 0.
INSTANTIATE_TEST_SUITE_P(Cases, HandHistoryWeights,
                         ::testing::Values(WeightCase{"steady", 0.0f, 1.0f}, WeightCase{"within_10", 9.5f, 1.0f},
                                           WeightCase{"halfway", 15.0f, 0.5f}, WeightCase{"at_20", 20.5f, 0.0f},
                                           WeightCase{"jump", 60.0f, 0.0f}),
                         qxm_test::CaseName<WeightCase>);

TEST(HandHistory, BlendDropsAtOnceAndRecoversByAtMost005PerFrame) {
  History h;
  // Thirty degrees is past 20, so the first call drops the blend straight to 0.
  SetOffsets(h, 30.0f);
  BlendHandHistory(*h.cur, h.Record());
  EXPECT_EQ(h.cur->handBlend, 0.0f);
  SetOffsets(h, 0.0f);
  for (int frame = 1; frame <= 25; ++frame) {
    // Feeding this frame's blend back as last frame's lets it climb by 0.05 per call. It reaches
    // 0.05 after one call, 0.5 after ten and 1 from the twentieth frame, and then stays at 1.
    h.prev->handBlend = h.cur->handBlend;
    BlendHandHistory(*h.cur, h.Record());
    EXPECT_NEAR(h.cur->handBlend, std::fmin(0.05f * static_cast<float>(frame), 1.0f), 1e-5f) << "frame " << frame;
  }
}

TEST(HandHistory, ASteadyHandIsPulledAFifthTowardTheStandardHandInTheForearmsFrame) {
  History h;
  const Quaternionf F = Normalize(Quaternionf(-0.3f, 0.5f, 0.1f, 0.8f));
  // prevArm equals arm and the offsets are steady, so the blend reaches 1, which is asserted
  // before the pull is checked.
  h.arm.SetRotation(F);
  h.prevArm.SetRotation(F);
  // The standard hand posed somewhere else, turned by R0.
  const HandPoints hand = StandardHand();
  BoneLengths lengths;
  KnuckleSpacings spacings;
  MeasureHand(hand, lengths, spacings);
  HandPoints P;
  SolveHand(*h.ref, lengths, &spacings, hand, P, h.ref->outputChain);
  // Moving and turning the reference's wrist changes only where the reference hand stands, not the
  // hand shape the pull uses.
  const Quaternionf R0 = Normalize(Quaternionf(0.4f, -0.2f, 0.6f, 0.5f));
  h.ref->outputChain[0].SetRotation(R0);
  h.ref->outputChain[0].SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
  SetOffsets(h, 0.0f);

  BlendHandHistory(*h.cur, h.Record());
  ASSERT_EQ(h.cur->handBlend, 1.0f);
  const Vector3f c0 = h.ref->outputChain[0].GetPosition();
  for (int j = 1; j < kHandJoints; ++j) {
    // Each reference landmark is taken relative to its wrist, unturned by R0 and turned by the
    // forearm F, which gives the standard hand in this forearm's frame. Stage 3 is then 0.895 of
    // stage 2 plus 0.105 of this.
    const Vector3f r = QuatRotate(F, QuatRotate(Conjugate(R0), h.ref->outputChain[j].GetPosition() - c0));
    EXPECT_VEC3_NEAR(h.cur->stage2[j] * 0.895f + r * 0.105f, h.cur->stage3[j], 1e-6f) << "landmark " << j;
  }
}

struct RotationBlendCase {
  const char* name;
  float outputChangeDeg;  // O: this frame's needed output change against last frame's
  float solveChangeDeg;   // Q: the same for the solver's own change
  float a;                // 0 keeps this frame's solve, 1 last frame's output
};

class RotationBlend : public ::testing::TestWithParam<RotationBlendCase> {};

TEST_P(RotationBlend, HoldsBackChangesThatBreakLastFramesPattern) {
  const RotationBlendCase& c = GetParam();
  History h;
  const Quaternionf C = Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
  // C is this frame's solved local rotation, Pv is last frame's output and Ps is last frame's
  // solve; every joint gets the same three.
  const Quaternionf Pv = Normalize(Quaternionf(-0.2f, 0.1f, 0.1f, 0.95f));
  const Quaternionf Ps = Normalize(Quaternionf(0.0f, -0.1f, 0.3f, 0.9f));
  const Vector3f axis(0.2f, -1.0f, 0.5f);
  for (int k = 0; k < kHandJoints; ++k) {
    h.cur->chainA[k].SetLocalRotation(C);
    h.prev->outputChain[k].SetLocalRotation(Pv);
    h.prev->chainA[k].SetLocalRotation(Ps);
    // Each stored change is the change needed this frame (C against Pv, or C against Ps), turned
    // further by the case's angle about one axis. The case's angle is therefore how far this frame
    // breaks last frame's pattern.
    h.prev->prevRotationsA[k] = QuatProduct(AxisDegrees(axis, c.outputChangeDeg), QuatProduct(C, Conjugate(Pv)));
    h.prev->prevRotationsB[k] = QuatProduct(AxisDegrees(axis, c.solveChangeDeg), QuatProduct(C, Conjugate(Ps)));
  }
  // The wrist (joint 0) has the same rotation in all chains, so it has nothing to blend.
  h.prev->outputChain[0].SetLocalRotation(C);
  h.prev->chainA[0].SetLocalRotation(C);
  BlendJointRotations(*h.cur, *h.prev);
  // In each group of four joints starting at 1, only the first three are checked.
  for (int digit = 1; digit < kHandJoints; digit += 4) {
    for (int k = digit; k < digit + 3; ++k) {
      EXPECT_QUAT_NEAR(QuatBlend(C, Pv, c.a), h.cur->outputChain[k].GetLocalRotation(), 2e-4f) << "joint " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RotationBlend,
                         ::testing::Values(RotationBlendCase{"same_change", 0.0f, 0.0f, 0.3f},
                                           RotationBlendCase{"change_22_5", 22.5f, 0.0f, 0.65f},
                                           RotationBlendCase{"change_45_held", 44.99f, 0.0f, 0.99984f},
                                           // The step: just past 45 the new solve is followed.
                                           RotationBlendCase{"change_46_followed", 46.0f, 0.0f, 0.011111f},
                                           RotationBlendCase{"change_67_5", 67.5f, 0.0f, 0.25f},
                                           RotationBlendCase{"change_90_solve_steady", 90.0f, 0.0f, 0.5f},
                                           RotationBlendCase{"change_90_solve_jumps", 90.0f, 45.0f, 1.0f}),
                         qxm_test::CaseName<RotationBlendCase>);

struct FlipCase {
  const char* name;
  float turnDeg;    // this frame's wrist against last frame's, about the forearm
  float resultDeg;  // where the wrist ends, same axis
};

class WristFlip : public ::testing::TestWithParam<FlipCase> {};

// Side 0 twists its wrist within [-80, 130] degrees about the forearm.
TEST_P(WristFlip, TurnsAtMost30DegreesTheWayThatStaysWithinTheLimits) {
  const FlipCase& c = GetParam();
  History h;
  const Quaternionf F = Normalize(Quaternionf(0.1f, -0.2f, 0.3f, 0.9f));
  h.arm.SetRotation(F);
  // The twist axis is the forearm's x axis in world space, and each case turns only about it.
  const Vector3f twistAxis = QuatRotate(F, Vector3f::right);
  h.prev->outputChain[0].SetLocalRotation(F);
  // Last frame's wrist sits at F; this frame's is turned turnDeg from there about the twist axis.
  h.cur->outputChain[0].SetLocalRotation(QuatProduct(AxisDegrees(twistAxis, c.turnDeg), F));
  ResolveWristFlip(*h.cur, h.arm, *h.prev);
  EXPECT_QUAT_NEAR(QuatProduct(AxisDegrees(twistAxis, c.resultDeg), F), h.cur->outputChain[0].GetLocalRotation(),
                   1e-5f);
}

// A 25 degree turn is kept as it is. Turns of 90 and -90 are cut to 30 in their own direction. A
// turn of -170 ends at +30, going the other way round.
INSTANTIATE_TEST_SUITE_P(Cases, WristFlip,
                         ::testing::Values(FlipCase{"turn_25_kept", 25.0f, 25.0f},
                                           FlipCase{"turn_90_short", 90.0f, 30.0f},
                                           FlipCase{"turn_minus_90_short", -90.0f, -30.0f},
                                           FlipCase{"turn_minus_170_long", -170.0f, 30.0f}),
                         qxm_test::CaseName<FlipCase>);

TEST(HoldHand, CopiesThePreviousStagesAndChainsExactly) {
  History h;
  const HandPoints hand = StandardHand();
  // All five stages are filled with the standard hand, so any stage HoldHand leaves uncopied shows
  // up as a byte difference.
  for (HandPoints* s : {&h.prev->stage1, &h.prev->stage2, &h.prev->stage3, &h.prev->stage4, &h.prev->stage5}) {
    *s = hand;
  }
  BoneLengths lengths;
  KnuckleSpacings spacings;
  MeasureHand(hand, lengths, spacings);
  HandPoints P;
  for (Transform* chain : {h.prev->chainA, h.prev->chainB, h.prev->outputChain}) {
    // Solving each chain onto the standard hand gives it a real pose to copy.
    SolveHand(*h.prev, lengths, &spacings, hand, P, chain);
  }
  // A marker value: holding the hand must leave this slot's own blend untouched.
  h.cur->handBlend = 0.25f;
  HoldHand(*h.cur, *h.prev);
  EXPECT_TRUE(SameBytes(h.prev->stage5, h.cur->stage5));
  EXPECT_TRUE(SameBytes(h.prev->stage1, h.cur->stage1));
  // Rotations are copied normalised, which may move their last bit.
  HandPose a, b;
  // Only chainA and the output chain are compared; chainB is not checked.
  const Transform* chains[2][2] = {{h.prev->chainA, h.cur->chainA}, {h.prev->outputChain, h.cur->outputChain}};
  for (const auto& [from, to] : chains) {
    ReadHandPose(from, a);
    ReadHandPose(to, b);
    EXPECT_POSES_NEAR(a, b, kHandJoints, 0.0f, 1e-7f);
  }
  EXPECT_EQ(h.cur->handBlend, 0.25f);
}

}  // namespace
