// Properties of AddFrame over generated recordings.
#include <gtest/gtest.h>

#include <cmath>

#include "body_test_util.h"
#include "math_assertions.h"
#include "qxm/hands/limits.h"

using namespace qxm::hands;
using namespace qxm::body;

namespace {

using body_test::CalibratedTracker;
using body_test::Feed;
using body_test::FrameOutputs;
using body_test::Record;
using body_test::SameBytes;
using body_test::SameOutputs;

constexpr int kFrames = 240;

// The standard local positions come from writing the reference frame's outputs. Over 240 noisy
// frames every other joint must match them exactly, while joint 8 keeps only its length.
TEST(Motion, EveryJointOffsetButChestAndRootIsTheStandardSkeletons) {
  auto t = CalibratedTracker();
  BodyPose standard;
  WriteFrameOutputs(&t->reference, &standard, nullptr, nullptr);
  for (const FrameOutputs& o : Record(*t, 0, kFrames, {Vector3f::zero, 0.004f})) {
    for (int i = 0; i < kBodyPoints; ++i) {
      if (i == 8 || i == kRoot) continue;
      ASSERT_EQ(standard[i].position, o.body[i].position) << "joint " << i;
    }
    ASSERT_NEAR(Magnitude(standard[8].position), Magnitude(o.body[8].position), 1e-6f);
  }
}

TEST(Motion, OutputsAreFiniteWithUnitRotationsWhateverTheFlagsAndHands) {
  auto t = CalibratedTracker();
  for (int f = 0; f < kFrames; ++f) {
    BodyFrameInput in = MotionFrame(f, {Vector3f::zero, 0.004f});
    // Arm flags cycle through 0, 1, 2 and 3, changing every 20 frames.
    in.armFlags = (f / 20) % 4;
    // Hand A is missing for frames 13–25, 52–64 and 91–103, and so on; hand B is missing for
    // frames 34–50 and 85–101, and so on.
    const bool dropA = (f / 13) % 3 == 1;
    const bool dropB = (f / 17) % 3 == 2;
    FrameOutputs o;
    AddBodyFrame(*t, &in.body, dropA ? nullptr : &in.handA, dropB ? nullptr : &in.handB, in.armFlags, &o.body,
                 &o.handA, &o.handB);
    ASSERT_TRUE(body_test::FiniteUnit(o)) << "frame " << f;
  }
}

TEST(Motion, TwoRunsOfARecordingGiveIdenticalBytes) {
  auto fresh = CalibratedTracker();
  const std::vector<FrameOutputs> first = Record(*fresh, 0, 120, {Vector3f::zero, 0.004f});
  // A tracker that saw something else before its reset gives the same.
  auto used = CalibratedTracker();
  // The used tracker first sees 37 frames from elsewhere in the recording, with an offset and more
  // noise, so any state the reset fails to clear would change the second run.
  Record(*used, 500, 37, {Vector3f(0.2f, 0.0f, 0.3f), 0.01f});
  ResetTracker(*used);
  const std::vector<FrameOutputs> second = Record(*used, 0, 120, {Vector3f::zero, 0.004f});
  for (size_t i = 0; i < first.size(); ++i) ASSERT_TRUE(SameOutputs(first[i], second[i])) << "frame " << i;
}

struct PlaceCase {
  const char* name;
  Vector3f offset;
};

class WhereTheBodyStands : public ::testing::TestWithParam<PlaceCase> {};

// The camera sees a person who stands elsewhere from another angle, so the
// ray-based corrections differ a little; the pose must not. A digit joint's
// blend toward last frame's output steps from holding (at a 45 degree
// change of pattern) to following the new solve (just above), so a few hand
// joints may take the other side of that step.
TEST_P(WhereTheBodyStands, DoesNotChangeThePose) {
  const Vector3f offset = GetParam().offset;
  auto here = CalibratedTracker();
  auto there = CalibratedTracker();
  const std::vector<FrameOutputs> a = Record(*here, 0, kFrames);
  // This run has the same motion and no noise, but is offset in camera space. Body rotations may
  // differ by less than 3 degrees, the root moves by the offset within 5 mm, and hand positions
  // stay within 0.1 mm.
  const std::vector<FrameOutputs> b = Record(*there, 0, kFrames, {offset, 0.0f});
  int handJoints = 0;
  int handJointsApart = 0;
  for (size_t f = 0; f < a.size(); ++f) {
    for (int i = 0; i < kBodyPoints; ++i) {
      ASSERT_LT(AngleBetweenRotations(a[f].body[i].rotation, b[f].body[i].rotation), 3.0f) << "frame " << f;
    }
    EXPECT_VEC3_NEAR(a[f].body[kRoot].position + offset, b[f].body[kRoot].position, 5e-3f) << "frame " << f;
    for (int j = 1; j < kHandJoints; ++j) {
      for (auto [x, y] : {std::pair{&a[f].handA[j], &b[f].handA[j]}, std::pair{&a[f].handB[j], &b[f].handB[j]}}) {
        ASSERT_LT(Distance(x->position, y->position), 1e-4f) << "frame " << f << " joint " << j;
        ++handJoints;
        if (AngleBetweenRotations(x->rotation, y->rotation) > 3.0f) ++handJointsApart;
      }
    }
  }
  // At most one hand joint rotation in a thousand may differ by more than 3 degrees; the division
  // is integer division, so the bound rounds down.
  EXPECT_LE(handJointsApart, handJoints / 1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, WhereTheBodyStands,
                         ::testing::Values(PlaceCase{"to_the_side", {0.4f, 0.0f, 0.0f}},
                                           PlaceCase{"further_away", {0.0f, 0.0f, 1.2f}},
                                           PlaceCase{"closer_and_higher", {-0.2f, 0.3f, -0.6f}}),
                         qxm_test::CaseName<PlaceCase>);

TEST(Motion, UntrackedArmsKeepTheirElbows) {
  auto t = CalibratedTracker();
  FrameOutputs last = Feed(*t, MotionFrame(0));
  for (int f = 1; f < 60; ++f) {
    BodyFrameInput in = MotionFrame(f);
    // With arm flags 3 on every frame, elbows 1 and 4 must keep last frame's rotation, and
    // shoulders 0 and 3 may move by less than 3 degrees per frame.
    in.armFlags = 3;
    const FrameOutputs o = Feed(*t, in);
    for (int elbow : {1, 4}) EXPECT_QUAT_NEAR(last.body[elbow].rotation, o.body[elbow].rotation, 1e-6f);
    // The detected arms moved; the avatar's stay close to where they were.
    for (int shoulder : {0, 3}) {
      EXPECT_LT(AngleBetweenRotations(last.body[shoulder].rotation, o.body[shoulder].rotation), 3.0f) << f;
    }
    last = o;
  }
}

TEST(Motion, ALostHandIsHeld) {
  auto t = CalibratedTracker();
  Record(*t, 0, 10);
  // before refers to a ring slot rather than a copy. The next frame writes the following slot, so
  // this slot still holds the last tracked frame's stages after the call.
  const UhbFrame& before = t->Latest();
  const HandSlot& heldFrom = before.HandA();
  BodyFrameInput in = MotionFrame(10);
  FrameOutputs o;
  HandPose previous;
  // The previous output is read before the call, while it still belongs to the latest frame.
  ReadHandPose(heldFrom.outputChain, previous);
  // Passing null for hand A is how a lost hand is given; hand B is still tracked.
  AddBodyFrame(*t, &in.body, nullptr, &in.handB, 0, &o.body, &o.handA, &o.handB);
  // Rotations are copied normalised, which may move their last bit.
  EXPECT_POSES_NEAR(previous, o.handA, kHandJoints, 0.0f, 1e-7f);
  const HandSlot& held = t->Latest().HandA();
  EXPECT_TRUE(SameBytes(heldFrom.stage3, held.stage3));
  EXPECT_TRUE(SameBytes(heldFrom.stage5, held.stage5));
}

// A detector now and then emits NaN or infinite coordinates.
TEST(Motion, NonFiniteRecordsCountAsMissing) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  auto clean = CalibratedTracker();
  auto noisy = CalibratedTracker();
  for (int f = 0; f < 60; ++f) {
    BodyFrameInput in = MotionFrame(f);
    BodyFrameInput expected = in;
    // Frames 3, 10, 17 and so on get one non-finite body coordinate. For those frames the clean
    // tracker is fed the previous frame's body instead.
    if (f % 7 == 3) {
      in.body[f % kBodyPoints].y = f % 2 ? nan : -inf;
      expected.body = MotionFrame(f - 1).body;  // the previous frame's input
    }
    // Hand A is broken on frames 2, 7, 12 and so on, and hand B on frames 4, 15, 26 and so on. The
    // value 1e30 is finite but must still count as missing, since the clean tracker gets null on
    // those frames.
    if (f % 5 == 2) in.handA[f % kHandJoints].x = f % 2 ? inf : nan;
    if (f % 11 == 4) in.handB[3].z = 1e30f;
    FrameOutputs want;
    AddBodyFrame(*clean, &expected.body, f % 5 == 2 ? nullptr : &expected.handA,
                 f % 11 == 4 ? nullptr : &expected.handB, 0, &want.body, &want.handA, &want.handB);
    const FrameOutputs got = Feed(*noisy, in);
    ASSERT_TRUE(SameOutputs(want, got)) << "frame " << f;
  }
}

TEST(Motion, ANonFiniteFirstBodyReadsAsZeros) {
  auto a = CalibratedTracker();
  auto b = CalibratedTracker();
  BodyFrameInput in = MotionFrame(0);
  in.body[6].x = std::nanf("");
  const FrameOutputs got = Feed(*a, in);
  FrameOutputs want;
  // A non-finite body on the very first frame must give the same outputs as passing no body at
  // all, which FillFrameInputs reads as zeros.
  AddBodyFrame(*b, nullptr, &in.handA, &in.handB, 0, &want.body, &want.handA, &want.handB);
  EXPECT_TRUE(SameOutputs(want, got));
  EXPECT_TRUE(body_test::FiniteUnit(got));
}

TEST(Motion, BeforeAnyStandardPoseOutputsStayFinite) {
  // A tracker made directly, not through CalibratedTracker, must still give finite outputs with
  // unit rotations for 30 frames.
  auto t = std::make_unique<UhbTracker>();
  for (int f = 0; f < 30; ++f) ASSERT_TRUE(body_test::FiniteUnit(Feed(*t, MotionFrame(f)))) << "frame " << f;
}

}  // namespace
