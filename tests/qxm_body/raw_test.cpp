// The raw path's steps: hand conversion and plausibility, the history of the
// first frame, the confidence-driven repairs, the jitter hold, the Kalman
// filters and the root's stabilisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "body_test_util.h"
#include "hand_fixtures.h"
#include "math_assertions.h"
#include "qxm/hands/limits.h"
#include "test_rotations.h"

using namespace qxm::hands;
using namespace qxm::body;

namespace {

using body_test::CalibratedTracker;
using body_test::FeedRaw;
using body_test::kRawFov;
using body_test::SameBytes;
using qxm_test::AxisDegrees;

// The generated person standing still in the standard pose, all
// confidences 1.
RawFrameInput Still() {
  // Frame 0 supplies the hands and every other field; only the body is replaced by the standard
  // pose, and then the frame is projected into raw form with the shared field of view.
  BodyFrameInput in = MotionFrame(0);
  in.body = StandardBody();
  return ToRawFrame(in, kRawFov);
}

// A calibrated tracker that has seen the person stand still for a while.
std::unique_ptr<UhbTracker> StillTracker() {
  auto t = CalibratedTracker();
  // Eight identical frames leave the history, the previous skeleton and the jitter statistics
  // matching the still pose. A test that then changes one input sees only the effect of that
  // change.
  for (int f = 0; f < 8; ++f) FeedRaw(*t, Still());
  return t;
}

// The slot the next frame goes to, holding the latest frame's points and
// confidences 1, as if the same detection came again.
UhbFrame& NextLikeLatest(UhbTracker& t) {
  const UhbFrame& latest = t.Latest();
  // This is the ring slot after the latest one, edited in place. The tests below run single steps
  // on it directly instead of feeding a whole frame.
  UhbFrame& f = *latest.next;
  f.stage1 = latest.stage1;
  f.stage2 = latest.stage2;
  // Both confidence arrays are set to 1, so each test lowers only the points it studies. The other
  // points stay fully trusted and are left alone by the repair steps.
  for (int i = 0; i < kBodyPoints; ++i) f.weights[i] = f.weights2[i] = 1.0f;
  f.axes[kTorsoForward] = latest.axes[kTorsoForward];
  return f;
}

// ---- hands ----

// The standard hand with its whole shape scaled about the wrist by `scale`
// and its knuckles moved apart along the knuckle line by `spread`.
HandPoints ScaledHand(float scale, float spread) {
  HandPoints h = StandardHand();
  const Vector3f wrist = h[0];
  // Every point is pulled toward or pushed from the wrist. A scale of 0 collapses the whole hand
  // onto the wrist, which is the "collapsed" case.
  for (Vector3f& p : h.p) p = wrist + (p - wrist) * scale;
  // The centre is the mean of the four knuckles 5, 9, 13 and 17.
  const Vector3f centre = (h[5] + h[9] + h[13] + h[17]) * 0.25f;
  for (int k : {5, 9, 13, 17}) {
    // Each knuckle moves by (spread − 1) times its offset from that centre. A spread of 2 doubles
    // its distance from the centre, 0.5 halves it, and 1 leaves it in place.
    const Vector3f move = (h[k] - centre) * (spread - 1.0f);
    for (int j = k; j < k + 4; ++j) h[j] += move;  // the finger goes with its knuckle
  }
  return h;
}

struct HandScaleCase {
  const char* name;
  float scale;
  float spread;
  // Whether CheckHandScale is expected to accept the hand.
  bool accepted;
};

class HandScale : public ::testing::TestWithParam<HandScaleCase> {};

TEST_P(HandScale, OnlyHandsOfAboutTheStandardSizeAreAccepted) {
  const HandScaleCase& c = GetParam();
  auto t = CalibratedTracker();
  const HandPair& ref = t->reference.hands;
  const HandPoints hand = ScaledHand(c.scale, c.spread);
  // CheckHandScale compares the hand with the calibrated reference's lengths and spacings. The
  // cases bracket its tolerance: whole-hand scales of 0.65 and 1.5 pass while 0.55 and 1.7 fail,
  // and a knuckle spread of 1.4 passes while 0.5 and 2 fail.
  EXPECT_EQ(CheckHandScale(&hand, &ref.lengths, &ref.spacings), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandScale,
                         ::testing::Values(HandScaleCase{"standard", 1.0f, 1.0f, true},
                                           HandScaleCase{"larger_1_5", 1.5f, 1.0f, true},
                                           HandScaleCase{"larger_1_7", 1.7f, 1.0f, false},
                                           HandScaleCase{"smaller_0_65", 0.65f, 1.0f, true},
                                           HandScaleCase{"smaller_0_55", 0.55f, 1.0f, false},
                                           HandScaleCase{"spread_1_4", 1.0f, 1.4f, true},
                                           HandScaleCase{"spread_twice", 1.0f, 2.0f, false},
                                           HandScaleCase{"spread_half", 1.0f, 0.5f, false},
                                           HandScaleCase{"collapsed", 0.0f, 1.0f, false}),
                         qxm_test::CaseName<HandScaleCase>);

TEST(HandScale, MissingRecordsAndAnUncalibratedStandardAreRefused) {
  auto t = CalibratedTracker();
  const HandPair& ref = t->reference.hands;
  const HandPoints hand = StandardHand();
  // Any one of the three records being null is enough to refuse.
  EXPECT_FALSE(CheckHandScale(nullptr, &ref.lengths, &ref.spacings));
  EXPECT_FALSE(CheckHandScale(&hand, nullptr, &ref.spacings));
  EXPECT_FALSE(CheckHandScale(&hand, &ref.lengths, nullptr));
  const HandPair none;  // zero lengths: every ratio is infinite or NaN
  EXPECT_FALSE(CheckHandScale(&hand, &none.lengths, &none.spacings));
}

TEST(HandCrop, ConvertsCropCoordinatesWithTheTenDegreeCamera) {
  HandPoints crop{};
  crop[0] = Vector3f(0.5f, 0.5f, 0.0f);
  crop[1] = Vector3f(1.0f, 0.0f, 1.0f);
  crop[2] = Vector3f(0.0f, 1.0f, -0.5f);
  HandPoints camera;
  HandCropToCamera(crop, camera);
  // 0.174533 radians is ten degrees, matching the test's name.
  const float t = std::tan(0.174533f);
  // The three expectations imply that depth is 0.265 + 0.465·z, so z = 0 gives 0.265, z = 1 gives
  // 0.73 and z = −0.5 gives 0.0325. They also imply x = (x − 0.5)·2·t·depth and y = (0.5 −
  // y)·2·t·depth, so crop y grows downward while camera y grows upward.
  EXPECT_VEC3_NEAR(Vector3f(0.0f, 0.0f, 0.265f), camera[0], 1e-7f);
  EXPECT_VEC3_NEAR(Vector3f(t * 0.73f, t * 0.73f, 0.73f), camera[1], 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(-t * 0.0325f, -t * 0.0325f, 0.0325f), camera[2], 1e-6f);

  // The fixtures' crops turn back into the hand's shape.
  const HandPoints hand = MakeHand(HandShape::Pinch, true);
  HandCropToCamera(ToHandCrop(hand), camera);
  // Only offsets from the wrist are compared, so the round trip is checked for shape, not absolute
  // placement.
  for (int j = 1; j < kHandJoints; ++j) EXPECT_VEC3_NEAR(hand[j] - hand[0], camera[j] - camera[0], 2e-6f) << j;
}

struct HandSwapCase {
  const char* name;
  // No frame is fed before the implausible hand, so nothing earlier exists to fall back on.
  bool firstFrame;
  // Hand A's record is null instead of being a refused hand.
  bool nullHand;
};

class ImplausibleHand : public ::testing::TestWithParam<HandSwapCase> {};

TEST_P(ImplausibleHand, IsReplacedByTheLastOne) {
  const HandSwapCase& c = GetParam();
  auto t = CalibratedTracker();
  if (!c.firstFrame) {
    // Three frames of motion give the tracker a latest hand A to fall back on.
    for (int f = 0; f < 3; ++f) FeedRaw(*t, RawMotionFrame(f, kRawFov));
  }
  // What replaces it: the last frame's hand input, or the standard hand.
  HandSlot standard(0);
  LoadHandPoints(standard, &t->reference.HandA().stage1);
  // On the first frame the expected replacement is the standard hand loaded from the reference.
  // Otherwise it is the latest frame's hand A.
  const HandPoints expected = c.firstFrame ? standard.stage1 : t->Latest().HandA().stage1;

  RawFrameInput in = RawMotionFrame(3, kRawFov);
  // Spread 2 is one of the shapes the HandScale cases refuse. It is turned back into crop form so
  // it goes through the same conversion as detector input.
  const HandPoints wide = ToHandCrop(ScaledHand(1.0f, 2.0f));
  // PrepareRawFrame runs only the preparation step and returns the frame slot it filled.
  const UhbFrame& frame = PrepareRawFrame(*t, &in.body, c.nullHand ? nullptr : &wide, &in.handB, &in.weights);
  EXPECT_TRUE(SameBytes(expected, frame.HandA().stage1));
  // The flag is expected set in all four cases, whether hand A was refused or absent.
  EXPECT_TRUE(frame.hands.secondValid);
  // The other hand is this frame's.
  HandSlot fresh(1);
  HandPoints converted;
  HandCropToCamera(in.handB, converted);
  // The expected hand B goes through the same conversion and load as the tracker's, in slot 1.
  LoadHandPoints(fresh, &converted);
  EXPECT_TRUE(SameBytes(fresh.stage1, frame.HandB().stage1));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImplausibleHand,
                         ::testing::Values(HandSwapCase{"spread_twice", false, false},
                                           HandSwapCase{"missing", false, true},
                                           HandSwapCase{"spread_twice_first_frame", true, false},
                                           HandSwapCase{"missing_first_frame", true, true}),
                         qxm_test::CaseName<HandSwapCase>);

// ---- the first frame's history ----

TEST(RawHistory, IsTheStandardPoseUnderTheFirstChestOrTheFirstFrame) {
  for (bool standard : {true, false}) {
    auto t = CalibratedTracker();
    // With the flag set, the history is the standard pose moved under the first chest. Without it,
    // the history is copies of the first frame.
    t->standardSizeSet = standard;
    // Frame 7, shifted by (0.3, −0.1, 0.5) with no jitter, puts the first body well away from the
    // reference.
    BodyPoints first = MotionFrame(7, {Vector3f(0.3f, -0.1f, 0.5f), 0.0f}).body;
    // Only slot 0 receives input; FillRawHistory must fill slots 1 through capacity − 1 from it.
    FillFrameInputs(t->ring[0], 0, &first, nullptr, nullptr, 0);
    FillRawHistory(*t);
    const UhbFrame& ref = t->reference;
    // d is how far the first frame's chest (point 8) sits from the reference chest. Each history
    // point is then the reference point plus d.
    const Vector3f d = t->ring[0].stage1[8] - ref.stage1[8];
    for (int i = 1; i < t->capacity; ++i) {
      const UhbFrame& f = t->ring[i];
      EXPECT_EQ(f.sequence, i);
      EXPECT_EQ(f.armFlags, 0);
      for (int p = 0; p < kBodyPoints; ++p) {
        const Vector3f want = standard ? ref.stage1[p] + d : t->ring[0].stage1[p];
        for (const BodyPoints* stage : {&f.stage1, &f.stage2, &f.stage3, &f.stage4}) {
          // Every one of the four stages holds the same history points.
          EXPECT_VEC3_NEAR(want, (*stage)[p], 2e-6f) << "standard " << standard << " slot " << i << " point " << p;
        }
      }
      // The root transform sits on the first stage's root point.
      EXPECT_VEC3_NEAR(f.stage1[kRoot], f.skeleton[kRoot].GetPosition(), 2e-6f);
      EXPECT_EQ(f.hands.secondValid, standard);  // the standard hand, or none
      // Checking the sum is enough here: with confidences at most 1, a sum of 2 means both arrays
      // hold full confidence.
      for (int w = 0; w < kBodyPoints; ++w) EXPECT_EQ(f.weights[w] + f.weights2[w], 2.0f);
    }
  }
}

// ---- confidences ----

TEST(Confidences, AreTheInputClampedWithTheDerivedThree) {
  auto t = CalibratedTracker();
  RawFrameInput in = Still();
  const float given[kRawBodyPoints] = {0.9f, 0.1f, 1.5f, 0.7f, -2.0f, 0.3f, 1.0f, 0.5f, 0.8f, 0.0f, 0.4f, 0.6f};
  std::memcpy(in.weights.w, given, sizeof given);
  const UhbFrame& f = PrepareRawFrame(*t, &in.body, &in.handA, &in.handB, &in.weights);
  // The first twelve are the given values clamped into 0..1, so 1.5 becomes 1 and −2 becomes 0.
  // The last three are derived by the tracker and come to 0.5, 0.7 and 0.6 for these inputs.
  const float expected[kBodyPoints] = {0.9f, 0.1f, 1.0f, 0.7f, 0.0f, 0.3f, 1.0f, 0.5f,
                                       0.8f, 0.0f, 0.4f, 0.6f, 0.5f, 0.7f, 0.6f};
  for (int i = 0; i < kBodyPoints; ++i) EXPECT_FLOAT_EQ(expected[i], f.weights[i]) << i;
  // No weights record: every point unreliable.
  const UhbFrame& g = PrepareRawFrame(*t, &in.body, &in.handA, &in.handB, nullptr);
  for (int i = 0; i < kBodyPoints; ++i) EXPECT_EQ(g.weights[i], 0.0f) << i;
}

struct RiseCase {
  const char* name;
  float from;
  float to;
  float second;  // weights 2 one frame after the change
  // Weights 2 two frames after the change.
  float third;
};

class ArmConfidence : public ::testing::TestWithParam<RiseCase> {};

TEST_P(ArmConfidence, RisesAtMost007PerFrameAndFallsAtOnce) {
  const RiseCase& c = GetParam();
  auto t = CalibratedTracker();
  RawFrameInput in = Still();
  // These are the four points whose smoothed confidence this test follows.
  for (int arm : {1, 2, 4, 5}) in.weights.w[arm] = c.from;
  // A fall is followed at once, so the history's full confidence drops to `from` on the first of
  // these frames. The remaining two frames confirm it holds there.
  for (int f = 0; f < 3; ++f) FeedRaw(*t, in);
  for (int arm : {1, 2, 4, 5}) in.weights.w[arm] = c.to;
  // Rising from 0 to 1 gives 0.07, 0.14 and 0.21. From 0.5 to 0.55 the rise of 0.05 is under the
  // cap, so 0.55 is reached at once. A fall from 1 to 0.3 is taken in full on the first frame.
  const float expected[3] = {std::min(c.to, c.from + 0.07f), c.second, c.third};
  for (float want : expected) {
    FeedRaw(*t, in);
    for (int arm : {1, 2, 4, 5}) EXPECT_NEAR(want, t->Latest().weights2[arm], 1e-6f) << arm;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArmConfidence,
                         ::testing::Values(RiseCase{"rising_0_to_1", 0.0f, 1.0f, 0.14f, 0.21f},
                                           RiseCase{"rising_0_5_to_0_55", 0.5f, 0.55f, 0.55f, 0.55f},
                                           RiseCase{"rising_0_95_to_1", 0.95f, 1.0f, 1.0f, 1.0f},
                                           RiseCase{"falling_1_to_0_3", 1.0f, 0.3f, 0.3f, 0.3f}),
                         qxm_test::CaseName<RiseCase>);

// ---- RepairArm and RepairTorso ----

struct ArmCase {
  const char* name;
  float elbow;
  float wrist;
};

class RepairArmCases : public ::testing::TestWithParam<ArmCase> {};

TEST_P(RepairArmCases, RebuildsWhatIsNotTrusted) {
  const ArmCase& c = GetParam();
  for (const ArmJoints& arm : {kArmA, kArmB}) {
    // A fresh tracker for each arm keeps one arm's repair from affecting the other's.
    auto t = StillTracker();
    UhbFrame& f = NextLikeLatest(*t);
    f.weights[arm.elbow] = c.elbow;
    f.weights[arm.wrist] = c.wrist;
    const BodyPoints before = f.stage2;
    const Quaternionf chest = f.skeleton[8].GetRotation();
    // The reference's segment lengths at indices 4 and 5 serve as the upper-arm and forearm
    // lengths.
    const float upper = t->reference.segmentLengths[4];
    const float fore = t->reference.segmentLengths[5];
    RepairArm(f, t->reference, arm);

    const BodyPoints& P = f.stage2;
    const Vector3f S = P[arm.shoulder];
    EXPECT_EQ(f.weights2[arm.elbow], c.elbow);  // a fall is followed at once
    EXPECT_EQ(f.weights2[arm.wrist], c.wrist);
    // Only the elbow and the wrist may move; every other point must keep its exact value.
    for (int i = 0; i < kBodyPoints; ++i) {
      if (i != arm.elbow && i != arm.wrist) {
        ASSERT_EQ(before[i], P[i]) << i;
      }
    }
    // Trust is strictly above 0.8, so the "both_0_8" case at exactly 0.8 is repaired like a lost
    // arm.
    const bool elbowTrusted = c.elbow > 0.8f;
    const bool wristTrusted = c.wrist > 0.8f;
    if (elbowTrusted && wristTrusted) {
      // A fully trusted arm is left byte for byte, and the chest's rotation is not touched.
      EXPECT_TRUE(SameBytes(before, P));
      EXPECT_EQ(chest, f.skeleton[8].GetRotation());
      continue;
    }
    if (elbowTrusted) {
      EXPECT_EQ(before[arm.elbow], P[arm.elbow]);
    } else {
      // An untrusted elbow is placed one upper-arm length from the shoulder.
      EXPECT_NEAR(Magnitude(P[arm.elbow] - S), upper, 1e-5f);
    }
    // Whenever a repair happens, the wrist ends one forearm length from the elbow.
    EXPECT_NEAR(Magnitude(P[arm.wrist] - P[arm.elbow]), fore, 1e-5f);
    if (wristTrusted) {
      // A trusted wrist keeps its first-stage offset from the shoulder, attached to the
      // second-stage shoulder.
      EXPECT_VEC3_NEAR(S + (f.stage1[arm.wrist] - f.stage1[arm.shoulder]), P[arm.wrist], 1e-6f);
    }
    // The person stands still, so the previous arm predicts the detected
    // one; the standard arm (a fifth) pulls away from it only a little.
    EXPECT_LT(Distance(before[arm.wrist], P[arm.wrist]), 0.1f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairArmCases,
                         ::testing::Values(ArmCase{"all_trusted", 1.0f, 1.0f}, ArmCase{"wrist_0_5", 1.0f, 0.5f},
                                           ArmCase{"elbow_0_5", 0.5f, 1.0f}, ArmCase{"both_lost", 0.0f, 0.0f},
                                           ArmCase{"both_0_8", 0.8f, 0.8f}),
                         qxm_test::CaseName<ArmCase>);

// Trusted (0.6 and up for the chest, 1 for the root): the chest is not
// leaned and the hips are not taken from the standard torso, so moving the
// standard hips changes nothing; the arms are left as they are.
TEST(RepairTorso, TrustedChestAndRootAreLeftToTheLaterSteps) {
  struct Run {
    float chest;
    float root;
    bool movedStandardHips;
  };
  BodyPoints results[4];
  // The runs are a baseline, the baseline with shifted standard hips, a chest exactly at 0.6, and
  // a chest just below it at 0.59.
  const Run runs[4] = {{1.0f, 1.0f, false}, {1.0f, 1.0f, true}, {0.6f, 1.0f, false}, {0.59f, 1.0f, false}};
  for (int r = 0; r < 4; ++r) {
    auto t = StillTracker();
    UhbFrame& f = NextLikeLatest(*t);
    f.weights[8] = runs[r].chest;
    f.weights[kRoot] = runs[r].root;
    if (runs[r].movedStandardHips) {
      // Entries 1 to 3 of the reference torso move 10 cm along x.
      for (int v = 1; v < 4; ++v) t->reference.referenceTorso[v] += Vector3f(0.1f, 0.0f, 0.0f);
    }
    const BodyPoints before = f.stage2;
    RepairTorso(f, t->reference);
    // Only the points missing from this list (8, 10, 11 and 12) may change.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 13, 14}) EXPECT_EQ(before[i], f.stage2[i]) << r << " point " << i;
    results[r] = f.stage2;
  }
  // With a trusted root, moving the standard hips changes nothing, and a chest at exactly 0.6
  // behaves like one at 1. At 0.59 the chest is treated differently.
  EXPECT_TRUE(SameBytes(results[0], results[1]));
  EXPECT_TRUE(SameBytes(results[0], results[2]));
  EXPECT_FALSE(SameBytes(results[0], results[3]));
}

struct TorsoCase {
  const char* name;
  float chest;
  float hips;
};

class RepairTorsoCases : public ::testing::TestWithParam<TorsoCase> {};

// The detected hips sit 6 cm to the side of the chest; the standard ones
// straight below it.
TEST_P(RepairTorsoCases, AnUnsureRootTakesTheStandardHipsAndAnUnsureChestLeans) {
  const TorsoCase& c = GetParam();
  auto t = StillTracker();
  UhbFrame& f = NextLikeLatest(*t);
  for (int i : {10, 11}) f.weights[i] = c.hips;
  // The root shares the hips' confidence, while the chest has its own.
  f.weights[kRoot] = c.hips;
  f.weights[8] = c.chest;
  BodyPoints& P = f.stage2;
  const Vector3f chest = P[8];
  // The hips and root move 6 cm sideways, so the test can tell whether the detected or the
  // standard hips were used.
  for (int i : {10, 11, kRoot}) P[i] += Vector3f(0.06f, 0.0f, 0.0f);
  RepairTorso(f, t->reference);

  const float L8 = t->reference.segmentLengths[8];
  // In every case the root ends up one segment-8 length from the chest and midway between points
  // 10 and 11.
  EXPECT_NEAR(Distance(P[kRoot], P[8]), L8, 1e-5f);
  EXPECT_VEC3_NEAR((P[10] + P[11]) * 0.5f, P[kRoot], 1e-6f);
  const float sideways = std::fabs(P[kRoot].x - P[8].x);
  // Below 0.6 the standard hips put the root straight below the chest, within 5 mm. At 0.6 and
  // above, most of the 6 cm offset survives.
  if (c.hips < 0.6f) {
    EXPECT_LT(sideways, 0.005f);
  } else {
    EXPECT_GT(sideways, 0.03f);
  }
  // A lean of 20 degrees moves the chest back; the previous frame's chest
  // pulls it most of the way home.
  if (c.chest < 0.6f) {
    // An unsure chest moves back by more than 5 mm in z. A trusted one stays within 0.1 mm.
    EXPECT_GT(P[8].z - chest.z, 0.005f);
  } else {
    EXPECT_NEAR(P[8].z, chest.z, 1e-4f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairTorsoCases,
                         ::testing::Values(TorsoCase{"trusted", 1.0f, 1.0f}, TorsoCase{"unsure_hips", 1.0f, 0.5f},
                                           TorsoCase{"hips_at_0_6", 1.0f, 0.6f},
                                           TorsoCase{"unsure_chest", 0.3f, 1.0f}),
                         qxm_test::CaseName<TorsoCase>);

// ---- refinement by wrist confidence ----

struct RefineCase {
  const char* name;
  float wristA;
  float wristB;
  bool refineA;
  bool refineB;
};

class RefinedArms : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefinedArms, OnlyArmsWithATrustedWristAreRefined) {
  const RefineCase& c = GetParam();
  auto solved = StillTracker();
  auto expected = StillTracker();
  RawFrameInput in = RawMotionFrame(30, kRawFov);  // arms away from where they were
  FeedRaw(*solved, in);
  FeedRaw(*expected, in);
  UhbFrame& f = solved->Latest();
  UhbFrame& g = expected->Latest();
  // Both trackers get the same wrist confidences and the same unrefined fit, so their skeletons
  // start identical.
  for (UhbFrame* frame : {&f, &g}) {
    frame->weights[kArmA.wrist] = c.wristA;
    frame->weights[kArmB.wrist] = c.wristB;
    FitSkeleton(*frame, frame->stage3, frame->skeleton, false, &solved->reference);
  }
  {
    PoseCache poses(f.skeleton, kBodyPoints);
    // RefineTrackedArms chooses the arms from the wrist confidences. The cases put the threshold
    // at 0.6 inclusive: 0.6 and 0.9 are refined, while 0.59 and 0.5 are not.
    RefineTrackedArms(f, poses);
  }
  {
    PoseCache poses(g.skeleton, kBodyPoints);
    // RefineArm is applied by hand to just the arms the case marks, B before A.
    if (c.refineB) RefineArm(g.stage3, poses, kArmB);
    if (c.refineA) RefineArm(g.stage3, poses, kArmA);
  }
  for (int i = 0; i < kBodyPoints; ++i) {
    // Exact equality proves RefineTrackedArms refined exactly those arms and nothing else.
    EXPECT_EQ(g.skeleton[i].GetPosition(), f.skeleton[i].GetPosition()) << i;
    EXPECT_EQ(g.skeleton[i].GetRotation(), f.skeleton[i].GetRotation()) << i;
  }
  // A refined arm moved.
  if (c.refineA || c.refineB) {
    auto unrefined = StillTracker();
    FeedRaw(*unrefined, in);
    UhbFrame& h = unrefined->Latest();
    FitSkeleton(h, h.stage3, h.skeleton, false, &unrefined->reference);
    const int w = c.refineB ? kArmB.wrist : kArmA.wrist;
    // A changed wrist shows that refinement has an effect, so the equality above is not trivially
    // true.
    EXPECT_NE(h.skeleton[w].GetPosition(), f.skeleton[w].GetPosition());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefinedArms,
                         ::testing::Values(RefineCase{"all_trusted", 1.0f, 1.0f, true, true},
                                           RefineCase{"wrists_0_5", 0.5f, 0.5f, false, false},
                                           RefineCase{"a_at_0_6_b_below", 0.6f, 0.59f, true, false},
                                           RefineCase{"b_only", 0.0f, 0.9f, false, true}),
                         qxm_test::CaseName<RefineCase>);

// ---- HoldJitter ----

TEST(HoldJitter, AStillBodyStaysAndAFlickeringPointIsHeld) {
  auto t = StillTracker();
  UhbFrame& f = NextLikeLatest(*t);
  const BodyPoints still = f.stage2;
  // A held point falls back to this skeleton from the latest frame.
  const Transform* prev = t->Latest().skeleton;
  // Fresh statistics see a huge first rate (from zero); five still frames
  // push it out of the window.
  MotionStats3 statsA[kBodyPoints];
  MotionStats3 statsB[kBodyPoints];
  for (int n = 0; n < 5; ++n) {
    f.stage2 = still;
    // The same two statistics arrays carry state from call to call.
    HoldJitter(f, statsA, statsB);
  }
  EXPECT_LT(f.jitterLevel, 1e-3f);
  EXPECT_POINTS_NEAR(still.p, f.stage2.p, kBodyPoints, 1e-4f);

  // The chest jumps 5 cm back and forth every frame.
  for (int n = 0; n < 4; ++n) {
    f.stage2 = still;
    // The chest alternates between −5 cm and +5 cm in x around its still position.
    f.stage2[8] += Vector3f(n % 2 ? 0.05f : -0.05f, 0.0f, 0.0f);
    HoldJitter(f, statsA, statsB);
  }
  EXPECT_GT(f.jitterLevel, 0.0f);
  EXPECT_LE(f.jitterLevel, 1.0f);
  // The blend factor is 0.99 times the mean of the previous and current jitter levels. If both
  // levels are 1, a point moves 99% of the way toward its previous position.
  const float f2 = 0.99f * (0.5f * t->Latest().jitterLevel + 0.5f * f.jitterLevel);
  // The flickering chest is held entirely at the previous skeleton's position.
  EXPECT_VEC3_NEAR(prev[8].GetPosition(), f.stage2[8], 1e-5f);
  // Point 2 did not flicker, yet it is still blended toward its previous position by the shared
  // factor.
  EXPECT_VEC3_NEAR(still[2] * (1.0f - f2) + prev[2].GetPosition() * f2, f.stage2[2], 1e-5f);
}

// ---- KalmanSmoothPoints ----

TEST(Kalman, TheFirstFrameAfterAResetIsTheMeasurement) {
  auto t = StillTracker();
  // Every third motion frame, over 19 frames, leaves the filters in some non-initial state.
  for (int f = 1; f < 20; ++f) FeedRaw(*t, RawMotionFrame(f * 3, kRawFov));  // filters in some state
  const BodyPoints in = MotionFrame(77).body;
  BodyPoints out;
  // A frame index of 0 passes the measurement through byte for byte, whatever the parameters and
  // previous values.
  KalmanSmoothPoints(0, in, out, t->pointParameters, t->Latest().stage2, t->Latest().stage4);
  EXPECT_TRUE(SameBytes(in, out));

  // Through the frame: stage 4 is the Kalman output.
  ResetTracker(*t);
  FeedRaw(*t, RawMotionFrame(40, kRawFov));
  // After a reset the frame goes to slot 0, and its Kalman output equals its input.
  EXPECT_TRUE(SameBytes(t->ring[0].stage2, t->ring[0].stage4));
}

struct NoiseCase {
  const char* name;
  float step;  // change of the measurement per frame
  float processNoise;
  float measurementNoise;
};

class KalmanNoise : public ::testing::TestWithParam<NoiseCase> {};

// A filter that keeps lagging becomes responsive (Q 0.7, R 0.1); a steady
// one smooth (Q 0.05, R 2.5).
TEST_P(KalmanNoise, AdaptsToHowFarTheFilterLags) {
  const NoiseCase& c = GetParam();
  // A default tracker is used only for its initial filter parameters.
  auto t = std::make_unique<UhbTracker>();
  BodyPoints in = StandardBody();
  BodyPoints out = in;
  BodyPoints prevIn = in;
  BodyPoints prevOut = in;
  for (int n = 0; n < 60; ++n) {
    // Only x moves each frame; y and z stay constant.
    for (Vector3f& p : in.p) p.x += c.step;
    KalmanSmoothPoints(n, in, out, t->pointParameters, prevIn, prevOut);
    prevIn = in;
    prevOut = out;
  }
  for (int i = 0; i < kBodyPoints; ++i) {
    // The parameters are indexed by point, then axis (0 is x), then the noise kind. After 60
    // frames they settle at the values the case names.
    EXPECT_NEAR(t->pointParameters[i][0][kKalmanProcessNoise], c.processNoise, 1e-4f) << i;
    EXPECT_NEAR(t->pointParameters[i][0][kKalmanMeasurementNoise], c.measurementNoise, 1e-4f) << i;
    // y and z did not move: smooth.
    EXPECT_NEAR(t->pointParameters[i][1][kKalmanMeasurementNoise], 2.5f, 1e-4f) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KalmanNoise,
                         ::testing::Values(NoiseCase{"steady", 0.0f, 0.05f, 2.5f},
                                           NoiseCase{"running_away", 1.0f, 0.7f, 0.1f}),
                         qxm_test::CaseName<NoiseCase>);

// ---- root ----

struct YawCase {
  const char* name;
  float chestYaw;
  float rootYaw;
};

class ReferenceRoot : public ::testing::TestWithParam<YawCase> {};

TEST_P(ReferenceRoot, FollowsTheChestsYawBeyond40Degrees) {
  const YawCase& c = GetParam();
  auto t = CalibratedTracker();
  const Transform* ref = t->reference.skeleton;
  // The yaw is a rotation about the up axis, applied on top of the reference chest's rotation.
  const Quaternionf yaw = AxisDegrees(Vector3f::up, c.chestYaw);
  Transform chest;
  chest.SetPositionAndRotation(Vector3f(0.1f, 0.3f, 2.2f), QuatProduct(yaw, ref[8].GetRotation()));
  const RootPose pose = ReferenceRootPose(chest, t->reference);
  const Quaternionf turn = AxisDegrees(Vector3f::up, c.rootYaw);
  // The cases show the root turning by the chest's yaw beyond 40 degrees, in the same direction:
  // 60 gives 20 and −90 gives −50. At 30 degrees it does not turn.
  EXPECT_QUAT_NEAR(QuatProduct(turn, ref[kRoot].GetRotation()), pose.rotation, 2e-5f);
  const Vector3f v = ref[8].GetPosition() - ref[kRoot].GetPosition();
  // The root sits at the chest minus the reference chest-from-root offset, turned with the root.
  // This keeps the reference geometry between the two.
  EXPECT_VEC3_NEAR(chest.GetPosition() - QuatRotate(turn, v), pose.position, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceRoot,
                         ::testing::Values(YawCase{"facing", 0.0f, 0.0f}, YawCase{"turned_30", 30.0f, 0.0f},
                                           YawCase{"turned_60", 60.0f, 20.0f},
                                           YawCase{"turned_minus_90", -90.0f, -50.0f}),
                         qxm_test::CaseName<YawCase>);

TEST(StabiliseRoot, ConfidenceIsSmoothedAndTheChestStays) {
  auto t = StillTracker();
  RawFrameInput in = Still();
  // With both hips at zero confidence, the root's confidence decays.
  for (int hip : {10, 11}) in.weights.w[hip] = 0.0f;
  float alpha = 1.0f;
  for (int n = 0; n < 4; ++n) {
    FeedRaw(*t, in);
    // Starting from 1, the root confidence falls by a factor of 0.85 each frame: 0.85, 0.7225,
    // 0.614, 0.522.
    alpha *= 0.85f;
    EXPECT_NEAR(t->Latest().rootConfidence, alpha, 1e-6f) << n;
  }
  // The chest keeps its world pose through the root's move.
  UhbFrame& f = t->Latest();
  const Vector3f chest = f.skeleton[8].GetPosition();
  const Quaternionf chestRotation = f.skeleton[8].GetRotation();
  // The root is pushed 5 cm along x, and the chest's pose is then reasserted.
  f.skeleton[kRoot].AugPosition(Vector3f(0.05f, 0.0f, 0.0f));
  f.skeleton[8].SetPositionAndRotation(chest, chestRotation);
  // StabiliseRoot must keep the chest's world position and rotation through that move of the root.
  StabiliseRoot(f, t->reference);
  EXPECT_VEC3_NEAR(chest, f.skeleton[8].GetPosition(), 1e-6f);
  EXPECT_QUAT_NEAR(chestRotation, f.skeleton[8].GetRotation(), 1e-6f);
}

}  // namespace
