// Properties of AddFrameRaw over the generated recording in raw form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "body_test_util.h"
#include "math_assertions.h"
#include "qxm/hands/limits.h"

using namespace qxm::hands;
using namespace qxm::body;

namespace {

using body_test::CalibratedTracker;
using body_test::FeedRaw;
using body_test::FrameOutputs;
using body_test::kRawFov;
using body_test::SameBytes;
using body_test::SameOutputs;

constexpr int kFrames = 240;

RawFrameInput Frame(int f, float jitter = 0.004f) { return RawMotionFrame(f, kRawFov, {Vector3f::zero, jitter}); }

// Confidences a detector reports now and then: lost wrists and elbows, a
// doubtful chest and hips, values a little outside 0..1.
void VaryConfidences(int f, LandmarkWeights& w) {
  static constexpr float kLevels[] = {1.0f, 0.95f, 0.7f, 0.5f, 0.0f, 1.2f, -0.1f};
  for (int i = 0; i < kRawBodyPoints; ++i) w.w[i] = kLevels[(f / 7 + 3 * i) % 7];
}

TEST(RawMotion, OutputsAreFiniteWithUnitRotationsWhateverTheConfidencesAndHands) {
  auto t = CalibratedTracker();
  for (int f = 0; f < kFrames; ++f) {
    RawFrameInput in = Frame(f);
    VaryConfidences(f, in.weights);
    const bool dropA = (f / 13) % 3 == 1;
    const bool dropB = (f / 17) % 3 == 2;
    if (f == 120) ResetTracker(*t);
    FrameOutputs o;
    AddRawFrame(*t, &in.body, dropA ? nullptr : &in.handA, dropB ? nullptr : &in.handB, &in.weights, &o.body,
                &o.handA, &o.handB);
    ASSERT_TRUE(body_test::FiniteUnit(o)) << "frame " << f;
  }
}

TEST(RawMotion, EveryJointOffsetButChestAndRootIsTheStandardSkeletons) {
  auto t = CalibratedTracker();
  BodyPose standard;
  WriteFrameOutputs(&t->reference, &standard, nullptr, nullptr);
  for (int f = 0; f < kFrames; ++f) {
    RawFrameInput in = Frame(f);
    VaryConfidences(f, in.weights);
    const FrameOutputs o = FeedRaw(*t, in);
    for (int i = 0; i < kBodyPoints; ++i) {
      if (i == 8 || i == kRoot) continue;
      ASSERT_EQ(standard[i].position, o.body[i].position) << "frame " << f << " joint " << i;
    }
    ASSERT_NEAR(Magnitude(standard[8].position), Magnitude(o.body[8].position), 1e-6f) << "frame " << f;
  }
}

// With every point trusted the raw path follows the person as AddFrame does
// from the same points; the two filter differently, so only roughly (the
// root, chest, neck, shoulders and elbows after the first second).
TEST(RawMotion, TrustedPointsGiveAboutTheCameraSpacePathsPose) {
  auto raw = CalibratedTracker();
  auto plain = CalibratedTracker();
  float worst = 0.0f;
  for (int f = 0; f < kFrames; ++f) {
    const FrameOutputs a = FeedRaw(*raw, Frame(f, 0.0f));
    const FrameOutputs b = body_test::Feed(*plain, MotionFrame(f));
    if (f < 30) continue;
    for (int i : {kRoot, 8, 7, 0, 1, 3, 4}) {
      worst = std::max(worst, AngleBetweenRotations(a.body[i].rotation, b.body[i].rotation));
    }
  }
  EXPECT_LT(worst, 15.0f);  // 9.7 degrees at most here
}

// A person who stands still is where the detector sees them from the first
// frame after a reset on, through AddFrameRaw as through AddFrame: after load
// and after a reset that followed other motion, in several poses. (The first
// frame once solved against history whose joints were placed but never
// turned, and its jitter statistics started with a jump from the origin: the
// arms were off by up to a quarter of a metre for about ten frames.)
TEST(RawMotion, AStillPersonsArmsFollowTheInputFromTheFirstFrameAfterAReset) {
  struct Case {
    int heldFrame;  // the recording's frame the person holds
    int before;     // frames of motion before the reset
  };
  for (const Case c : {Case{0, 0}, Case{40, 0}, Case{100, 0}, Case{0, 45}, Case{100, 45}}) {
    auto raw = CalibratedTracker();
    auto plain = CalibratedTracker();
    for (int f = 0; f < c.before; ++f) {
      FeedRaw(*raw, Frame(f));
      body_test::Feed(*plain, MotionFrame(f));
    }
    ResetTracker(*raw);
    ResetTracker(*plain);
    const BodyFrameInput held = MotionFrame(c.heldFrame);
    float worstPosition = 0.0f, worstTurn = 0.0f;
    for (int f = 0; f < 30; ++f) {
      FeedRaw(*raw, RawMotionFrame(c.heldFrame, kRawFov));
      body_test::Feed(*plain, held);
      const Transform* a = raw->Latest().skeleton;
      const Transform* b = plain->Latest().skeleton;
      for (int j : {1, 2, 4, 5}) worstPosition = std::max(worstPosition, Magnitude(a[j].GetPosition() - held.body[j]));
      for (int j : {0, 1, 3, 4, 13, 14}) {
        worstTurn = std::max(worstTurn, AngleBetweenRotations(a[j].GetRotation(), b[j].GetRotation()));
      }
    }
    SCOPED_TRACE(testing::Message() << "held frame " << c.heldFrame << ", " << c.before << " frames before");
    // The first frame's torso is blended with the standard one the history
    // holds: its collars and shoulders differ from AddFrame's by up to 6.5
    // degrees, then by less than 5.
    EXPECT_LT(worstPosition, 0.02f);  // metres
    EXPECT_LT(worstTurn, 8.0f);       // degrees from AddFrame's
  }
}

// The Kalman filters' noise levels carry over a reset by design; all else a
// reset tracker carries from earlier frames must be forgotten.
TEST(RawMotion, AResetTrackerRepeatsAFreshOneWithTheSameFilterNoise) {
  auto used = CalibratedTracker();
  for (int f = 500; f < 537; ++f) FeedRaw(*used, RawMotionFrame(f, kRawFov, {Vector3f(0.2f, 0.0f, 0.3f), 0.01f}));
  ResetTracker(*used);
  auto fresh = CalibratedTracker();
  std::memcpy(fresh->pointParameters, used->pointParameters, sizeof fresh->pointParameters);
  for (int f = 0; f < 120; ++f) {
    RawFrameInput in = Frame(f);
    VaryConfidences(f, in.weights);
    ASSERT_TRUE(SameOutputs(FeedRaw(*fresh, in), FeedRaw(*used, in))) << "frame " << f;
  }
}

// A detector now and then emits NaN or infinite values, or confidences
// outside 0..1.
TEST(RawMotion, UnusableRecordsCountAsMissingAndConfidencesAreClamped) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  auto clean = CalibratedTracker();
  auto noisy = CalibratedTracker();
  RawBodyPoints lastUsable = Frame(0).body;
  for (int f = 0; f < 60; ++f) {
    RawFrameInput in = Frame(f);
    VaryConfidences(f, in.weights);
    RawFrameInput expected = in;
    bool noHandA = false;
    bool noHandB = false;
    bool noWeights = false;
    if (f % 7 == 3) {
      in.body[f % kRawBodyPoints].y = f % 2 ? nan : -inf;
    }
    if (f % 9 == 5) {
      in.body[(f + 1) % kRawBodyPoints].z = 1e30f;  // beyond any camera once unprojected
    }
    // An unusable body is the previous frame's input.
    if (f % 7 == 3 || f % 9 == 5) expected.body = lastUsable;
    lastUsable = expected.body;
    if (f % 5 == 2) {
      in.handA[f % kHandJoints].x = f % 2 ? inf : nan;
      noHandA = true;
    }
    if (f % 11 == 4) {
      in.handB[3].z = 1e30f;
      noHandB = true;
    }
    if (f % 6 == 1) {
      in.weights.w[f % kRawBodyPoints] = nan;
      noWeights = true;
    }
    for (int i = 0; i < kRawBodyPoints; ++i) {
      in.weights.w[i] = in.weights.w[i] * 3.0f - 1.0f;  // beyond 0..1 both ways
      expected.weights.w[i] = std::clamp(in.weights.w[i], 0.0f, 1.0f);
    }
    FrameOutputs want;
    AddRawFrame(*clean, &expected.body, noHandA ? nullptr : &expected.handA, noHandB ? nullptr : &expected.handB,
                noWeights ? nullptr : &expected.weights, &want.body, &want.handA, &want.handB);
    ASSERT_TRUE(SameOutputs(want, FeedRaw(*noisy, in))) << "frame " << f;
  }
}

TEST(RawMotion, BeforeAnyStandardPoseOutputsStayFinite) {
  auto t = std::make_unique<UhbTracker>();
  for (int f = 0; f < 30; ++f) ASSERT_TRUE(body_test::FiniteUnit(FeedRaw(*t, Frame(f)))) << "frame " << f;
}

}  // namespace
