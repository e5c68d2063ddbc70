// The low-latency motion mode: its point filter, its reset, non-finite
// records on both frame paths and its lag on a fast wave against the
// default mode's.
#include "qxm/body/low_latency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "body_test_util.h"

using namespace qxm::body;

namespace {

using body_test::FrameOutputs;

enum class Path { AddFrame, AddFrameRaw };
constexpr Path kPaths[] = {Path::AddFrame, Path::AddFrameRaw};
const char* Name(Path p) { return p == Path::AddFrame ? "AddFrame" : "AddFrameRaw"; }

std::unique_ptr<UhbTracker> LowLatencyTracker() {
  auto t = body_test::CalibratedTracker();
  t->lowLatency = true;
  return t;
}

FrameOutputs FeedFrame(UhbTracker& t, Path path, int f, const MotionOptions& options = {Vector3f::zero, 0.004f}) {
  if (path == Path::AddFrame) return body_test::Feed(t, MotionFrame(f, options));
  return body_test::FeedRaw(t, RawMotionFrame(f, body_test::kRawFov, options));
}

TEST(LowLatencyFilter, FirstFramePassesAndConfidenceSlowsWithoutFreezing) {
  BodyPoints rest{}, moved{};
  for (int i = 0; i < kBodyPoints; ++i) moved[i] = Vector3f(0.1f, 0.0f, 0.0f);
  float none[kBodyPoints], full[kBodyPoints];
  for (int i = 0; i < kBodyPoints; ++i) {
    none[i] = 0.0f;
    full[i] = 1.0f;
  }

  LowLatencyFilter trusted, doubted;
  BodyPoints a, b;
  FilterLowLatency(trusted, rest, a, full);
  EXPECT_TRUE(body_test::SameBytes(a, rest));
  FilterLowLatency(doubted, rest, b, none);
  for (int k = 0; k < 3; ++k) {
    FilterLowLatency(trusted, moved, a, full);
    FilterLowLatency(doubted, moved, b, none);
  }
  for (int i = 0; i < kBodyPoints; ++i) {
    EXPECT_GT(b[i].x, 0.0f) << i;    // an unconfident point still moves
    EXPECT_LT(b[i].x, a[i].x) << i;  // but less than a confident one
  }

  ResetLowLatency(trusted);
  FilterLowLatency(trusted, moved, a, nullptr);
  EXPECT_TRUE(body_test::SameBytes(a, moved));
}

// The torso and head follow their common centre: a translated torso keeps
// its shape while it moves, and a change of shape (a turn) is smoothed more
// than the same move of the whole torso.
TEST(LowLatencyFilter, TorsoMovesAsOneAndItsShapeChangesSlowly) {
  BodyPoints rest{};
  for (int i = 0; i < kBodyPoints; ++i) {
    rest[i] = Vector3f(0.05f * static_cast<float>(i % 5), 0.1f * static_cast<float>(i / 5), 2.0f);
  }
  constexpr int kShoulder = 0, kOtherShoulder = 3, kHead = 6;
  LowLatencyFilter moving, turning;
  BodyPoints a, b, inA = rest, inB = rest;
  FilterLowLatency(moving, rest, a, nullptr);
  FilterLowLatency(turning, rest, b, nullptr);
  for (int i : {kShoulder, kOtherShoulder, kHead, 7, 8, 9, 10, 11, 12, 13, 14}) {
    inA[i] = rest[i] + Vector3f(0.1f, 0.0f, 0.0f);
  }
  inB[kShoulder] = rest[kShoulder] + Vector3f(0.1f, 0.0f, 0.0f);
  for (int k = 0; k < 3; ++k) {
    FilterLowLatency(moving, inA, a, nullptr);
    FilterLowLatency(turning, inB, b, nullptr);
    const Vector3f shape = (a[kShoulder] - a[kOtherShoulder]) - (rest[kShoulder] - rest[kOtherShoulder]);
    EXPECT_LT(Magnitude(shape), 1e-5f) << k;
    EXPECT_LT(b[kShoulder].x - rest[kShoulder].x, a[kShoulder].x - rest[kShoulder].x) << k;
    EXPECT_GT(b[kShoulder].x - rest[kShoulder].x, 0.0f) << k;
  }
}

TEST(LowLatency, ResetGivesTheOutputsOfAFreshTracker) {
  for (Path path : kPaths) {
    auto fresh = LowLatencyTracker();
    auto used = LowLatencyTracker();
    for (int f = 0; f < 40; ++f) FeedFrame(*used, path, 100 + f);
    ResetTracker(*used);
    for (int f = 0; f < 40; ++f) {
      ASSERT_TRUE(body_test::SameOutputs(FeedFrame(*fresh, path, f), FeedFrame(*used, path, f)))
          << Name(path) << " frame " << f;
    }
  }
}

TEST(LowLatency, NonFiniteRecordsCountAsMissing) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (Path path : kPaths) {
    for (float bad : {kNaN, kInf, -kInf}) {
      // The broken frame 12 must solve as frame 12 with frame 11's body.
      auto broken = LowLatencyTracker();
      auto held = LowLatencyTracker();
      for (int f = 0; f < 30; ++f) {
        FrameOutputs a, b;
        if (path == Path::AddFrame) {
          BodyFrameInput in = MotionFrame(f), same = MotionFrame(f);
          if (f == 12) {
            in.body[2].y = bad;
            same.body = MotionFrame(11).body;
          }
          a = body_test::Feed(*broken, in);
          b = body_test::Feed(*held, same);
        } else {
          RawFrameInput in = RawMotionFrame(f, body_test::kRawFov), same = in;
          if (f == 12) {
            in.body[2].x = bad;
            same.body = RawMotionFrame(11, body_test::kRawFov).body;
          }
          if (f == 20) {
            in.weights.w[5] = bad;
            for (float& w : same.weights.w) w = 0.0f;  // non-finite weights read as zeros
          }
          a = body_test::FeedRaw(*broken, in);
          b = body_test::FeedRaw(*held, same);
        }
        ASSERT_TRUE(body_test::SameOutputs(a, b)) << Name(path) << " value " << bad << " frame " << f;
        ASSERT_TRUE(body_test::FiniteUnit(a)) << Name(path) << " frame " << f;
      }
    }
  }
}

