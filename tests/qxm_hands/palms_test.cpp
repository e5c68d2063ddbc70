// The pair solve behind TestPalms and the standard-pose setup.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "hand_fixtures.h"
#include "math_assertions.h"
#include "qxm/hands/limits.h"
#include "qxm/hands/palms.h"

using namespace qxm::hands;

namespace {

struct PairScene {
  PairScene() {
    elbow.SetPosition(Vector3f(0.1f, 1.2f, 0.3f));
    elbow.SetRotation(AxisAngleDegrees(Vector3f(0.3f, 1.0f, 0.2f), 40.0f));
    // KeepWorldPose attaches the forearms at the elbow's pose; their local offsets and turns are
    // set afterwards.
    forearmFirst.SetParent(&elbow, KeepWorldPose);
    forearmSecond.SetParent(&elbow, KeepWorldPose);
    forearmFirst.SetLocalPosition(Vector3f(0.25f, 0.0f, 0.05f));
    forearmFirst.SetLocalRotation(AxisAngleDegrees(Vector3f(1.0f, 0.0f, 0.0f), -30.0f));
    forearmSecond.SetLocalPosition(Vector3f(-0.25f, 0.0f, 0.05f));
    forearmSecond.SetLocalRotation(AxisAngleDegrees(Vector3f(0.0f, 0.0f, 1.0f), 60.0f));
    // As in the frame pipeline, every chain's wrist hangs from the elbow.
    for (HandSlot* slot : {&pair->first, &pair->second}) {
      // With three chains per slot and two slots, six wrists plus the two forearms hang from the
      // elbow, which is the count of eight checked after each solve.
      for (Transform* chain : {slot->chainA, slot->chainB, slot->outputChain}) chain[0].SetParent(&elbow, KeepWorldPose);
    }
  }
  // Members are destroyed in reverse order, so the transforms would go before the pair's chains
  // that still point at the elbow.
  ~PairScene() {
    // Unlink everything from the elbow before the nodes go away.
    for (HandSlot* slot : {&pair->first, &pair->second}) {
      for (Transform* chain : {slot->chainA, slot->chainB, slot->outputChain}) chain[0].SetParent(nullptr, KeepWorldPose);
    }
    forearmFirst.SetParent(nullptr, KeepWorldPose);
    forearmSecond.SetParent(nullptr, KeepWorldPose);
  }
  std::unique_ptr<HandPair> pair = std::make_unique<HandPair>();
  Transform elbow, forearmFirst, forearmSecond;
};

TEST(SolveHandPair, FirstHandIsTheMirrorImageOfTheSecond) {
  for (const HandFixture& f : kHandFixtures) {
    PairScene scene;
    HandPair& pair = *scene.pair;
    const HandPoints hand = MakeHand(f.shape, false);
    // Only the second slot gets points; the solve must produce the first slot from them.
    ASSERT_TRUE(LoadHandPoints(pair.second, &hand));
    SolveHandPair(pair, scene.forearmFirst, scene.forearmSecond);
    for (int i = 0; i < kHandJoints; ++i) {
      const Vector3f p = pair.second.stage1[i];
      // Exact equality: the first hand's stage1 points are the second's with x negated and nothing
      // else changed.
      EXPECT_EQ(pair.first.stage1[i], Vector3f(-p.x, p.y, p.z)) << f.name;
    }
    // Mirror images have opposite handedness; the wrist turns keep it.
    const HandPoints& a = pair.second.stage2;
    const HandPoints& b = pair.first.stage2;
    // A reflection flips the sign of this triple product, so ta ≈ -tb means stage2 keeps the
    // opposite handedness; ta ≠ 0 keeps the check from passing on degenerate points.
    const float ta = qxm_test::TripleProduct(a[5], a[17], a[4]);
    const float tb = qxm_test::TripleProduct(b[5], b[17], b[4]);
    EXPECT_NEAR(ta, -tb, 1e-3f * std::fabs(ta)) << f.name;
    EXPECT_NE(ta, 0.0f) << f.name;
  }
}

TEST(SolveHandPair, MeasuresTheSecondHand) {
  PairScene scene;
  HandPair& pair = *scene.pair;
  const HandPoints hand = MakeHand(HandShape::Pinch, false);
  LoadHandPoints(pair.second, &hand);
  SolveHandPair(pair, scene.forearmFirst, scene.forearmSecond);
  BoneLengths lengths;
  KnuckleSpacings spacings;
  MeasureHand(pair.second.stage1, lengths, spacings);
  // This sum adds the spacings first, in a different order from the solve, which the 1e-5
  // tolerance absorbs.
  float total = spacings[0] + spacings[1] + spacings[2];
  for (int j = 1; j < kHandJoints; ++j) {
    EXPECT_EQ(pair.lengths[j], lengths[j]);
    total += lengths[j];
  }
  EXPECT_NEAR(pair.invTotalLength, 1.0f / total, 1e-5f);

  HandPoints none{};
  // An all-zero hand leaves invTotalLength at 0.
  LoadHandPoints(pair.second, &none);
  SolveHandPair(pair, scene.forearmFirst, scene.forearmSecond);
  EXPECT_EQ(pair.invTotalLength, 0.0f);
}

// The total adds the three spacings one at a time after the lengths. Here
// each spacing is below half a unit in the last place of the lengths' sum,
// so it vanishes when added alone but not when the three are added first.
TEST(SolveHandPair, TotalLengthAddsTheSpacingsOneByOne) {
  PairScene scene;
  HandPair& pair = *scene.pair;
  // The knuckles sit e apart, about 1.5e-7; if the lengths' sum lies in [4, 8), one unit in its
  // last place is 2^-21, about 4.8e-7, so a lone e falls under half of it while 3e, about 4.5e-7,
  // does not.
  const float e = 20.0f * 0x1p-27f;
  HandPoints hand{};
  // Joint 0 stays at the origin; joints 1 to 4 lie on the y axis at 1 through 4.
  for (int k = 1; k <= 4; ++k) hand[k] = Vector3f(0.0f, static_cast<float>(k), 0.0f);
  for (int finger = 0; finger < 4; ++finger) {
    const Vector3f knuckle(0.1f + static_cast<float>(finger) * e, 0.0f, 0.0f);
    // All four joints of a finger share one point.
    for (int k = 0; k < 4; ++k) hand[5 + 4 * finger + k] = knuckle;
  }
  LoadHandPoints(pair.second, &hand);
  SolveHandPair(pair, scene.forearmFirst, scene.forearmSecond);

  float lengths = 0.0f;
  for (int j = 1; j < kHandJoints; ++j) lengths += pair.lengths[j];
  float total = lengths;
  for (int i = 0; i < 3; ++i) total += pair.spacings[i];
  // These two asserts confirm the premise, so the exact check below tests the order of summation
  // rather than the numbers.
  ASSERT_EQ(total, lengths);
  ASSERT_NE(lengths + (pair.spacings[0] + pair.spacings[1] + pair.spacings[2]), lengths);
  EXPECT_EQ(pair.invTotalLength, 1.0f / total);
}

TEST(SolveHandPair, OutputWristsHangAtTheForearmsUnderTheirParent) {
  PairScene scene;
  HandPair& pair = *scene.pair;
  const HandPoints hand = MakeHand(HandShape::Open, false);
  LoadHandPoints(pair.second, &hand);
  // Solving twice must not stack extra children on the elbow, hence the count of eight on each
  // round.
  for (int round = 0; round < 2; ++round) {  // a second solve re-attaches cleanly
    SolveHandPair(pair, scene.forearmFirst, scene.forearmSecond);
    const struct {
      HandSlot& slot;
      Transform& forearm;
    } sides[] = {{pair.first, scene.forearmFirst}, {pair.second, scene.forearmSecond}};
    for (const auto& s : sides) {
      Transform* out = s.slot.outputChain;
      EXPECT_EQ(out[0].GetParent(), &scene.elbow);
      EXPECT_NEAR(Distance(out[0].GetPosition(), s.forearm.GetPosition()), 0.0f, 1e-5f);
      // The output wrist follows chainA's wrist rotation only within 0.05, while local offsets are
      // copied exactly.
      EXPECT_LT(AngleBetweenRotations(out[0].GetRotation(), s.slot.chainA[0].GetRotation()), 0.05f);
      for (int i = 1; i < kHandJoints; ++i) {
        EXPECT_EQ(out[i].GetLocalPosition(), s.slot.chainA[i].GetLocalPosition()) << i;
        EXPECT_EQ(s.slot.chainB[i].GetLocalPosition(), s.slot.chainA[i].GetLocalPosition()) << i;
        EXPECT_LT(AngleBetweenRotations(out[i].GetLocalRotation(), s.slot.chainA[i].GetLocalRotation()), 0.01f);
      }
    }
    EXPECT_EQ(scene.elbow.GetChildrenCount(), 8);
  }
}

}  // namespace
