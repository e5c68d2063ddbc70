// Hand solver properties over realistic hands of both sides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "digit_oracle.h"
#include "digit_steps.h"
#include "hand_fixtures.h"
#include "math_assertions.h"
#include "qxm/hands/limits.h"
#include "qxm/hands/solver.h"

using namespace qxm::hands;

namespace {

using qxm_test::DegreesBetween;
using qxm_test::SignedAngle;

// Everything one solve produces: the slot sits behind a unique_ptr so Solved can be returned by
// value while outputChain stays inside the same HandSlot; lengths and spacings are the measured
// targets, P the solved points and wrist the rotation SolveHand returns.
struct Solved {
  std::unique_ptr<HandSlot> slot;
  BoneLengths lengths;
  KnuckleSpacings spacings;
  HandPoints P;
  Quaternionf wrist;
};

// Solves a fixture the way the palm export does: lengths from the hand itself.
Solved Solve(const HandPoints& hand, uint8_t side, bool withChain = true) {
  Solved s;
  s.slot = std::make_unique<HandSlot>(side);
  // Lengths and spacings are measured from the very hand being solved, so every test compares the
  // solved points against targets taken from its own input.
  MeasureHand(hand, s.lengths, s.spacings);
  // With withChain false the solver gets nullptr for its chain and fills only P and the returned
  // wrist; WithoutChainGivesTheSamePointsAndWrist compares that against the chained solve.
  s.wrist = SolveHand(*s.slot, s.lengths, &s.spacings, hand, s.P, withChain ? s.slot->outputChain : nullptr);
  return s;
}

// Labels a failure with the fixture name and the side it was solved for, matching the mirrored
// flag passed to MakeHand.
std::string Name(const HandFixture& f, bool mirrored) {
  return std::string(f.name) + (mirrored ? " side 1" : " side 0");
}

// The wrist joint P[0] must come out at the origin, and every bone must match its measured length
// to 2e-6.
TEST(SolveHand, EveryBoneHasItsTargetLength) {
  for (const HandFixture& f : kHandFixtures) {
    for (bool mirrored : {false, true}) {
      const Solved s = Solve(MakeHand(f.shape, mirrored), mirrored ? 1 : 0);
      EXPECT_EQ(s.P[0], Vector3f::zero);
      for (int j = 1; j < kHandJoints; ++j) {
        // Digit bases hang off the wrist and all other joints off the previous one: j = 5 gives 5
        // % 4 == 1 and so parent 0, while j = 6 gives parent 5 and j = 4 gives parent 3.
        const int parent = (j % 4 == 1) ? 0 : j - 1;
        EXPECT_NEAR(Distance(s.P[j], s.P[parent]), s.lengths[j], 2e-6f) << Name(f, mirrored) << " bone " << j;
      }
    }
  }
}

// spacings[0..2] are the gaps between adjacent knuckles 5-9, 9-13 and 13-17; they must be restored
// to 2e-5, a looser bound than the one used for bone lengths.
TEST(SolveHand, KnuckleSpacingIsRestored) {
  for (const HandFixture& f : kHandFixtures) {
    for (bool mirrored : {false, true}) {
      const Solved s = Solve(MakeHand(f.shape, mirrored), mirrored ? 1 : 0);
      EXPECT_NEAR(Distance(s.P[5], s.P[9]), s.spacings[0], 2e-5f) << Name(f, mirrored);
      EXPECT_NEAR(Distance(s.P[9], s.P[13]), s.spacings[1], 2e-5f) << Name(f, mirrored);
      EXPECT_NEAR(Distance(s.P[13], s.P[17]), s.spacings[2], 2e-5f) << Name(f, mirrored);
    }
  }
}

TEST(SolveHand, ChainFollowsTheSolvedPoints) {
  for (const HandFixture& f : kHandFixtures) {
    for (bool mirrored : {false, true}) {
      const Solved s = Solve(MakeHand(f.shape, mirrored), mirrored ? 1 : 0);
      // outputChain is indexed like P, with one Transform per joint, and each world position must
      // land on its solved point.
      const Transform* chain = s.slot->outputChain;
      for (int i = 0; i < kHandJoints; ++i) {
        const Vector3f p = chain[i].GetPosition();
        EXPECT_NEAR(Distance(p, s.P[i]), 0.0f, 2e-6f) << Name(f, mirrored) << " joint " << i;
      }
      // Tips 4, 8, 12, 16 and 20 have no child bone to aim at, so their local rotation is expected
      // to stay identity.
      for (int tip = 4; tip <= 20; tip += 4) EXPECT_EQ(chain[tip].GetLocalRotation(), Quaternionf::identity());
      // The wrist returned by SolveHand and the world rotation of chain joint 0 must agree within
      // 0.05.
      const Quaternionf w = chain[0].GetRotation();
      EXPECT_LT(AngleBetweenRotations(w, s.wrist), 0.05f) << Name(f, mirrored);
    }
  }
}

// Writing the chain must not feed back into the solve: points are compared with zero tolerance and
// the wrist quaternions for exact equality.
TEST(SolveHand, WithoutChainGivesTheSamePointsAndWrist) {
  for (const HandFixture& f : kHandFixtures) {
    const HandPoints hand = MakeHand(f.shape, false);
    const Solved with = Solve(hand, 0, true);
    const Solved without = Solve(hand, 0, false);
    EXPECT_POINTS_NEAR(with.P, without.P, kHandJoints, 0.0f) << f.name;
    EXPECT_EQ(with.wrist, without.wrist) << f.name;
  }
}

TEST(SolveHand, TranslatedInputGivesTheSameHand) {
  for (const HandFixture& f : kHandFixtures) {
    for (bool mirrored : {false, true}) {
      const HandPoints hand = MakeHand(f.shape, mirrored);
      const Solved a = Solve(hand, mirrored ? 1 : 0);
      // Shifting every input point by one offset must leave the solved points unchanged, because
      // the solved wrist is always placed at the origin.
      const Solved b = Solve(Translated(hand, Vector3f(-3.5f, 2.25f, 10.0f)), mirrored ? 1 : 0);
      EXPECT_POINTS_NEAR(a.P, b.P, kHandJoints, 2e-5f) << Name(f, mirrored);
      EXPECT_LT(AngleBetweenRotations(a.wrist, b.wrist), 0.05f) << Name(f, mirrored);
    }
  }
}

// The side conventions mirror each other: a side-1 hand that is the mirror
// image of a side-0 hand solves to the mirror image of its points.
TEST(SolveHand, SidesSolveMirrorImages) {
  for (const HandFixture& f : kHandFixtures) {
    const Solved left = Solve(MakeHand(f.shape, false), 0);
    const Solved right = Solve(MakeHand(f.shape, true), 1);
    // The mirror of the side-0 solve is compared with the side-1 solve to 2e-5, so a sign slip in
    // either side's convention fails here.
    EXPECT_POINTS_NEAR(Mirrored(left.P), right.P, kHandJoints, 2e-5f) << f.name;
  }
}

// Flattened digit joints end within their hinge ranges: the first hinge
// bends -10..110 degrees about the digit's plane normal, the second -25..105.
TEST(SolveHand, DigitHingesEndWithinTheirRanges) {
  for (const HandFixture& f : kHandFixtures) {
    for (bool mirrored : {false, true}) {
      const Solved s = Solve(MakeHand(f.shape, mirrored), mirrored ? 1 : 0);
      for (int a : {1, 5, 9, 13, 17}) {
        // Each digit joint's local z axis is -n.
        const Vector3f n = -QuatRotate(s.slot->outputChain[a].GetRotation(), Vector3f::forward);
        // first is the bend between the proximal and middle bones and second the bend between the
        // middle and distal bones, both signed about n; the 0.05 degree slack on the bounds covers
        // float error.
        const float first = SignedAngle(s.P[a + 1] - s.P[a], s.P[a + 2] - s.P[a + 1], n);
        const float second = SignedAngle(s.P[a + 2] - s.P[a + 1], s.P[a + 3] - s.P[a + 2], n);
        EXPECT_GE(first, -10.05f) << Name(f, mirrored) << " digit " << a;
        EXPECT_LE(first, 110.05f) << Name(f, mirrored) << " digit " << a;
        EXPECT_GE(second, -25.05f) << Name(f, mirrored) << " digit " << a;
        EXPECT_LE(second, 105.05f) << Name(f, mirrored) << " digit " << a;
      }
    }
  }
}

// A fist within the natural ranges keeps its bends (up to the solver's
// fan and pull corrections of a few degrees).
TEST(SolveHand, NaturalFistKeepsItsFingerBends) {
  // Side 0 only; the thumb (base 1) is left out, and the four fingers are checked against the
  // table below to within 3 degrees.
  const Solved s = Solve(MakeHand(HandShape::Fist, false), 0);
  // Expected bends in degrees for each finger base; all of them lie inside the hinge ranges, so
  // only the corrections noted above may move them.
  const struct {
    int base;
    float first, second;
  } fingers[] = {{5, 95, 60}, {9, 95, 60}, {13, 90, 60}, {17, 90, 55}};
  for (const auto& finger : fingers) {
    const int a = finger.base;
    const Vector3f n = -QuatRotate(s.slot->outputChain[a].GetRotation(), Vector3f::forward);
    EXPECT_NEAR(SignedAngle(s.P[a + 1] - s.P[a], s.P[a + 2] - s.P[a + 1], n), finger.first, 3.0f) << a;
    EXPECT_NEAR(SignedAngle(s.P[a + 2] - s.P[a + 1], s.P[a + 3] - s.P[a + 2], n), finger.second, 3.0f) << a;
  }
}

// An all-zero input gives no palm to solve from, so the call must return identity and leave a
// fresh slot's chain at zero positions and identity rotations.
TEST(SolveHand, PalmlessInputLeavesTheChainAndGivesIdentity) {
  auto slot = std::make_unique<HandSlot>(0);
  BoneLengths lengths;
  KnuckleSpacings spacings;
  const HandPoints none{};
  MeasureHand(none, lengths, spacings);
  HandPoints P;
  EXPECT_EQ(SolveHand(*slot, lengths, &spacings, none, P, slot->outputChain), Quaternionf::identity());
  HandPose pose;
  ReadHandPose(slot->outputChain, pose);
  for (int i = 0; i < kHandJoints; ++i) {
    EXPECT_EQ(pose[i].position, Vector3f::zero);
    EXPECT_EQ(pose[i].rotation, Quaternionf::identity());
  }

  // After a real Pinch solve, a second palmless solve must leave every byte of the read-back pose
  // as the Pinch left it, so a palmless solve does not touch the chain.
  const HandPoints hand = MakeHand(HandShape::Pinch, false);
  MeasureHand(hand, lengths, spacings);
  SolveHand(*slot, lengths, &spacings, hand, P, slot->outputChain);
  HandPose solved;
  ReadHandPose(slot->outputChain, solved);
  MeasureHand(none, lengths, spacings);
  SolveHand(*slot, lengths, &spacings, none, P, slot->outputChain);
  ReadHandPose(slot->outputChain, pose);
  EXPECT_EQ(std::memcmp(&pose, &solved, sizeof pose), 0);
}

TEST(SolveHandWithWrist, PalmAlongTheForearmIsNotTurned) {
  const HandPoints hand = MakeHand(HandShape::Open, false);
  // The plain solve supplies a wrist rotation; using it as the forearm's rotation puts the palm
  // exactly along the forearm.
  const Solved plain = Solve(hand, 0);
  Transform forearm;
  forearm.SetRotation(plain.wrist);
  auto slot = std::make_unique<HandSlot>(0);
  HandPoints P;
  Quaternionf relative;
  // relative receives the wrist rotation relative to the forearm; here it must be near zero, and
  // the points must equal the plain solve to 1e-5.
  SolveHandWithWrist(*slot, relative, forearm, plain.lengths, &plain.spacings, hand, P, slot->outputChain);
  EXPECT_POINTS_NEAR(plain.P, P, kHandJoints, 1e-5f);
  EXPECT_LT(RotationAngle(relative), 0.1f);
  for (int i = 0; i < kHandJoints; ++i) {
    EXPECT_NEAR(Distance(slot->outputChain[i].GetPosition(), P[i]), 0.0f, 2e-6f) << "joint " << i;
  }
}

TEST(SolveHandWithWrist, BentPalmIsTurnedWithItsChain) {
  // A mirrored fist on side 1, so the wrist path is also checked under the other side's
  // convention.
  const HandPoints hand = MakeHand(HandShape::Fist, true);
  const Solved plain = Solve(hand, 1);
  Transform forearm;
  // Forearm turned 150 degrees against the palm: out of the wrist's reach.
  forearm.SetRotation(QuatProduct(AxisAngleDegrees(Vector3f::forward, 150.0f), plain.wrist));
  auto slot = std::make_unique<HandSlot>(1);
  HandPoints P;
  Quaternionf relative;
  SolveHandWithWrist(*slot, relative, forearm, plain.lengths, &plain.spacings, hand, P, slot->outputChain);
  const Quaternionf wrist = slot->outputChain[0].GetRotation();
  // The chain wrist must move more than 30 away from the plain wrist, and the forearm rotation
  // times relative must reproduce it to 0.05.
  EXPECT_GT(AngleBetweenRotations(wrist, plain.wrist), 30.0f);
  EXPECT_LT(AngleBetweenRotations(QuatProduct(forearm.GetRotation(), relative), wrist), 0.05f);
  for (int i = 0; i < kHandJoints; ++i) {
    EXPECT_NEAR(Distance(slot->outputChain[i].GetPosition(), P[i]), 0.0f, 2e-6f) << "joint " << i;
    // Each point keeps its distance from the origin, where the wrist sits, so the hand is only
    // turned about the wrist joint.
    EXPECT_NEAR(Magnitude(P[i]), Magnitude(plain.P[i]), 2e-6f) << "turned about the wrist";
  }
}

// The knuckle fan: a knuckle off its fan direction is turned toward it, less
// 1 degree about the lateral axis and 2 degrees about the palm normal.
TEST(SolveFinger, KnuckleFanKeepsSmallOffsetsAndShrinksLargeOnes) {
  // spread is the fan direction's angle from forward about the normal, offset is how far the
  // knuckle is turned off that direction about the chosen axis, and wantOffset is where it must
  // end.
  struct Case {
    const char* name;
    float spread;  // fan direction about the normal
    bool aboutLateral;
    float offset, wantOffset;
  };
  const Case cases[] = {
      {"1.5 about the normal kept", 10.5f, false, 1.5f, 1.5f},
      {"5 about the normal -> 2", 10.5f, false, 5.0f, 2.0f},
      {"-7 about the normal -> -2", -3.5f, false, -7.0f, -2.0f},
      {"0.8 about lateral kept", 0.0f, true, 0.8f, 0.8f},
      {"4 about lateral -> 1", 0.0f, true, 4.0f, 1.0f},
  };
  const Vector3f normal(0.0f, 0.0f, 1.0f), forward(0.0f, 1.0f, 0.0f);
  const Vector3f lateral = Cross(normal, forward);
  for (const Case& c : cases) {
    // target is the fan direction and dir the knuckle direction turned off it; spread 10.5 with
    // offset 5 about the normal puts dir 15.5 degrees from forward, and the solver must pull it
    // back to 12.5.
    const Vector3f target = QuatRotate(AxisAngleDegrees(normal, c.spread), forward);
    const Vector3f axis = c.aboutLateral ? lateral : normal;
    const Vector3f dir = QuatRotate(AxisAngleDegrees(axis, c.offset), target);
    HandPoints P{};
    BoneLengths lengths;
    P[5] = dir * 0.5f;
    lengths[5] = 0.5f;
    for (int k = 6; k <= 8; ++k) {  // a straight finger along its knuckle
      P[k] = P[k - 1] + dir * 0.2f;
      lengths[k] = 0.2f;
    }
    // The finger is straight and every bone already has its length, so only the knuckle direction
    // should change; no chain is passed.
    SolveFinger(lengths, P, normal, forward, 5, 9, c.spread, nullptr);
    EXPECT_NEAR(SignedAngle(target, P[5], axis), c.wantOffset, 0.02f) << c.name;
    // The knuckle stays 0.5 from the wrist: it is turned, not moved along its bone.
    EXPECT_NEAR(Magnitude(P[5]), 0.5f, 1e-6f) << c.name;
  }
}

// The thumb's base lies within 30 degrees of its rest direction, and its
// second bone within 30 degrees of bend and of sideways swing from it.
TEST(LimitThumbBase, BaseAndSecondBoneAreLimited) {
  // bone selects which bone is turned off rest, sideways makes the turn about the rest normal
  // instead of the bend axis, and wantDegrees is the angle that must remain after limiting.
  struct Case {
    const char* name;
    int bone;  // 1: the base bone (wrist to P1), 2: the second bone
    bool sideways;
    float degrees, wantDegrees;
  };
  const Case cases[] = {
      {"base 20 kept", 1, false, 20, 20},        {"base 50 -> 30", 1, false, 50, 30},
      {"base sideways 70 -> 30", 1, true, 70, 30}, {"bend 20 kept", 2, false, 20, 20},
      {"bend 50 -> 30", 2, false, 50, 30},       {"sideways 20 kept", 2, true, 20, 20},
      {"sideways 50 -> 30", 2, true, 50, 30},
  };
  const Vector3f normal(0.0f, 0.0f, 1.0f), forward(0.0f, 1.0f, 0.0f);
  for (const Case& c : cases) {
    Vector3f restDir, restSide;
    // restDir is read again after LimitThumbBase, so originalRest keeps its value from before the
    // call, and the base bone is measured against that.
    ThumbRestFrame(0, normal, forward, restDir, restSide);
    const Vector3f restNormal = Cross(restDir, restSide);
    const Vector3f originalRest = restDir;
    // Bent about R x N, or swung sideways about N; twist-free side vector.
    const Quaternionf turn = AxisAngleDegrees(c.sideways ? restNormal : Cross(restDir, restNormal), c.degrees);
    // For bone 1 the base and all later bones turn together; for bone 2 the base stays on restDir
    // and only bones 2 to 4 turn, each 0.2 long after a 0.3 base.
    const Vector3f baseDir = c.bone == 1 ? QuatRotate(turn, restDir) : restDir;
    const Vector3f boneDir = QuatRotate(turn, restDir);
    Vector3f n = QuatRotate(turn, restSide);
    HandPoints P{};
    P[1] = baseDir * 0.3f;
    for (int k = 2; k <= 4; ++k) P[k] = P[k - 1] + boneDir * 0.2f;
    LimitThumbBase(P, forward, restDir, restSide, n);
    const Vector3f measured = c.bone == 1 ? P[1] : P[2] - P[1];
    const Vector3f reference = c.bone == 1 ? originalRest : restDir;
    // Each case ends at its input angle when that is at most 30 and at 30 otherwise (base 50 ->
    // 30), and the second bone keeps its 0.2 length.
    EXPECT_NEAR(DegreesBetween(measured, reference), c.wantDegrees, 0.05f) << c.name;
    EXPECT_NEAR(Distance(P[2], P[1]), 0.2f, 1e-6f) << c.name;
  }
}

// The knuckle joint of a straight finger: bend up to 65 degrees about the
// rest frame (the palm bone tilted 30 degrees), sideways up to 15.
TEST(LimitKnuckleJoint, BendAndSidewaysSwingAreLimited) {
  struct Case {
    const char* name;
    bool sideways;
    float degrees, wantDegrees;
  };
  // wantDegrees is an unsigned angle from restDir, so bend -80 expects 65 and sideways -30 expects
  // 15.
  const Case cases[] = {
      {"bend 40 kept", false, 40, 40},      {"bend 80 -> 65", false, 80, 65},
      {"bend -80 -> -65", false, -80, 65},  {"sideways 10 kept", true, 10, 10},
      {"sideways 30 -> 15", true, 30, 15},  {"sideways -30 -> -15", true, -30, 15},
  };
  const Vector3f forward(0.0f, 1.0f, 0.0f), palmNormal(0.0f, 0.0f, 1.0f);
  const Vector3f lateral = Cross(palmNormal, forward);
  // The rest frame is the palm frame tilted 30 degrees about lateral; bends turn about restDir x
  // restNormal and sideways swings turn about restNormal.
  const Quaternionf tilt = AxisAngleDegrees(lateral, 30.0f);
  const Vector3f restDir = QuatRotate(tilt, forward);
  const Vector3f restNormal = QuatRotate(tilt, palmNormal);
  for (const Case& c : cases) {
    const Quaternionf turn = AxisAngleDegrees(c.sideways ? restNormal : Cross(restDir, restNormal), c.degrees);
    // The knuckle P[5] sits 0.5 along forward, followed by straight bones of 0.4, 0.3 and 0.2 in
    // the turned direction; n starts perpendicular to that bone.
    const Vector3f bone = QuatRotate(turn, restDir);
    Vector3f n = QuatRotate(turn, Cross(restNormal, restDir));
    HandPoints P{};
    P[5] = forward * 0.5f;
    P[6] = P[5] + bone * 0.4f;
    P[7] = P[6] + bone * 0.3f;
    P[8] = P[7] + bone * 0.2f;
    LimitKnuckleJoint(P, 5, 9, lateral, palmNormal, n);
    const Vector3f limited = P[6] - P[5];
    EXPECT_NEAR(DegreesBetween(limited, restDir), c.wantDegrees, 0.05f) << c.name;
    // P[8] - P[5] staying parallel to the first bone means the straight digit turns as one piece,
    // and n staying perpendicular shows that n is turned along with it.
    EXPECT_NEAR(Distance(UnitOrZero(P[8] - P[5]), UnitOrZero(limited)), 0.0f, 1e-5f) << c.name << ": stays straight";
    EXPECT_NEAR(Dot(n, UnitOrZero(limited)), 0.0f, 1e-5f) << c.name << ": normal turns with the bone";
  }
}

// A flattened finger along y, bent about n = z: the first hinge allows
// 50 +- 60 degrees, the second 40 +- 65.
TEST(LimitHingeJoints, BendsAreKeptOrBroughtToTheNearestBound) {
  // Bends are in degrees: first is the middle bone's angle from the proximal bone, and second the
  // distal bone's angle from the middle bone.
  struct Case {
    float first, second;          // input bends
    float wantFirst, wantSecond;  // after limiting
  };
  // The limits are -10..110 and -25..105: the first bend maps 130 -> 110 and -20 -> -10, the
  // second maps 120 -> 105 and -40 -> -25, and -60/170 clamps both.
  const Case cases[] = {
      {100, 40, 100, 40},   {130, 40, 110, 40},  {-20, 40, -10, 40}, {110, 105, 110, 105},
      {50, 120, 50, 105},   {50, -40, 50, -25},  {0, 0, 0, 0},       {-60, 170, -10, 105},
  };
  const Vector3f n(0.0f, 0.0f, 1.0f);
  for (const Case& c : cases) {
    HandPoints P{};
    const Vector3f y(0.0f, 1.0f, 0.0f);
    P[5] = Vector3f(0.0f, 0.5f, 0.0f);
    P[6] = P[5] + y * 0.4f;
    P[7] = P[6] + QuatRotate(AxisAngleDegrees(n, c.first), y) * 0.3f;
    // The distal bone is built at the summed angle first + second, so second is relative; {130,
    // 40} still expecting 40 shows the distal bone follows when the middle bone is clamped.
    P[8] = P[7] + QuatRotate(AxisAngleDegrees(n, c.first + c.second), y) * 0.2f;
    LimitHingeJoints(P, n, 5, 9);
    EXPECT_NEAR(SignedAngle(P[6] - P[5], P[7] - P[6], n), c.wantFirst, 0.02f) << c.first << "/" << c.second;
    EXPECT_NEAR(SignedAngle(P[7] - P[6], P[8] - P[7], n), c.wantSecond, 0.02f) << c.first << "/" << c.second;
    // The last bone keeps its 0.2 length after both clamps.
    EXPECT_NEAR(Distance(P[8], P[7]), 0.2f, 1e-6f);
  }
}

}  // namespace
