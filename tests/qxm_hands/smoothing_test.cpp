// Smoothing filters: start-up transients, limits after every step, the
// follower's dead band and the moving statistics.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qxm/hands/smoothing.h"

using namespace qxm::hands;

namespace {

// A bumpy input: steps, a ramp, a spike and noise-like wiggles.
std::vector<float> BumpyInput() {
  std::vector<float> v;
  for (int i = 0; i < 200; ++i) {
    float x = (i / 20) % 2 ? 1.0f : 0.0f;
    x += 0.02f * static_cast<float>(i % 7) - 0.06f;
    if (i > 100 && i < 140) x += 0.05f * static_cast<float>(i - 100);
    if (i == 150) x += 5.0f;
    v.push_back(x);
  }
  return v;
}

struct FreshFilter {
  const char* name;
  std::function<float(float)> feed;
};

std::vector<FreshFilter> AllFilters() {
  auto base = std::make_shared<PhySmoother>();
  auto k = std::make_shared<PhySmootherK>();
  auto follow = std::make_shared<PhySmootherFollow>();
  auto non = std::make_shared<PhySmootherNon>();
  auto chain = std::make_shared<PhySmootherChain>(1.0f);
  return {
      {"PhySmoother", [base](float x) { return base->Feed(x).out; }},
      {"PhySmootherK", [k](float x) { return k->Feed(x).out; }},
      {"PhySmootherFollow", [follow](float x) { return follow->Feed(x).out; }},
      {"PhySmootherNon", [non](float x) { return non->Feed(x).out; }},
      {"PhySmootherChain", [chain](float x) { return chain->Filter(x); }},
  };
}

TEST(PhySmootherFamily, FirstSamplePassesThroughUnchanged) {
  for (float first : {0.0f, 0.5f, -3.25f, 1234.5f}) {
    for (FreshFilter& f : AllFilters()) {
      EXPECT_EQ(f.feed(first), first) << f.name << " first " << first;
    }
  }
}

TEST(PhySmootherFamily, ConstantZeroStaysZero) {
  for (FreshFilter& f : AllFilters()) {
    for (int i = 0; i < 40; ++i) ASSERT_EQ(f.feed(0.0f), 0.0f) << f.name << " sample " << i;
  }
}

// A constant 0.5 fed to fresh filters: the second sample's velocity estimate
// reads the zeroed slot two steps back, which gives a start-up bump.
TEST(PhySmootherFamily, StartUpTransientOfConstantInput) {
  struct Case {
    const char* name;
    std::function<float(float)> feed;
    std::vector<float> expected;
  };
  auto base = std::make_shared<PhySmoother>();
  auto k = std::make_shared<PhySmootherK>();
  auto chain = std::make_shared<PhySmootherChain>(1.0f);
  const Case cases[] = {
      {"PhySmoother", [base](float x) { return base->Feed(x).out; }, {0.5f, 0.5132f, 0.5081f, 0.5007f}},
      {"PhySmootherK", [k](float x) { return k->Feed(x).out; }, {0.5f, 0.5208f, 0.5200f, 0.5088f}},
      {"PhySmootherChain", [chain](float x) { return chain->Filter(x); }, {0.5f, 0.5034f, 0.5054f, 0.5050f}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_NEAR(c.feed(0.5f), c.expected[i], 6e-5f) << c.name << " sample " << i;
    }
    float last = 0.0f;
    for (int i = 0; i < 300; ++i) last = c.feed(0.5f);
    EXPECT_NEAR(last, 0.5f, 1e-3f) << c.name << " settles back";
  }
}

TEST(PhySmoother, OutputStaysWithinMaxDeviationOfInput) {
  PhySmoother s;
  for (float x : BumpyInput()) {
    const float out = s.Feed(x).out;
    ASSERT_LE(std::fabs(out - x), 0.2f + 1e-6f) << "input " << x;
  }
}

TEST(PhySmoother, StepIsFollowedWithinMaxDeviation) {
  PhySmoother s;
  for (int i = 0; i < 10; ++i) s.Feed(0.0f);
  for (int i = 0; i < 30; ++i) {
    const float out = s.Feed(1.0f).out;
    EXPECT_GE(out, 0.8f - 1e-6f) << "sample " << i;
    EXPECT_LE(out, 1.2f + 1e-6f) << "sample " << i;
  }
}

TEST(PhySmootherK, JerkAccelerationAndVelocityStepStayBounded) {
  PhySmootherK s;
  for (float x : BumpyInput()) {
    PhySample& cur = s.Feed(x);
    const PhySample& prev = *s.previous;
    ASSERT_LE(std::fabs(cur.jerk), 1300.0f * (1.0f + 1e-6f));
    ASSERT_LE(std::fabs(cur.acc), 30.0f);
    ASSERT_LE(std::fabs(cur.vel - prev.vel), 10.0f + 1e-4f);
    ASSERT_LE(std::fabs(cur.out - x), 0.2f + 1e-6f);
  }
}

TEST(PhySmootherK, VelocityReestimateIsWrittenBackToPreviousSample) {
  PhySmootherK s;
  s.Feed(0.5f);
  s.Feed(0.5f);
  // (0.5 - 0) * 25 * 0.5 * 0.4 = 2.5, limited to 0 + 0.6.
  EXPECT_FLOAT_EQ(s.ring[0].vel, 0.6f);
}

// The follower's move for a jump from a settled 0 (the output is the move).
float FollowerMove(float jump, float speedGain = 5.0f) {
  PhySmootherFollow f;
  f.speedGain = speedGain;
  f.Feed(0.0f);
  return f.Feed(jump).out;
}

// Without the speed term the bands are fixed: threshold 0.05 gives edges
// at 0.05, 0.2 and 0.4, with slopes rising from a quarter to one.
TEST(PhySmootherFollow, BandsWithoutSpeedHaveRisingSlopesAndMeetAtTheirEdges) {
  struct Band {
    float from, to, slope;
  };
  const Band bands[] = {{0.0f, 0.05f, 0.25f}, {0.05f, 0.2f, 0.5f}, {0.2f, 0.4f, 0.75f}, {0.4f, 50.0f, 1.0f}};
  for (const Band& b : bands) {
    const float a = b.from + 0.1f * (b.to - b.from);
    const float z = b.from + 0.9f * (b.to - b.from);
    const float slope = (FollowerMove(z, 0.0f) - FollowerMove(a, 0.0f)) / (z - a);
    EXPECT_NEAR(slope, b.slope, 1e-4f) << "band " << b.from << " to " << b.to;
  }
  for (float edge : {0.05f, 0.2f, 0.4f}) {
    const float below = FollowerMove(edge - 1e-4f, 0.0f);
    const float above = FollowerMove(edge + 1e-4f, 0.0f);
    EXPECT_GE(above, below) << "edge " << edge;
    EXPECT_LE(above - below, 2e-4f + 1e-6f) << "edge " << edge;
  }
}

// With the speed term the edges move with the jump (all below a jump of
// 0.06 at the default gain); the move stays continuous, rises with the
// jump, mirrors for falling jumps and gains one for one on large jumps.
TEST(PhySmootherFollow, MoveIsContinuousOddAndOneForOneBeyondTheBands) {
  constexpr float kStep = 1e-4f;
  float previous = 0.0f;
  for (int i = 1; i <= 2000; ++i) {
    const float jump = static_cast<float>(i) * kStep;
    const float move = FollowerMove(jump);
    ASSERT_GE(move, previous) << "jump " << jump;
    // The steepest part, just past the last edge, rises about 1.35 for one.
    ASSERT_LE(move - previous, 1.5f * kStep) << "jump " << jump;
    ASSERT_EQ(FollowerMove(-jump), -move) << "jump " << jump;
    previous = move;
  }
  for (float jump : {2.0f, 5.0f, 20.0f}) {
    EXPECT_NEAR(FollowerMove(jump + 1.0f) - FollowerMove(jump), 1.0f, 1e-3f) << "jump " << jump;
    EXPECT_EQ(FollowerMove(-jump), -FollowerMove(jump)) << "jump " << jump;
  }
}

TEST(PhySmootherFollow, SpecificMovesOfTheDeadBand) {
  PhySmootherFollow f;
  f.Feed(0.0f);
  EXPECT_NEAR(f.Feed(0.001f).out, 0.00025f, 1e-9f);
  PhySmootherFollow g;
  g.Feed(0.0f);
  EXPECT_NEAR(g.Feed(1.0f).out, 1.0f - 3.25f * (0.05f / 126.0f), 1e-6f);
}

TEST(PhySmootherNon, ReturnsExactlyItsInput) {
  PhySmootherNon n;
  for (float x : BumpyInput()) ASSERT_EQ(n.Feed(x).out, x);
}

TEST(PhySmootherChain, StagesAAndDPassTheirInputs) {
  PhySmootherChain chain(1.0f);
  for (float x : BumpyInput()) {
    chain.Filter(x);
    ASSERT_EQ(chain.stageA.current->out, x);
    const float b = chain.stageB.current->out;
    const float c = chain.stageC.current->out;
    ASSERT_EQ(chain.stageD.current->out, ((b + b) + x + (c + c)) / 5.0f);
  }
}

TEST(PhySmootherChain, ScaleSetsTheFollowerThreshold) {
  PhySmootherChain chain(1.0f);
  EXPECT_EQ(chain.stageE.threshold, 0.05f);
  EXPECT_EQ(chain.stageE.speedGain, 5.0f);
  for (float s : {0.1f, 1.1f, 2.0f, 0.01f}) {
    chain.SetScale(s);
    EXPECT_EQ(chain.scale, s);
    EXPECT_EQ(chain.stageE.threshold, 0.05f * s);
  }
}

TEST(PhySmootherChain, ResetRestartsLikeAFreshChain) {
  PhySmootherChain used(1.0f);
  for (float x : BumpyInput()) used.Filter(x);
  used.Reset();
  PhySmootherChain fresh(1.0f);
  for (float x : BumpyInput()) ASSERT_EQ(used.Filter(x), fresh.Filter(x));
}

// Chains live by value in copied records; a copy must keep its own history.
TEST(PhySmootherChain, CopyHasItsOwnRing) {
  PhySmootherChain original(1.0f);
  const std::vector<float> input = BumpyInput();
  for (size_t i = 0; i < 37; ++i) original.Filter(input[i]);
  PhySmootherChain copy = original;
  EXPECT_EQ(copy.stageB.ring[3].next, &copy.stageB.ring[4]);
  EXPECT_EQ(copy.stageB.ring[0].prev, &copy.stageB.ring[14]);
  EXPECT_EQ(copy.stageC.current, &copy.stageC.ring[original.stageC.current - original.stageC.ring]);
  for (size_t i = 37; i < input.size(); ++i) ASSERT_EQ(copy.Filter(input[i]), original.Filter(input[i]));
}

// Three chains filtered side by side must give, and leave behind, exactly
// what three chains fed one by one do: every output and every ring sample,
// whether the chains differ in scale or limits, meet a non-finite value,
// start apart or fall out of step.
struct LaneCase {
  const char* name;
  std::function<void(PhySmootherChain (&)[3])> setUp;  // before any sample
  int resetAt;      // frame at which chain 1 alone is reset (-1: never)
  int oddFrame;     // frame at which lane 2 reads a non-finite value (-1: never)
};

class FilterThreeLanes : public ::testing::TestWithParam<LaneCase> {};

// The same bits, or both NaN: which NaN comes out of two may depend on the
// order the compiler gives a commutative operation's operands.
::testing::AssertionResult Same(float a, float b) {
  if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << a << " against " << b;
}

void ExpectSameState(const PhySmoother& a, const PhySmoother& b, const char* where) {
  ASSERT_EQ(a.count, b.count) << where;
  ASSERT_EQ(a.writeIndex, b.writeIndex) << where;
  ASSERT_EQ(a.current - a.ring, b.current - b.ring) << where;
  for (int i = 0; i < PhySmoother::kRingSize; ++i) {
    const PhySample& x = a.ring[i];
    const PhySample& y = b.ring[i];
    ASSERT_TRUE(Same(x.in, y.in)) << where << " sample " << i;
    ASSERT_TRUE(Same(x.out, y.out)) << where << " sample " << i;
    ASSERT_TRUE(Same(x.vel, y.vel)) << where << " sample " << i;
    ASSERT_TRUE(Same(x.acc, y.acc)) << where << " sample " << i;
    ASSERT_TRUE(Same(x.jerk, y.jerk)) << where << " sample " << i;
  }
}

TEST_P(FilterThreeLanes, SameOutputsAndHistoriesAsOneByOne) {
  const LaneCase& c = GetParam();
  PhySmootherChain lanes[3];
  PhySmootherChain single[3];
  c.setUp(lanes);
  c.setUp(single);
  const std::vector<float> input = BumpyInput();
  for (size_t f = 0; f < input.size(); ++f) {
    if (static_cast<int>(f) == c.resetAt) {
      lanes[1].Reset();
      single[1].Reset();
    }
    Vector3f v(input[f], 0.5f * input[(f + 50) % input.size()] - 0.2f, -input[(f + 13) % input.size()]);
    if (static_cast<int>(f) == c.oddFrame) v.z = std::nanf("");
    if (static_cast<int>(f) == c.oddFrame + 1) v.z = INFINITY;
    const Vector3f got = FilterThree(lanes[0], lanes[1], lanes[2], v);
    const float want[3] = {single[0].Filter(v.x), single[1].Filter(v.y), single[2].Filter(v.z)};
    ASSERT_TRUE(Same(got.x, want[0])) << "frame " << f;
    ASSERT_TRUE(Same(got.y, want[1])) << "frame " << f;
    ASSERT_TRUE(Same(got.z, want[2])) << "frame " << f;
  }
  for (int l = 0; l < 3; ++l) {
    ExpectSameState(lanes[l].stageA, single[l].stageA, "stage A");
    ExpectSameState(lanes[l].stageB, single[l].stageB, "stage B");
    ExpectSameState(lanes[l].stageC, single[l].stageC, "stage C");
    ExpectSameState(lanes[l].stageD, single[l].stageD, "stage D");
    ExpectSameState(lanes[l].stageE, single[l].stageE, "stage E");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterThreeLanes,
    ::testing::Values(
        LaneCase{"alike", [](PhySmootherChain (&)[3]) {}, -1, -1},
        LaneCase{"zAtScaleTwo", [](PhySmootherChain (&c)[3]) { c[2].SetScale(2.0f); }, -1, -1},
        LaneCase{"limitsPerLane",
                 [](PhySmootherChain (&c)[3]) {
                   c[0].stageB.maxDeviation = 0.05f;
                   c[1].stageC.maxJerk = 200.0f;
                   c[1].stageC.maxVelLead = 0.02f;
                   c[2].stageC.dt = 0.02f;
                   c[2].stageE.speedGain = 1.0f;
                 },
                 -1, -1},
        LaneCase{"nonFiniteInOneLane", [](PhySmootherChain (&)[3]) {}, -1, 70},
        LaneCase{"oneChainResetMidway", [](PhySmootherChain (&)[3]) {}, 90, -1},
        LaneCase{"startedApart", [](PhySmootherChain (&c)[3]) { c[0].Filter(0.25f); }, -1, -1}),
    [](const ::testing::TestParamInfo<LaneCase>& p) { return std::string(p.param.name); });

TEST(PhySmootherBank, ChainsStartAtScaleOneHundredth) {
  PhySmootherBank bank;
  EXPECT_EQ(bank.scale, 0.01f);
  for (const PhySmootherChain& c : bank.chains) {
    EXPECT_EQ(c.scale, 0.01f);
    EXPECT_EQ(c.stageE.threshold, 0.05f * 0.01f);
  }
}

TEST(PhySmootherBank, ResetTripleResetsOnlyItsThreeChains) {
  PhySmootherBank bank;
  for (PhySmootherChain& c : bank.chains) c.Filter(0.3f);
  bank.ResetTriple(1);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(bank.chains[i].stageB.count, (i >= 3 && i < 6) ? 0 : 1) << "chain " << i;
  }
  bank.ResetTriple(3);  // out of range: nothing happens
  EXPECT_EQ(bank.chains[8].stageB.count, 1);
}

TEST(WindowStats, MeanAndVarianceOfTheLastFourValues) {
  struct Step {
    float push, mean, variance;
  };
  const Step steps[] = {
      {1, 1, 0}, {2, 1.25f, 0.1875f}, {3, 1.75f, 0.6875f}, {4, 2.5f, 1.25f}, {5, 3.5f, 1.25f},
  };
  WindowStats w;
  for (const Step& s : steps) {
    w.Push(s.push);
    EXPECT_FLOAT_EQ(w.mean, s.mean) << "after " << s.push;
    EXPECT_FLOAT_EQ(w.variance, s.variance) << "after " << s.push;
    EXPECT_FLOAT_EQ(w.meanSquared, s.mean * s.mean);
  }
  w.Reset();
  EXPECT_EQ(w.mean, 0.0f);
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.Last(), 0.0f);
  w.Push(7);
  EXPECT_EQ(w.mean, 7.0f);
  EXPECT_EQ(w.variance, 0.0f);
}

