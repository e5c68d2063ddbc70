// The camera model and the standard pose.
#include <gtest/gtest.h>

#include <cmath>

#include "body_test_util.h"
#include "math_assertions.h"
#include "qxm/body/standard.h"

using namespace qxm::hands;
using namespace qxm::body;

namespace {

using body_test::SameBytes;

// image holds normalised x and y with depth in z; camera and halfExtent are the expected results
// of UnprojectPoint.
struct UnprojectCase {
  const char* name;
  Vector3f image;
  float fov;
  Vector3f camera;
  float halfExtent;
};

class Unprojection : public ::testing::TestWithParam<UnprojectCase> {};

TEST_P(Unprojection, MapsImagePointsToCameraSpace) {
  const UnprojectCase& c = GetParam();
  Vector3f out;
  // The cases give a return of 0.6 * tan(fov/2), for example 0.6 * tan 30 = 0.34641. The camera
  // point is ((2x - 1) * tan(fov/2) * 3.5d, (1 - 2y) * 0.6 * tan(fov/2) * 3.5d, 3.5d). For
  // bottom_left_fov60 at depth 2 this gives x = -1 * 0.57735 * 7 = -4.0415. A depth of 0 gives the
  // origin but the same extent.
  EXPECT_NEAR(UnprojectPoint(c.image, out, c.fov), c.halfExtent, 1e-6f);
  EXPECT_VEC3_NEAR(c.camera, out, 1e-5f);
}

// tan(45 deg) = 1, so fov 90 gives the plain factors: x * 3.5, y * 0.6 * 3.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unprojection,
    ::testing::Values(UnprojectCase{"centre_fov30", {0.5f, 0.5f, 2.0f}, 30.0f, {0.0f, 0.0f, 7.0f}, 0.160769f},
                      UnprojectCase{"centre_fov90", {0.5f, 0.5f, 0.4f}, 90.0f, {0.0f, 0.0f, 1.4f}, 0.6f},
                      UnprojectCase{"top_right_fov90", {1.0f, 0.0f, 1.0f}, 90.0f, {3.5f, 2.1f, 3.5f}, 0.6f},
                      UnprojectCase{"bottom_left_fov60", {0.0f, 1.0f, 2.0f}, 60.0f, {-4.041452f, -2.424871f, 7.0f},
                                    0.346410f},
                      UnprojectCase{"zero_depth", {0.9f, 0.1f, 0.0f}, 60.0f, {0.0f, 0.0f, 0.0f}, 0.346410f}),
    qxm_test::CaseName<UnprojectCase>);

struct FovCase {
  const char* name;
  // given is passed in; stored is what fieldOfView should hold afterwards, with the cases clamping
  // to the range 30 to 120.
  float given;
  float stored;
};

class StandardFieldOfView : public ::testing::TestWithParam<FovCase> {};