struct WristFit {
  int lag = -1;        // the shift (0..8 frames) at which the solved wrist best matches the input's
  float error = 0.0f;  // RMS distance without a shift, metres
};

// Wrist A of the generated wave (with 4 mm of landmark noise) against its
// input position.
WristFit FitWrist(bool lowLatency, Path path) {
  auto t = body_test::CalibratedTracker();
  t->lowLatency = lowLatency;
  constexpr int kFrames = 150, kMaxLag = 8, kSkip = 20;
  const MotionOptions noise{Vector3f::zero, 0.004f};
  std::vector<Vector3f> solved, wanted;
  for (int f = 0; f < kFrames; ++f) {
    FeedFrame(*t, path, f, noise);
    solved.push_back(t->Latest().OutputSkeleton()[kArmA.wrist].GetPosition());
    wanted.push_back(MotionFrame(f).body[kArmA.wrist]);
  }
  WristFit fit;
  float best = 0.0f;
  for (int lag = 0; lag <= kMaxLag; ++lag) {
    float sum = 0.0f;
    int count = 0;
    for (int f = kSkip; f + kMaxLag < kFrames; ++f, ++count) sum += SqrMagnitude(solved[f + lag] - wanted[f]);
    if (lag == 0) fit.error = std::sqrt(sum / static_cast<float>(count));
    if (fit.lag < 0 || sum < best) {
      fit.lag = lag;
      best = sum;
    }
  }
  return fit;
}

// The same figures whichever build (native or Windows) runs it.
TEST(LowLatency, FollowsAFastWaveWithinAFrameAndCloser) {
  for (Path path : kPaths) {
    const WristFit standard = FitWrist(false, path);
    const WristFit low = FitWrist(true, path);
    EXPECT_LE(low.lag, 1) << Name(path);
    EXPECT_LT(low.lag, standard.lag) << Name(path);
    EXPECT_LT(low.error, 0.85f * standard.error) << Name(path) << ": " << low.error << " m against " << standard.error;
  }
}

}  // namespace
