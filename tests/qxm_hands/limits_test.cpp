// Bone limits and the wrist limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "math_assertions.h"
#include "qxm/hands/limits.h"
#include "test_rotations.h"

using namespace qxm::hands;

namespace {

using qxm_test::DegreesBetween;
using qxm_test::RandomRotation;

// A finger's knuckle joint.
constexpr SwingTwistLimits kKnuckle{65, 15, 5, 0.8f, 0.8f};

TEST(ProjectOnPlaneKeepLength, RemovesTheNormalComponentKeepingLength) {
  Vector3f v(3.0f, 0.0f, 4.0f);
  // v has length 5. Dropping its z part leaves (3, 0, 0), which is rescaled to length 5, giving
  // (5, 0, 0), and the call reports success.
  ASSERT_TRUE(ProjectOnPlaneKeepLength(Vector3f(0.0f, 0.0f, 2.0f), v));
  EXPECT_VEC3_NEAR(Vector3f(5.0f, 0.0f, 0.0f), v, 1e-5f) << "projected";
}

TEST(ProjectOnPlaneKeepLength, TinyVectorIsLeftAsItWas) {
  Vector3f v(5e-7f, 0.0f, 0.0f);
  // A length of 5e-7 is too short to project: the call returns false and v keeps every bit.
  EXPECT_FALSE(ProjectOnPlaneKeepLength(Vector3f(0.0f, 1.0f, 0.0f), v));
  EXPECT_EQ(v, Vector3f(5e-7f, 0.0f, 0.0f));
}

TEST(LimitSwingTwist, BoneAtRestIsTheIdentity) {
  BoneFrame rest{Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f)};
  BoneFrame bone = rest;
  // The limit writes into both frames, as the next test shows. A bone already at rest needs no
  // turn, and neither frame moves.
  const Quaternionf q = LimitSwingTwist(bone, rest, kKnuckle);
  EXPECT_NEAR(RotationAngle(q), 0.0f, 0.05f);
  EXPECT_VEC3_NEAR(Vector3f(0, 1, 0), bone.direction, 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0, 0, 1), bone.normal, 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0, 1, 0), rest.direction, 1e-6f);
  EXPECT_VEC3_NEAR(Vector3f(0, 0, 1), rest.normal, 1e-6f);
}

// Bent 80 degrees with a 65 degree limit: turned back 15 degrees about R x N.
TEST(LimitSwingTwist, BendBeyondTheLimitEndsAtTheLimit) {
  const Vector3f R0(0.0f, 1.0f, 0.0f), N0(0.0f, 0.0f, 1.0f);
  const Vector3f axis = Cross(R0, N0);
  const Quaternionf bent = AxisAngleDegrees(axis, 80.0f);
  BoneFrame bone{QuatRotate(bent, R0), QuatRotate(bent, N0)};
  BoneFrame rest{R0, N0};
  // The returned rotation is the correction, 80 - 65 = 15 degrees about R x N. The bone and the
  // rest frame both end on the 65 degree limit.
  const Quaternionf q = LimitSwingTwist(bone, rest, kKnuckle);
  EXPECT_NEAR(RotationAngle(q), 15.0f, 0.05f);
  EXPECT_NEAR(std::fabs(Dot(UnitOrZero(Vector3f(q.x, q.y, q.z)), axis)), 1.0f, 1e-4f);
  EXPECT_NEAR(DegreesBetween(bone.direction, R0), 65.0f, 0.05f);
  EXPECT_NEAR(DegreesBetween(rest.direction, R0), 65.0f, 0.05f);
  EXPECT_NEAR(DegreesBetween(rest.normal, N0), 65.0f, 0.05f);
  EXPECT_VEC3_NEAR(rest.direction, bone.direction, 1e-5f) << "bone ends on the limited direction";
  EXPECT_VEC3_NEAR(rest.normal, bone.normal, 1e-5f) << "side ends on the limited normal";
}

