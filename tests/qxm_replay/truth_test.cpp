// The generator's ground truth against the solver: noiseless recordings
// solved by the built library give the rotations the truth implies, within
// a small tolerance, where the solver's own models stay out of the way.
#include <gtest/gtest.h>

#include <algorithm>

#include "quality.h"

namespace qxm_replay {
namespace {

using qxm_motion::Motion;

constexpr size_t kSettle = 30;
constexpr int kMaxLag = 20;

struct Solved {
  std::vector<JointRotations> output;
  std::vector<JointRotations> expected;
};

class TruthTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qxm_.Open(DefaultLibraryPath())) << qxm_.Error(); }

  // A noiseless motion through one path, with the rotations its truth
  // implies given the same path's solve of the still rest pose.
  Solved Solve(Motion motion, SolvePath path) {
    qxm_motion::GeneratorOptions o;
    o.motion = Motion::Still;
    o.frames = 60;
    const qxm_motion::Generated rest = qxm_motion::Generate(o);
    WorldPose restWorld;
    ComposeWorld(SolveRecording(qxm_, rest.recording, path).back(), path == SolvePath::CalcPalmTfms, restWorld);
    o.motion = motion;
    o.frames = 240;
    const qxm_motion::Generated g = qxm_motion::Generate(o);
    return {OutputLocals(SolveRecording(qxm_, g.recording, path)),
            ExpectedLocals(g.truth, rest.truth.front(), restWorld, path)};
  }

  QxmLibrary qxm_;
};

// Worst error of one joint after the settling frames, output `lag` frames
// behind the truth.
double WorstError(const Solved& s, int joint, int lag) {
  double worst = 0.0;
  for (size_t t = kSettle; t + static_cast<size_t>(lag) < s.output.size(); ++t) {
    worst = std::max(worst, AngleDegrees(s.output[t + static_cast<size_t>(lag)].q[joint], s.expected[t].q[joint]));
  }
  return worst;
}

TEST_F(TruthTest, StillPoseIsItsOwnTruthOnEveryJoint) {
  for (SolvePath path : {SolvePath::AddFrame, SolvePath::CalcPalmTfms}) {
    const Solved s = Solve(Motion::Still, path);
    for (int j = 0; j < kAllJoints; ++j) EXPECT_LT(WorstError(s, j, 0), 0.5) << "joint " << j;
  }
}

// The pipeline smooths, so the arm trails the truth by a few frames; after
// that shift it follows within a few degrees.
TEST_F(TruthTest, MovingArmsFollowTheTruthBehindTheSmoothing) {
  struct Case {
    Motion motion;
    std::vector<int> joints;  // the joints that move
  };
  const Case cases[] = {{Motion::SlowWave, {12, 3, 4}}, {Motion::FastReach, {0, 1}}};
  for (const Case& c : cases) {
    const Solved s = Solve(c.motion, SolvePath::AddFrame);
    const LagFit fit = FitLag(s.output, s.expected, kSettle, JointGroup::Body, kMaxLag);
    EXPECT_EQ(fit.joints, static_cast<int>(c.joints.size())) << static_cast<int>(c.motion);
    EXPECT_LE(fit.lag, 4);
    EXPECT_LT(fit.rms, 3.0);
    for (int j = 0; j < kBodyPoints; ++j) EXPECT_LT(WorstError(s, j, fit.lag), 8.0) << "joint " << j;
  }
}

// Closing the fist, without the pipeline's smoothing: the middle finger
// curls straight toward the palm and matches closely; the middle and last
// joints of the other fingers within a few degrees. The thumb and the first
// joints of the fanned fingers are left out: the solver's thumb model and
// knuckle spread turn them away from a pure curl (10-30 degrees on a fist).
TEST_F(TruthTest, FingersCurlAsTheTruthWithoutSmoothing) {
  const Solved s = Solve(Motion::FistOpenClose, SolvePath::CalcPalmTfms);
  for (int hand = 0; hand < 2; ++hand) {
    for (int k = 0; k < 3; ++k) EXPECT_LT(WorstError(s, HandJointIndex(hand, 9 + k), 0), 3.0) << "middle " << k;
    for (int digit : {1, 3, 4}) {
      for (int k = 1; k < 3; ++k) {
        EXPECT_LT(WorstError(s, HandJointIndex(hand, 4 * digit + 1 + k), 0), 8.0) << "digit " << digit << " " << k;
      }
    }
  }
}

TEST(QualityMath, AngleAndJitterOfKnownRotations) {
  const Quaternionf identity(0.0f, 0.0f, 0.0f, 1.0f);
  const float h = 0.5f * 10.0f / 57.29578f;  // 10 degrees about z
  const Quaternionf ten(0.0f, 0.0f, std::sin(h), std::cos(h));
  EXPECT_NEAR(AngleDegrees(identity, ten), 10.0, 1e-4);
  EXPECT_NEAR(AngleDegrees(ten, Quaternionf(-ten.x, -ten.y, -ten.z, -ten.w)), 0.0, 1e-6);
  // Alternating +-10 degrees about the identity: the deviation is 10.
  std::vector<JointRotations> locals(4);
  for (size_t t = 0; t < locals.size(); ++t) {
    for (Quaternionf& q : locals[t].q) q = t % 2 ? ten : Conjugate(ten);
  }
  for (double v : JointJitter(locals, 0, JointGroup::DistalFingers)) EXPECT_NEAR(v, 10.0, 1e-3);
  EXPECT_DOUBLE_EQ(Median({3.0, 1.0, 2.0}), 2.0);
  EXPECT_DOUBLE_EQ(Median({4.0, 1.0, 2.0, 3.0}), 2.5);
}

// An output that repeats the truth three frames late is found three frames
// late with no error left.
TEST(QualityMath, LagOfADelayedCopyIsFound) {
  const Quaternionf identity(0.0f, 0.0f, 0.0f, 1.0f);
  std::vector<JointRotations> truth(80), output(80);
  for (size_t t = 0; t < truth.size(); ++t) {
    const float h = 0.5f * 0.6f * std::sin(static_cast<float>(t) * 0.2f);
    for (Quaternionf& q : truth[t].q) q = identity;
    truth[t].q[3] = Quaternionf(std::sin(h), 0.0f, 0.0f, std::cos(h));
  }
  for (size_t t = 0; t < output.size(); ++t) output[t] = truth[t < 3 ? 0 : t - 3];
  const LagFit fit = FitLag(output, truth, 5, JointGroup::Body, 10);
  EXPECT_EQ(fit.joints, 1);
  EXPECT_EQ(fit.lag, 3);
  EXPECT_NEAR(fit.rms, 0.0, 1e-3);
}

}  // namespace
}  // namespace qxm_replay
