// The palm exports, called through the built library loaded by path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "hand_fixtures.h"
#include "math_assertions.h"
#include "qxm/hands/hand_state.h"
#include "qxm/hands/palm_exports.h"
#include "lumacast/shared_library.h"

using namespace qxm::hands;

namespace {

using CalcPalmTfmsFn = decltype(&CalcPalmTfms);
// A host that passes the side as a full register (e.g. a 32-bit int).
using CalcPalmTfmsIntFn = void (*)(uint32_t, const HandPoints*, HandPose*);
using TestPalmsFn = decltype(&TestPalms);

// The built library beside the test program, loaded once per process.
const lumacast::SharedLibrary& QxmLibrary() {
  // The static library is built once; a later call retries the open only while the library is
  // closed and no error has been recorded, so a failed load keeps its message for SetUp to print.
  static lumacast::SharedLibrary library;
  if (!library.IsOpen() && library.Error().empty()) library.OpenBesideExecutable(QXM_LIBRARY_FILE);
  return library;
}

class PalmExports : public ::testing::Test {
 protected:
  void SetUp() override {
    const lumacast::SharedLibrary& lib = QxmLibrary();
    ASSERT_TRUE(lib.IsOpen()) << lib.Error();
    calc = lib.FindFunction<CalcPalmTfmsFn>("CalcPalmTfms");
    // The same export, seen through a 32-bit side parameter, lets the low-byte test pass values
    // that do not fit in a byte.
    calcInt = lib.FindFunction<CalcPalmTfmsIntFn>("CalcPalmTfms");
    testPalms = lib.FindFunction<TestPalmsFn>("TestPalms");
    ASSERT_NE(calc, nullptr);
    ASSERT_NE(testPalms, nullptr);
  }

  HandPose Calc(uint8_t side, const HandPoints& hand) {
    HandPose pose;
    // A nonzero fill means a field the export leaves unwritten cannot match a real pose by chance,
    // as an all-zero one might.
    std::memset(static_cast<void*>(&pose), 0x7f, sizeof pose);
    calc(side, &hand, &pose);
    return pose;
  }

