// Hand records: chain shape, loading and measuring.
#include <gtest/gtest.h>

#include <memory>

#include "hand_fixtures.h"
#include "qxm/hands/hand_state.h"

using namespace qxm::hands;

namespace {

// Each of the three chains is checked against one parent rule. Joints with i % 4 == 1 (1, 5, 9,
// 13, 17) hang from the wrist, and every other joint hangs from the joint before it. For example,
// joint 6 has parent 5 and joint 5 has parent 0. That gives the wrist five children and leaves
// each tip (4, 8, 12, 16, 20) childless with an identity local rotation.
TEST(HandSlot, ChainsHangEveryDigitFromTheWrist) {
  auto slot = std::make_unique<HandSlot>(1);
  EXPECT_EQ(slot->side, 1);
  for (Transform* chain : {slot->chainA, slot->chainB, slot->outputChain}) {
    EXPECT_EQ(chain[0].GetParent(), nullptr);
    EXPECT_EQ(chain[0].GetChildrenCount(), 5);
    for (int i = 1; i < kHandJoints; ++i) {
      const int parent = (i % 4 == 1) ? 0 : i - 1;
      EXPECT_EQ(chain[i].GetParent(), &chain[parent]) << "joint " << i;
    }
    for (int tip = 4; tip <= 20; tip += 4) {
      EXPECT_EQ(chain[tip].GetLocalRotation(), Quaternionf::identity());
      EXPECT_EQ(chain[tip].GetChildrenCount(), 0);
    }
  }
  for (int i = 0; i < kHandJoints; ++i) {
    EXPECT_EQ(slot->jointWeightsA[i], 1.0f);
    EXPECT_EQ(slot->jointWeightsB[i], 1.0f);
    EXPECT_EQ(slot->prevRotationsA[i], Quaternionf::identity());
    EXPECT_EQ(slot->forearmOffsets[i], Vector3f::zero);
  }
  EXPECT_EQ(slot->handBlend, 1.0f);
}

TEST(HandPair, StartsWithSidesOneAndZeroAndNoHands) {
  auto pair = std::make_unique<HandPair>();
  EXPECT_EQ(pair->first.side, 1);
  EXPECT_EQ(pair->second.side, 0);
  EXPECT_FALSE(pair->firstValid);
  EXPECT_FALSE(pair->secondValid);
  EXPECT_EQ(pair->invTotalLength, 1.0f);
  for (int j = 0; j < kHandJoints; ++j) EXPECT_EQ(pair->lengths[j], 0.0f);
}

TEST(LoadHandPoints, ThumbBaseMustLieBeyondATenThousandth) {
  struct Case {
    const char* name;
    bool null;
    float thumbX;
    bool valid;
  };
  const Case cases[] = {
      {"null record", true, 0.0f, false},
      {"all zero", false, 0.0f, false},
      {"0.0001 away", false, 0.0001f, false},
      {"0.0002 away", false, 0.0002f, true},
  };
  auto slot = std::make_unique<HandSlot>(0);
  for (const Case& c : cases) {
    slot->stage3[4] = Vector3f(9, 9, 9);
    HandPoints in{};
    in[1] = Vector3f(c.thumbX, 0.0f, 0.0f);
    EXPECT_EQ(LoadHandPoints(*slot, c.null ? nullptr : &in), c.valid) << c.name;
    EXPECT_EQ(slot->stage3[4], Vector3f::zero) << c.name;
  }
}

// Each of the five stages is expected to hold the input minus its wrist, with the wrist itself at
// zero.
TEST(LoadHandPoints, LandmarksBecomeRelativeToTheWristInEveryStage) {
  auto slot = std::make_unique<HandSlot>(0);
  const HandPoints hand = MakeHand(HandShape::Open, false);
  ASSERT_TRUE(LoadHandPoints(*slot, &hand));
  for (const HandPoints* stage : {&slot->stage1, &slot->stage2, &slot->stage3, &slot->stage4, &slot->stage5}) {
    EXPECT_EQ((*stage)[0], Vector3f::zero);
    for (int j = 1; j < kHandJoints; ++j) EXPECT_EQ((*stage)[j], hand[j] - hand[0]);
  }
}

TEST(MeasureHand, LengthsPerBoneAndKnuckleSpacings) {
  HandPoints p{};
  // Bone j gets length 0.001 * j along +y from its parent. So the base knuckles 5, 9, 13 and 17
  // sit 0.005, 0.009, 0.013 and 0.017 from the wrist, 0.004 apart in turn.
  for (int j = 1; j < kHandJoints; ++j) {
    const int parent = (j % 4 == 1) ? 0 : j - 1;
    p[j] = p[parent] + Vector3f(0.0f, 0.001f * static_cast<float>(j), 0.0f);
  }
  p[9] = p[0] + Vector3f(0.0f, 0.009f, 0.0f);
  BoneLengths lengths;
  // lengths[0] starts at 5 so the test can show MeasureHand writes the wrist entry as zero rather
  // than leaving it.
  lengths[0] = 5.0f;
  KnuckleSpacings spacings;
  MeasureHand(p, lengths, spacings);
  EXPECT_EQ(lengths[0], 0.0f);
  for (int j = 1; j < kHandJoints; ++j) EXPECT_NEAR(lengths[j], 0.001f * static_cast<float>(j), 1e-7f) << j;
  EXPECT_NEAR(spacings[0], 0.004f, 1e-7f);  // |p5 - p9| = |0.005 - 0.009|
  EXPECT_NEAR(spacings[1], 0.004f, 1e-7f);
  EXPECT_NEAR(spacings[2], 0.004f, 1e-7f);
}

}  // namespace
