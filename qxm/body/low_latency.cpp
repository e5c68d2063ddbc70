#include "qxm/body/low_latency.h"

#include <algorithm>
#include <cmath>

namespace qxm::body {
namespace {

// The pipeline's smoothing runs at 25 samples a second; so does this.
constexpr float kRate = 25.0f;
constexpr float kTwoPi = 6.2831853f;

// Cut-offs in Hz at rest and their rise per metre a second of speed; the
// torso and head stay steadier than the arms. The velocity's own low-pass
// keeps the speed (and the lead) from following the noise. Chosen on motion
// capture with about 1 cm of detector noise: wrists within a frame of the
// person, at the least jitter found for that.
struct PointTuning {
  float minCutoff;
  float speedGain;
  float lead;  // frames of constant-velocity prediction
};
constexpr PointTuning kArmTuning{0.5f, 2.0f, 1.0f};
constexpr PointTuning kTorsoTuning{0.3f, 0.5f, 0.3f};
constexpr float kSpeedCutoff = 2.0f;
// The led estimate passes a second low-pass at this share of the cut-off:
// the lead makes up its lag, and the second stage damps the frame-to-frame
// noise the lead would pass on.
constexpr float kOutputCutoffShare = 1.0f;
// A point of no confidence keeps this share of its cut-off.
constexpr float kLeastTrust = 0.25f;

bool IsArmPoint(int i) { return i == 1 || i == 2 || i == 4 || i == 5; }

// Share of the new sample a first-order low-pass of cut-off fc takes.
float SmoothingFactor(float cutoff) {
  const float r = kTwoPi * cutoff / kRate;
  return r / (r + 1.0f);
}

}  // namespace

void ResetLowLatency(LowLatencyFilter& f) {
  for (LowLatencyPoint& p : f.points) p = LowLatencyPoint{};
  f.started = false;
}

void FilterLowLatency(LowLatencyFilter& f, const BodyPoints& in, BodyPoints& out, const float* weights) {
  if (!f.started) {
    for (int i = 0; i < kBodyPoints; ++i) {
      f.points[i].estimate = in[i];
      f.points[i].speed = Vector3f::zero;
      f.points[i].output = in[i];
      out[i] = in[i];
    }
    f.started = true;
    return;
  }
  const float speedFactor = SmoothingFactor(kSpeedCutoff);
  for (int i = 0; i < kBodyPoints; ++i) {
    LowLatencyPoint& p = f.points[i];
    const PointTuning& tuning = IsArmPoint(i) ? kArmTuning : kTorsoTuning;
    const Vector3f rawSpeed = (in[i] - p.estimate) * kRate;
    p.speed = p.speed + (rawSpeed - p.speed) * speedFactor;
    const float w = weights != nullptr ? std::clamp(weights[i], 0.0f, 1.0f) : 1.0f;
    const float trust = kLeastTrust + (1.0f - kLeastTrust) * w;
    const float cutoff = (tuning.minCutoff + tuning.speedGain * Magnitude(p.speed)) * trust;
    p.estimate = p.estimate + (in[i] - p.estimate) * SmoothingFactor(cutoff);
    const Vector3f lead = p.estimate + p.speed * (tuning.lead / kRate);
    p.output = p.output + (lead - p.output) * SmoothingFactor(cutoff * kOutputCutoffShare);
    out[i] = p.output;
  }
}

}  // namespace qxm::body