TEST(LimitSwingTwist, SidewaysAndTwistAreLimitedToo) {
  struct Case {
    const char* name;
    Vector3f axis;  // in the rest frame R = y, N = z
    float degrees;
    float expectedDeviation;  // angle left between the result and the rest frame
  };
  // A turn about N (z) is sideways, limited to 15, and a turn about R (y) is twist, limited to 5.
  // A 10 degree sideways turn lies inside its limit and is kept.
  const Case cases[] = {
      {"sideways 40 -> 15", Vector3f(0, 0, 1), 40.0f, 15.0f},
      {"sideways 10 kept", Vector3f(0, 0, 1), 10.0f, 10.0f},
      {"twist 30 -> 5", Vector3f(0, 1, 0), 30.0f, 5.0f},
  };
  for (const Case& c : cases) {
    BoneFrame rest{Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    const Quaternionf turn = AxisAngleDegrees(c.axis, c.degrees);
    BoneFrame bone{QuatRotate(turn, rest.direction), QuatRotate(turn, rest.normal)};
    LimitSwingTwist(bone, rest, kKnuckle);
    // Taking the larger of the two deviations lets the twist case be measured: a twist about R
    // moves only the normal.
    const float left = std::fmax(DegreesBetween(bone.direction, Vector3f(0, 1, 0)),
                                 DegreesBetween(bone.normal, Vector3f(0, 0, 1)));
    EXPECT_NEAR(left, c.expectedDeviation, 0.1f) << c.name;
  }
}

// Half the allowed twist shrinks the bend limit by (1 - 0.8) * 0.5^2:
// 65 * 0.95 = 61.75 degrees.
TEST(LimitSwingTwist, PartialTwistShrinksTheSwingLimits) {
  const Vector3f R0(0.0f, 1.0f, 0.0f), N0(0.0f, 0.0f, 1.0f);
  const Quaternionf bend = AxisAngleDegrees(Cross(R0, N0), 80.0f);
  // The twist turns N0 about the rest direction before the bend, giving a bone bent 80 degrees and
  // twisted 2.5 degrees.
  const Quaternionf twist = AxisAngleDegrees(R0, 2.5f);
  BoneFrame bone{QuatRotate(bend, R0), QuatRotate(bend, QuatRotate(twist, N0))};
  BoneFrame rest{R0, N0};
  LimitSwingTwist(bone, rest, kKnuckle);
  EXPECT_NEAR(DegreesBetween(bone.direction, R0), 61.75f, 0.2f);
  EXPECT_VEC3_NEAR(rest.direction, bone.direction, 1e-5f) << "bone on the limited direction";
}

TEST(WristLimits, SidesAreMirrored) {
  const WristLimits& first = WristLimitsForSide(1);
  const WristLimits& second = WristLimitsForSide(0);
  // Side 1 has sign -1 and twist range -130 to 80, and side 0 has the mirrored range -80 to 130.
  // Side 7 gets the same record as side 1.
  EXPECT_EQ(first.side, 1);
  EXPECT_EQ(first.sign, -1.0f);
  EXPECT_EQ(first.twistMin, -130.0f);
  EXPECT_EQ(first.twistMax, 80.0f);
  EXPECT_EQ(second.side, 0);
  EXPECT_EQ(second.sign, 1.0f);
  EXPECT_EQ(second.twistMin, -80.0f);
  EXPECT_EQ(second.twistMax, 130.0f);
  EXPECT_EQ(&WristLimitsForSide(7), &first);
}

TEST(BuildWristRotation, AnglesAreClampedToTheirRanges) {
  struct Case {
    uint8_t side;
    float twist, bend, deviation;
    float wantTwist, wantBend, wantDeviation;
  };
  // For example, the first case clamps a twist of -200 to -130, a bend of 100 to 80 and a
  // deviation of -90 to -45. Both sides use bend ±80 and deviation -45 to 20.
  const Case cases[] = {
      {1, -200, 100, -90, -130, 80, -45}, {1, 100, -100, 50, 80, -80, 20},
      {0, -100, 30, 10, -80, 30, 10},     {0, 170, -20, -30, 130, -20, -30},
  };
  const Quaternionf forearm = Normalize(Quaternionf(0.1f, 0.2f, -0.3f, 0.9f));
  for (const Case& c : cases) {
    // The record is a writable reference. BuildWristRotation stores the clamped angles in last and
    // its result in candidate.
    WristLimits& w = WristLimitsForSide(c.side);
    const Quaternionf q = BuildWristRotation(w, forearm, {c.twist, c.bend, c.deviation});
    EXPECT_EQ(w.last.twist, c.wantTwist);
    EXPECT_EQ(w.last.bend, c.wantBend);
    EXPECT_EQ(w.last.deviation, c.wantDeviation);
    EXPECT_EQ(w.candidate, q);
  }
}

TEST(BuildWristRotation, TwistTurnsAboutTheForearmAxis) {
  WristLimits& w = WristLimitsForSide(0);
  const Quaternionf forearm = Quaternionf::identity();
  const Quaternionf q = BuildWristRotation(w, forearm, {30.0f, 0.0f, 0.0f});
  // With an identity forearm, a pure 30 degree twist leaves the right axis fixed and turns by
  // exactly that angle.
  EXPECT_VEC3_NEAR(Vector3f::right, QuatRotate(q, Vector3f::right), 1e-6f) << "axis kept";
  EXPECT_NEAR(RotationAngle(q), 30.0f, 0.01f);
}

// Every candidate of a search lies within the side's ranges.
TEST(WristSearch, CandidatesStayWithinTheirRanges) {
  std::mt19937 rng(7);
  for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
    WristLimits& w = WristLimitsForSide(side);
    for (int i = 0; i < 200; ++i) {
      const Quaternionf forearm = RandomRotation(rng);
      const Quaternionf palm = RandomRotation(rng);
      // last is cleared before each search, so each range check sees only that search's angles.
      // The result must also have unit length.
      w.last = WristAngles{};
      const Quaternionf r = WristSearch(w, forearm, palm);
      ASSERT_GE(w.last.twist, w.twistMin);
      ASSERT_LE(w.last.twist, w.twistMax);
      ASSERT_GE(w.last.bend, -80.0f);
      ASSERT_LE(w.last.bend, 80.0f);
      ASSERT_GE(w.last.deviation, -45.0f);
      ASSERT_LE(w.last.deviation, 20.0f);
      ASSERT_NEAR(Magnitude(r), 1.0f, 1e-4f);
    }
  }
}