TEST_P(StandardFieldOfView, IsStoredClampedButThePoseUsesTheGivenOne) {
  const FovCase& c = GetParam();
  auto t = std::make_unique<UhbTracker>();
  const RawBodyPoints raw = StandardRawBody(60.0f);
  ASSERT_TRUE(SetStandardSizeRaw(*t, &raw, c.given, nullptr, nullptr, nullptr, nullptr));
  // For the out-of-range cases, the stored value differs from the one used for the pose: 10 stores
  // 30 while the pose is unprojected with 10.
  EXPECT_EQ(t->fieldOfView, c.stored);
  EXPECT_TRUE(t->standardSizeSet);
  // The pose is symmetric, so point 3 unprojects to itself.
  Vector3f expected;
  UnprojectPoint(raw[3], expected, c.given);
  EXPECT_VEC3_NEAR(expected, t->reference.stage1[3], 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardFieldOfView,
                         ::testing::Values(FovCase{"below_range", 10.0f, 30.0f}, FovCase{"low_end", 30.0f, 30.0f},
                                           FovCase{"inside", 75.0f, 75.0f}, FovCase{"high_end", 120.0f, 120.0f},
                                           FovCase{"above_range", 200.0f, 120.0f}),
                         qxm_test::CaseName<FovCase>);

TEST(StandardPose, ImagePointsBecomeSymmetricWithSideAAtNegativeX) {
  auto t = std::make_unique<UhbTracker>();
  RawBodyPoints raw = StandardRawBody(60.0f);
  // Side A's shoulder at smaller x than side B's, the whole pose off centre.
  raw[0].x -= 0.03f;
  raw[3].x += 0.01f;
  raw[1].y += 0.02f;
  for (int i = 0; i < kRawBodyPoints; ++i) raw[i].x += 0.1f;
  ASSERT_TRUE(SetStandardSizeRaw(*t, &raw, 60.0f, nullptr, nullptr, nullptr, nullptr));
  const BodyPoints& P = t->reference.stage1;
  // The centre points must sit exactly on x = 0.
  for (int i : {6, 7, 8, 9, kRoot}) EXPECT_EQ(P[i].x, 0.0f) << "point " << i;
  constexpr int kPairs[][2] = {{0, 3}, {13, 14}, {1, 4}, {2, 5}, {10, 11}};
  for (const auto& [a, b] : kPairs) {
    EXPECT_LT(P[a].x, 0.0f) << a;
    // With a tolerance of 0, side A must be side B's exact mirror across x = 0.
    EXPECT_VEC3_NEAR(P[a], Vector3f(-P[b].x, P[b].y, P[b].z), 0.0f);
    // Mirror-image sides give mirror-image proportions.
    EXPECT_NEAR(t->reference.segmentLengths[a], t->reference.segmentLengths[b], 1e-6f) << a;
  }
}

TEST(StandardPose, CameraSpacePointsAreTakenAsTheyAreAndLeaveTheFieldOfView) {
  auto t = std::make_unique<UhbTracker>();
  t->fieldOfView = 47.0f;
  BodyPoints body = StandardBody();
  body[0].x -= 0.05f;  // not symmetric
  ASSERT_TRUE(SetStandardSize(*t, &body, nullptr, nullptr, nullptr, nullptr));
  // Camera-space input is stored byte for byte, without centring or mirroring, and the field of
  // view stays 47.
  EXPECT_TRUE(SameBytes(t->reference.stage1, body));
  EXPECT_EQ(t->fieldOfView, 47.0f);
  EXPECT_FALSE(t->reference.explicitStandardInput);
  for (int i = 0; i < kBodyPoints; ++i) {
    const int p = kBodyParentTable[i];
    if (p < 0) continue;
    // Each segment length is the input point's distance to its parent.
    EXPECT_NEAR(t->reference.segmentLengths[i], Magnitude(body[i] - body[p]), 1e-7f) << i;
  }
}

TEST(StandardPose, ArmsTakeTheFixedPoseWhateverTheyDid) {
  auto t = std::make_unique<UhbTracker>();
  BodyPoints body = StandardBody();
  body[1] = body[0] + Vector3f(-0.1f, 0.2f, -0.15f);  // arm raised and bent
  body[2] = body[1] + Vector3f(0.1f, 0.15f, -0.1f);
  ASSERT_TRUE(SetStandardSize(*t, &body, nullptr, nullptr, nullptr, nullptr));
  const Transform* s = t->reference.skeleton;
  // The two shoulder rotations differ only in the signs of x and y, which makes them mirror
  // images. Both are fixed values that ignore the raised arm in the input.
  EXPECT_QUAT_COMPONENTS_NEAR(Normalize(Quaternionf(-0.2101103f, 0.5141428f, 0.3097267f, 0.7717385f)),
                              s[0].GetLocalRotation(), 1e-6f);
  EXPECT_QUAT_COMPONENTS_NEAR(Normalize(Quaternionf(0.2101103f, -0.5141428f, 0.3097267f, 0.7717385f)),
                              s[3].GetLocalRotation(), 1e-6f);
  // Both elbows get the same fixed rotation.
  for (int elbow : {1, 4}) {
    EXPECT_QUAT_COMPONENTS_NEAR(Normalize(Quaternionf(0.0f, 0.0f, 0.5372998f, 0.8433913f)),
                                s[elbow].GetLocalRotation(), 1e-6f);
  }
  // The proportions stay the user's.
  EXPECT_NEAR(Magnitude(s[1].GetLocalPosition()), Magnitude(body[1] - body[0]), 1e-6f);
}

// The calibrated tracker's hand bone lengths must equal those measured on the standard hand, and
// each hand's root must match its wrist (2 for A, 5 for B) in position and rotation.
TEST(StandardPose, StandardHandsHangAtTheirWristsAlignedWithThem) {
  auto t = body_test::CalibratedTracker();
  const UhbFrame& ref = t->reference;
  const HandPoints hand = StandardHand();
  BoneLengths lengths;
  KnuckleSpacings spacings;
  MeasureHand(hand, lengths, spacings);
  for (int j = 1; j < kHandJoints; ++j) EXPECT_EQ(ref.hands.lengths[j], lengths[j]) << j;
  struct Side {
    const HandSlot& slot;
    int wrist;
  };
  for (const Side& side : {Side{ref.HandA(), 2}, Side{ref.HandB(), 5}}) {
    const Transform& root = side.slot.outputChain[0];
    const Transform& wrist = ref.skeleton[side.wrist];
    EXPECT_VEC3_NEAR(wrist.GetPosition(), root.GetPosition(), 1e-6f);
    EXPECT_QUAT_NEAR(wrist.GetRotation(), root.GetRotation(), 1e-5f);
  }
  // Hand B is hand A's mirror image.
  for (int j = 1; j < kHandJoints; ++j) {
    EXPECT_NEAR(Magnitude(ref.HandA().outputChain[j].GetLocalPosition()),
                Magnitude(ref.HandB().outputChain[j].GetLocalPosition()), 1e-6f);
  }
}

// A null body returns false and clears standardSizeSet but keeps stage1, and it still fills the
// given pose outputs from the reference.
TEST(StandardPose, NullBodySwitchesCalibrationOffAndStillWritesOutputs) {
  auto t = body_test::CalibratedTracker();
  const BodyPoints before = t->reference.stage1;
  BodyPose out{};
  HandPose handB{};
  EXPECT_FALSE(SetStandardSize(*t, nullptr, nullptr, &out, nullptr, &handB));
  EXPECT_FALSE(t->standardSizeSet);
  EXPECT_TRUE(SameBytes(before, t->reference.stage1));
  EXPECT_EQ(out[1].position, t->reference.skeleton[1].GetLocalPosition());
  EXPECT_EQ(handB[5].rotation, t->reference.HandB().outputChain[5].GetLocalRotation());

  // After this null raw call with 10 degrees, the stored field of view reads 30, the clamp's low
  // end.
  EXPECT_FALSE(SetStandardSizeRaw(*t, nullptr, 10.0f, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(t->fieldOfView, 30.0f);
}

TEST(StandardPose, UnusableInputChangesNothing) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  auto t = body_test::CalibratedTracker();
  t->fieldOfView = 50.0f;
  // This snapshot of the reference outputs is what every failed call below must leave untouched.
  const BodyPose before = [&] {
    BodyPose p;
    WriteFrameOutputs(&t->reference, &p, nullptr, nullptr);
    return p;
  }();
  const auto expectUnchanged = [&](const char* what) {
    BodyPose now;
    WriteFrameOutputs(&t->reference, &now, nullptr, nullptr);
    EXPECT_TRUE(SameBytes(before, now)) << what;
    EXPECT_TRUE(t->standardSizeSet) << what;
    EXPECT_EQ(t->fieldOfView, 50.0f) << what;
  };

  BodyPoints body = StandardBody();
  body[4].y = nan;
  EXPECT_FALSE(SetStandardSize(*t, &body, nullptr, nullptr, nullptr, nullptr));
  expectUnchanged("NaN point");
  body[4].y = 1e30f;
  EXPECT_FALSE(SetStandardSize(*t, &body, nullptr, nullptr, nullptr, nullptr));
  expectUnchanged("huge point");

  RawBodyPoints raw = StandardRawBody(60.0f);
  EXPECT_FALSE(SetStandardSizeRaw(*t, &raw, nan, nullptr, nullptr, nullptr, nullptr));
  expectUnchanged("NaN field of view");
  // tan(fov/2) has no finite value at 180 degrees.
  EXPECT_FALSE(SetStandardSizeRaw(*t, &raw, 180.0f, nullptr, nullptr, nullptr, nullptr));
  expectUnchanged("field of view that sends points beyond reach");
  raw[7].z = inf;
  EXPECT_FALSE(SetStandardSizeRaw(*t, &raw, 60.0f, nullptr, nullptr, nullptr, nullptr));
  expectUnchanged("infinite depth");

  // A non-finite standard hand is ignored like a missing one.
  const HandPoints handBefore = t->reference.HandA().stage1;
  HandPoints hand = StandardHand();
  hand[3].z = nan;
  body = StandardBody();
  // The body alone is valid, so the call succeeds, but hand A's stored standard points stay as
  // they were.
  EXPECT_TRUE(SetStandardSize(*t, &body, &hand, nullptr, nullptr, nullptr));
  EXPECT_TRUE(SameBytes(handBefore, t->reference.HandA().stage1));
}

}  // namespace