TEST(MotionStats3, RateIsTheDifferenceTimesTheFrameRate) {
  MotionStats3 m;
  m.Reset();
  m.Push(Vector3f(0.5f, -1.0f, 2.0f));
  EXPECT_FLOAT_EQ(m.axes[0].rateStats.mean, 0.5f * 29.999998f);
  EXPECT_FLOAT_EQ(m.axes[1].rateStats.mean, -1.0f * 29.999998f);
  EXPECT_FLOAT_EQ(m.axes[2].valueStats.mean, 2.0f);
  m.Push(Vector3f(0.6f, -1.0f, 2.0f));
  // Rate window now holds 15, 15, 15, 3 (first value filled the window).
  EXPECT_NEAR(m.axes[0].rateStats.mean, (3 * 15.0f + 0.1f * 30.0f) / 4, 1e-3f);
  EXPECT_NEAR(m.axes[0].valueStats.mean, (3 * 0.5f + 0.6f) / 4, 1e-6f);
  EXPECT_EQ(m.axes[1].valueStats.variance, 0.0f);
  m.Reset();
  m.Push(Vector3f(1.0f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(m.axes[0].rateStats.mean, 29.999998f);
}

// The length is raised to at least 2 first, and the rate window takes the
// raised length too.
TEST(AxisMotionStats, SetWindowKeepsAtLeastTwoValuesAndRates) {
  const struct {
    int n, size;
    float invSize;
  } cases[] = {{-3, 2, 0.5f}, {0, 2, 0.5f}, {1, 2, 0.5f}, {2, 2, 0.5f}, {5, 5, 0.2f}};
  for (const auto& c : cases) {
    AxisMotionStats w;
    w.SetWindow(c.n);
    EXPECT_EQ(w.valueStats.size, c.size) << "n " << c.n;
    EXPECT_EQ(w.rateStats.size, c.size) << "n " << c.n;
    EXPECT_EQ(w.valueStats.invSize, c.invSize) << "n " << c.n;
    EXPECT_EQ(w.rateStats.invSize, c.invSize) << "n " << c.n;
  }
  AxisMotionStats a;
  EXPECT_EQ(a.valueStats.size, 4);
  a.SetWindow(6);
  a.valueStats.Reset();
  a.rateStats.Reset();
  for (float x : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) a.valueStats.Push(x);
  EXPECT_FLOAT_EQ(a.valueStats.mean, 4.5f);  // 2..7
}

}  // namespace