  CalcPalmTfmsFn calc = nullptr;
  CalcPalmTfmsIntFn calcInt = nullptr;
  TestPalmsFn testPalms = nullptr;
};

// Bytewise comparison, so two poses match only when identical bit for bit.
bool SamePose(const HandPose& a, const HandPose& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// For each fixture hand on both sides, the wrist lands at the origin with a unit rotation, the
// tips (joints 4, 8, 12, 16, 20) have identity rotations, and every joint's local offset is as
// long as the measured bone.
TEST_F(PalmExports, WristAtOriginTipsUnrotatedBonesAtTheirLengths) {
  for (const HandFixture& f : kHandFixtures) {
    for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
      const HandPoints hand = MakeHand(f.shape, side == 1);
      BoneLengths lengths;
      KnuckleSpacings spacings;
      MeasureHand(hand, lengths, spacings);
      const HandPose pose = Calc(side, hand);
      const std::string what = std::string(f.name) + " side " + std::to_string(side);
      EXPECT_EQ(pose[0].position, Vector3f::zero) << what;
      EXPECT_NEAR(Magnitude(Quaternionf(pose[0].rotation)), 1.0f, 1e-5f) << what;
      for (int tip = 4; tip <= 20; tip += 4) EXPECT_EQ(pose[tip].rotation, Quaternionf::identity()) << what;
      for (int j = 1; j < kHandJoints; ++j) {
        EXPECT_NEAR(Magnitude(pose[j].position), lengths[j], 2e-6f) << what << " bone " << j;
      }
    }
  }
}

// Since the wrist is placed at the origin, shifting the whole hand by (7, -1.5, 30) must leave the
// pose unchanged within tolerance.
TEST_F(PalmExports, TranslatedHandGivesTheSamePose) {
  for (const HandFixture& f : kHandFixtures) {
    for (uint8_t side : {uint8_t{0}, uint8_t{1}}) {
      const HandPoints hand = MakeHand(f.shape, side == 1);
      const HandPose a = Calc(side, hand);
      const HandPose b = Calc(side, Translated(hand, Vector3f(7.0f, -1.5f, 30.0f)));
      EXPECT_POSES_NEAR(a, b, kHandJoints, 2e-5f, 1e-5f) << f.name << " side " << int{side};
    }
  }
}

TEST_F(PalmExports, OnlyTheLowByteOfTheSideCounts) {
  const HandPoints hand = MakeHand(HandShape::Pinch, true);
  HandPose side1 = Calc(1, hand);
  HandPose side0 = Calc(0, hand);
  // The two sides must differ, or the equalities below would prove nothing.
  ASSERT_FALSE(SamePose(side0, side1));
  // Sides 2 and 255 read like side 1; through the wide signature, 256 has low byte 0 and gives
  // side 0, while 0x1201 has low byte 1 and gives side 1.
  EXPECT_TRUE(SamePose(Calc(2, hand), side1));
  EXPECT_TRUE(SamePose(Calc(255, hand), side1));
  HandPose pose;
  calcInt(256, &hand, &pose);
  EXPECT_TRUE(SamePose(pose, side0));
  calcInt(0x1201, &hand, &pose);
  EXPECT_TRUE(SamePose(pose, side1));
}

// Each side keeps its own last pose: the fist on side 0 and the open hand on side 1 come back
// separately when an all-zero hand is passed.
TEST_F(PalmExports, HandWithoutPalmReturnsThePreviousPoseOfThatSide) {
  const HandPoints fist = MakeHand(HandShape::Fist, false);
  const HandPoints open = MakeHand(HandShape::Open, true);
  const HandPose fistPose = Calc(0, fist);
  const HandPose openPose = Calc(1, open);
  const HandPoints none{};
  EXPECT_TRUE(SamePose(Calc(0, none), fistPose));
  EXPECT_TRUE(SamePose(Calc(1, none), openPose));
  // A null hand reads as a hand without palm; a null output is skipped.
  HandPose pose;
  calc(0, nullptr, &pose);
  EXPECT_TRUE(SamePose(pose, fistPose));
  // With a null output, the fist is still stored as side 1's last pose, as the following check
  // shows.
  calc(1, &fist, nullptr);
  EXPECT_TRUE(SamePose(Calc(1, none), Calc(1, fist)));
}

// The second hand is ignored: the same hand, another hand and null all give identical poses, and
// null outputs must be tolerated.
TEST_F(PalmExports, TestPalmsDependsOnTheFirstHandOnly) {
  const HandPoints handA = MakeHand(HandShape::Open, false);
  HandPose a1, b1, a2, b2;
  testPalms(&handA, &handA, &a1, &b1);
  const HandPoints other = MakeHand(HandShape::Fist, true);
  testPalms(&handA, &other, &a2, &b2);
  EXPECT_TRUE(SamePose(a1, a2));
  EXPECT_TRUE(SamePose(b1, b2));
  testPalms(&handA, nullptr, &a2, &b2);
  EXPECT_TRUE(SamePose(a1, a2));
  EXPECT_TRUE(SamePose(b1, b2));
  testPalms(&handA, &other, nullptr, nullptr);
}

TEST_F(PalmExports, TestPalmsPutsEachWristAtItsForearm) {
  for (const HandFixture& f : kHandFixtures) {
    const HandPoints hand = MakeHand(f.shape, false);
    HandPose a, b;
    testPalms(&hand, nullptr, &a, &b);
    // The two wrists sit at fixed points that mirror each other in x, whatever the hand.
    EXPECT_NEAR(Distance(a[0].position, Vector3f(-0.284562f, 0.013859f, 1.1141270f)), 0.0f, 1e-6f) << f.name;
    EXPECT_NEAR(Distance(b[0].position, Vector3f(0.284562f, 0.013859f, 1.1141270f)), 0.0f, 1e-6f) << f.name;
    BoneLengths lengths;
    KnuckleSpacings spacings;
    MeasureHand(hand, lengths, spacings);
    for (int j = 1; j < kHandJoints; ++j) {
      // Both poses keep the first hand's measured bone lengths, the second being its mirror image.
      EXPECT_NEAR(Magnitude(a[j].position), lengths[j], 2e-6f) << f.name << " bone " << j;
      EXPECT_NEAR(Magnitude(b[j].position), lengths[j], 2e-6f) << f.name << " mirrored bone " << j;
    }
    for (int tip = 4; tip <= 20; tip += 4) {
      EXPECT_EQ(a[tip].rotation, Quaternionf::identity());
      EXPECT_EQ(b[tip].rotation, Quaternionf::identity());
    }
  }
}

}  // namespace
