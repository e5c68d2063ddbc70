// The ring of frames, the reset and re-seeding, and the frame inputs.
#include <gtest/gtest.h>

#include "body_test_util.h"
#include "math_assertions.h"
#include "qxm/body/frame.h"

using namespace qxm::body;

namespace {

using body_test::CalibratedTracker;
using body_test::Feed;
using body_test::SameBytes;

// The ring has five slots. writeIndex counts up to 5 after the fifth frame instead of wrapping to
// 0, and the sixth frame still goes to slot 0 and stores 1.
TEST(FrameRing, SlotsAreWrittenInOrderAndTheIndexStaysUnreduced) {
  auto t = CalibratedTracker();
  struct Step {
    int slot;        // slot the frame lands in
    int writeIndex;  // stored after the call
  };
  const Step steps[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 1}, {1, 2}, {2, 3}};
  for (int n = 0; n < static_cast<int>(std::size(steps)); ++n) {
    Feed(*t, MotionFrame(n));
    EXPECT_EQ(t->writeIndex, steps[n].writeIndex) << "frame " << n;
    EXPECT_EQ(t->framesAdded, n + 1);
    EXPECT_EQ(&t->Latest(), &t->ring[steps[n].slot]) << "frame " << n;
    // sequence records how many frames came before this one, 0 for the first.
    EXPECT_EQ(t->ring[steps[n].slot].sequence, n);
  }
}

TEST(FrameRing, SlotsAreLinkedCircularly) {
  const auto t = std::make_unique<UhbTracker>();
  for (int i = 0; i < 5; ++i) {
    // Before any frame, each slot knows its index, links forward and back with wrap (slot 0's
    // previous is slot 4) and has sequence -1. The reference frame has no previous.
    EXPECT_EQ(t->ring[i].slot, i);
    EXPECT_EQ(t->ring[i].next, &t->ring[(i + 1) % 5]);
    EXPECT_EQ(t->ring[i].previous, &t->ring[(i + 4) % 5]);
    EXPECT_EQ(t->ring[i].sequence, -1);
  }
  EXPECT_EQ(t->reference.previous, nullptr);
}

TEST(FrameRing, ResetSendsTheNextFrameToSlotZeroAndSeedsTheOthersFromIt) {
  auto t = CalibratedTracker();
  for (int f = 0; f < 3; ++f) Feed(*t, MotionFrame(f));
  // After three frames, the reset sets both counters back to zero.
  ResetTracker(*t);
  EXPECT_EQ(t->writeIndex, 0);
  EXPECT_EQ(t->framesAdded, 0);

  const BodyFrameInput in = MotionFrame(50);
  Feed(*t, in);
  EXPECT_EQ(&t->Latest(), &t->ring[0]);
  EXPECT_EQ(t->ring[0].sequence, 0);
  // Slots 1 to 4 are seeded from the first frame after the reset. They get sequences 1 to 4, a
  // byte-identical stage 1 holding the input body, wrist-relative hand points, both hands valid
  // and the same local rotations as slot 1.
  for (int i = 1; i < 5; ++i) {
    const UhbFrame& f = t->ring[i];
    EXPECT_EQ(f.sequence, i);
    EXPECT_TRUE(SameBytes(f.stage1, t->ring[1].stage1)) << "slot " << i;
    EXPECT_VEC3_NEAR(f.stage1[2], in.body[2], 0.0f);
    EXPECT_VEC3_NEAR(f.HandA().stage1[9], in.handA[9] - in.handA[0], 0.0f);
    EXPECT_VEC3_NEAR(f.HandB().stage1[9], in.handB[9] - in.handB[0], 0.0f);
    EXPECT_TRUE(f.hands.firstValid && f.hands.secondValid);
    for (int j = 0; j < kBodyPoints; ++j) {
      EXPECT_EQ(f.skeleton[j].GetLocalRotation(), t->ring[1].skeleton[j].GetLocalRotation());
    }
  }
}

TEST(FrameInputs, NullRecordsReadAsZerosAndNoHand) {
  UhbFrame f;
  // With all three records null, the frame takes sequence 7 and arm flags 2 as given, zero body
  // and hand points, both hands invalid and every weight set to 1.
  FillFrameInputs(f, 7, nullptr, nullptr, nullptr, 2);
  EXPECT_EQ(f.sequence, 7);
  EXPECT_EQ(f.armFlags, 2);
  EXPECT_TRUE(SameBytes(f.stage4, BodyPoints{}));
  EXPECT_FALSE(f.hands.firstValid);
  EXPECT_FALSE(f.hands.secondValid);
  EXPECT_TRUE(SameBytes(f.HandA().stage5, HandPoints{}));
  for (float w : f.weights) EXPECT_EQ(w, 1.0f);
}

TEST(FrameInputs, PointTwelveIsTheHipMidpointInEveryStage) {
  BodyPoints body = StandardBody();
  // The kRoot point passed in lies far from the hips, so copying it through would fail the checks
  // below.
  body[kRoot] = Vector3f(5.0f, -7.0f, 9.0f);
  UhbFrame f;
  FillFrameInputs(f, 0, &body, nullptr, nullptr, 0);
  const Vector3f mid = (body[10] + body[11]) * 0.5f;
  // Every body stage and standardInput get the midpoint of points 10 and 11 in place of the
  // caller's value. The root joint's world position gets the same midpoint.
  for (const BodyPoints* s : {&f.stage1, &f.stage2, &f.stage3, &f.stage4, &f.standardInput}) {
    EXPECT_VEC3_NEAR(mid, (*s)[kRoot], 0.0f);
  }
  EXPECT_VEC3_NEAR(mid, f.skeleton[kRoot].GetPosition(), 0.0f);
}

TEST(FrameInputs, TheCallersPointTwelveNeverMatters) {
  auto a = CalibratedTracker();
  auto b = CalibratedTracker();
  for (int f = 0; f < 12; ++f) {
    BodyFrameInput in = MotionFrame(f);
    const body_test::FrameOutputs expected = Feed(*a, in);
    // Tracker b sees a different kRoot point on each frame, yet it must give the same outputs as
    // tracker a.
    in.body[kRoot] = Vector3f(static_cast<float>(f), 100.0f, -3.0f);
    EXPECT_TRUE(body_test::SameOutputs(expected, Feed(*b, in))) << "frame " << f;
  }
}

TEST(FrameInputs, HandsHangFromTheElbowsOfTheirSide) {
  const UhbFrame f;
  // In a frame as constructed, each of hand A's three chains hangs from joint 1, and each of hand
  // B's from joint 4.
  for (const Transform* chain : {f.HandA().chainA, f.HandA().chainB, f.HandA().outputChain}) {
    EXPECT_EQ(chain[0].GetParent(), &f.skeleton[1]);
  }
  for (const Transform* chain : {f.HandB().chainA, f.HandB().chainB, f.HandB().outputChain}) {
    EXPECT_EQ(chain[0].GetParent(), &f.skeleton[4]);
  }
  for (int i = 0; i < kBodyPoints; ++i) {
    const Transform* parent = f.skeleton[i].GetParent();
    EXPECT_EQ(parent, kBodyParentTable[i] < 0 ? nullptr : &f.skeleton[kBodyParentTable[i]]) << "joint " << i;
  }
}

}  // namespace