TEST(WristCorrection, PalmAlongTheForearmNeedsNoCorrection) {
  std::mt19937 rng(11);
  for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
    for (int i = 0; i < 50; ++i) {
      const Quaternionf forearm = RandomRotation(rng);
      // A palm identical to the forearm should need a correction under 0.1 degrees on either side.
      const Quaternionf q = WristCorrection(side, forearm, forearm);
      ASSERT_LT(RotationAngle(q), 0.1f) << "side " << int{side} << " case " << i;
    }
  }
}

// A palm bent far beyond the wrist's reach is turned back toward the forearm.
TEST(WristCorrection, UnreachablePalmIsTurnedBack) {
  const Quaternionf forearm = Quaternionf::identity();
  // A palm turned 170 degrees about forward must end within 100 degrees of the forearm after
  // correction, and the correction itself must exceed 60 degrees.
  const Quaternionf palm = AxisAngleDegrees(Vector3f::forward, 170.0f);
  for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
    const Quaternionf q = WristCorrection(side, forearm, palm);
    const Quaternionf reached = QuatProduct(q, palm);
    EXPECT_LT(AngleBetweenRotations(reached, forearm), 100.0f) << "side " << int{side};
    EXPECT_GT(RotationAngle(q), 60.0f) << "side " << int{side};
  }
}

// One prepared forearm serves search after search: each answer is the one a
// search of its own gives, bit for bit, whatever was searched before.
TEST(WristCorrection, APreparedForearmServesManyPalms) {
  std::mt19937 rng(23);
  for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
    for (int f = 0; f < 8; ++f) {
      const Quaternionf forearm = RandomRotation(rng);
      // One prepared forearm is reused for six palms in turn. memcmp compares exact bytes, so even
      // NaN payloads and signed zeros must match the unprepared call.
      const WristForearm prepared = PrepareWristForearm(forearm);
      for (int p = 0; p < 6; ++p) {
        // Near the forearm, bent some way off it, and anywhere.
        const Quaternionf palm = p < 2   ? forearm
                                 : p < 4 ? QuatProduct(AxisAngleDegrees(Vector3f::forward, 40.0f * p), forearm)
                                         : RandomRotation(rng);
        const Quaternionf alone = WristCorrection(side, forearm, palm);
        const Quaternionf shared = WristCorrection(side, prepared, palm);
        ASSERT_EQ(0, std::memcmp(&alone, &shared, sizeof alone)) << "side " << int{side} << " forearm " << f << " palm " << p;
      }
    }
  }
}

}  // namespace
