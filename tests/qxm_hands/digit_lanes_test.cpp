// The four fingers and the thumb solved in lanes against the scalar digit
// oracle, byte for byte: the landmarks and every chain joint's
// local pose and change flag, for both sides, over realistic, random and
// degenerate hands (the lanes' scalar fallbacks), with the wrist at the
// root, under a turned forearm, under a scaled one and with a joint linked
// elsewhere (the chain writer's fallbacks).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "digit_lanes.h"
#include "digit_oracle.h"
#include "digit_steps.h"
#include "hand_fixtures.h"
#include "qxm/hands/solver.h"
#include "test_rotations.h"

using namespace qxm::hands;

namespace {

struct HandCase {
  std::string name;
  HandPoints points;  // solver space, wrist at the origin
  Vector3f normal;
  Vector3f forward;
};

// The palm frame when the hand has one, else a fixed one.
HandCase MakeCase(std::string name, const HandPoints& points) {
  HandCase c{std::move(name), points, Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f)};
  Vector3f forward;
  Vector3f normal;
  if (PalmFrame(0, points, forward, normal)) {
    c.forward = forward;
    c.normal = normal;
  }
  return c;
}

std::vector<HandCase> Cases() {
  std::vector<HandCase> cases;
  for (const HandFixture& f : kHandFixtures) {
    for (bool mirrored : {false, true}) {
      const HandPoints hand = MakeHand(f.shape, mirrored);
      BoneLengths lengths;
      KnuckleSpacings spacings;
      MeasureHand(hand, lengths, spacings);
      HandPoints P;
      RebuildWithLengths(lengths, hand, P);
      cases.push_back(MakeCase(std::string(f.name) + (mirrored ? " mirrored" : ""), P));
    }
  }
  // Random landmarks: folded-back digits, opposite directions, traces below
  // zero.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> length(0.0f, 0.05f);
  for (int n = 0; n < 40; ++n) {
    HandPoints P{};
    for (int j = 1; j < kHandJoints; ++j) P[j] = P[HandParent(j)] + qxm_test::RandomDirection(rng) * length(rng);
    cases.push_back(MakeCase("random " + std::to_string(n), P));
  }
  const HandPoints base = cases[0].points;
  HandPoints collapsed = base;
  for (int j = 10; j < 13; ++j) collapsed[j] = collapsed[9];  // zero-length bones
  cases.push_back(MakeCase("collapsed middle", collapsed));
  HandPoints folded = base;
  folded[15] = folded[14] - (folded[14] - folded[13]);  // a bone straight back
  folded[16] = folded[13];
  cases.push_back(MakeCase("folded ring", folded));
  HandPoints nan = base;
  nan[7].y = std::numeric_limits<float>::quiet_NaN();
  cases.push_back(MakeCase("nan index", nan));
  HandPoints nanThumb = base;
  nanThumb[3].x = std::numeric_limits<float>::quiet_NaN();
  cases.push_back(MakeCase("nan thumb", nanThumb));
  HandPoints backThumb = base;
  for (int j = 2; j < 5; ++j) backThumb[j] = backThumb[1] - (backThumb[j] - backThumb[1]);  // folded onto the palm
  cases.push_back(MakeCase("thumb folded back", backThumb));
  HandPoints huge = base;
  huge[20] = Vector3f(1e20f, -1e20f, 1e20f);
  cases.push_back(MakeCase("huge little tip", huge));
  return cases;
}

enum class Mount { root, turnedForearm, scaledForearm, relinkedJoint };

// A hand chain of `slot` with its wrist placed as SolveHand places it.
void Prepare(Mount mount, HandSlot& slot, Transform& forearm) {
  Transform* chain = slot.outputChain;
  if (mount != Mount::root) {
    forearm.SetPosition(Vector3f(0.3f, -0.1f, 1.2f));
    forearm.SetRotation(Normalize(Quaternionf(0.2f, -0.5f, 0.1f, 0.8f)));
    if (mount == Mount::scaledForearm) forearm.SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    chain[0].SetParent(&forearm, KeepWorldPose);
  }
  if (mount == Mount::relinkedJoint) chain[10].SetParent(&chain[0], KeepWorldPose);
  chain[0].SetPosition(Vector3f::zero);
  chain[0].SetRotation(Normalize(Quaternionf(-0.3f, 0.4f, 0.2f, 0.7f)));
}

bool SameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

TEST(DigitLanes, SolveLikeTheScalarSolverByteForByte) {
  const std::vector<HandCase> cases = Cases();
  const BoneLengths lengths = [] {
    BoneLengths l;
    KnuckleSpacings s;
    MeasureHand(MakeHand(HandShape::Open, false), l, s);
    return l;
  }();
  for (const HandCase& c : cases) {
    for (Mount mount : {Mount::root, Mount::turnedForearm, Mount::scaledForearm, Mount::relinkedJoint}) {
      for (float fan : {7.0f, -7.0f, 23.5f, -40.0f}) {
        const uint8_t side = fan > 0.0f ? 1 : 0;
        const std::string where = c.name + ", mount " + std::to_string(static_cast<int>(mount)) + ", fan " +
                                  std::to_string(fan);
        auto scalarSlot = std::make_unique<HandSlot>(side);
        auto laneSlot = std::make_unique<HandSlot>(side);
        Transform scalarForearm;
        Transform laneForearm;
        Prepare(mount, *scalarSlot, scalarForearm);
        Prepare(mount, *laneSlot, laneForearm);

        HandPoints scalarP = c.points;
        HandPoints laneP = c.points;
        const float spreads[4] = {1.5f * fan, 0.5f * fan, -0.5f * fan, -1.5f * fan};
        for (int d = 0; d < 4; ++d) {
          const int end = 9 + 4 * d;
          SolveFinger(lengths, scalarP, c.normal, c.forward, d == 0 ? 1 : end - 4, end, spreads[d],
                      scalarSlot->outputChain);
        }
        SolveThumb(side, lengths, scalarP, c.normal, c.forward, scalarSlot->outputChain);
        {
          PoseCache poses(laneSlot->outputChain, kHandJoints);
          SolveDigits(side, lengths, laneP, c.normal, c.forward, fan, &poses);
        }

        EXPECT_TRUE(SameBytes(&scalarP, &laneP, sizeof laneP)) << where;
        for (int j = 0; j < kHandJoints; ++j) {
          const Transform& a = scalarSlot->outputChain[j];
          const Transform& b = laneSlot->outputChain[j];
          const Vector3f pa = a.GetLocalPosition();
          const Vector3f pb = b.GetLocalPosition();
          const Quaternionf qa = a.GetLocalRotation();
          const Quaternionf qb = b.GetLocalRotation();
          EXPECT_TRUE(SameBytes(&pa, &pb, sizeof pa)) << where << ", joint " << j;
          EXPECT_TRUE(SameBytes(&qa, &qb, sizeof qa)) << where << ", joint " << j;
          EXPECT_EQ(a.GetChangedFlag(), b.GetChangedFlag()) << where << ", joint " << j;
        }
      }
    }
  }
}

}  // namespace
