#include "qxm/body/low_latency.h"

#include <algorithm>
#include <cmath>

namespace qxm::body {
namespace {

// The pipeline's smoothing runs at 25 samples a second; so does this.
constexpr float kRate = 25.0f;
constexpr float kTwoPi = 6.2831853f;

// Cut-offs in Hz at rest and their rise per metre a second of speed, and
// the lead in frames of constant-velocity prediction. Chosen on motion
// capture with and without about 1 cm of detector noise: wrists within a
// frame of the person, at the least jitter found for that. The torso's turn
// and lean (the offsets) change slowly and take no lead.
struct PointTuning {
  float minCutoff;
  float speedGain;
  float lead;
};
constexpr PointTuning kArmTuning{0.7f, 2.0f, 1.0f};
constexpr PointTuning kTorsoOffsetTuning{0.2f, 0.2f, 0.0f};
constexpr PointTuning kTorsoCentreTuning{0.5f, 1.2f, 0.6f};
// The velocity's own low-pass keeps the speed (and the lead) from following
// the noise.
constexpr float kSpeedCutoff = 2.0f;
// The led estimate passes a second low-pass at this share of the cut-off:
// the lead makes up its lag, and the second stage damps the frame-to-frame
// noise the lead would pass on.
constexpr float kOutputCutoffShare = 0.85f;
// A point of no confidence keeps this share of its cut-off.
constexpr float kLeastTrust = 0.25f;
constexpr int kTorsoPoints = kBodyPoints - 4;

bool IsArmPoint(int i) { return i == 1 || i == 2 || i == 4 || i == 5; }

// Share of the new sample a first-order low-pass of cut-off fc takes.
float SmoothingFactor(float cutoff) {
  const float r = kTwoPi * cutoff / kRate;
  return r / (r + 1.0f);
}

float Trust(const float* weights, int i) {
  const float w = weights != nullptr ? std::clamp(weights[i], 0.0f, 1.0f) : 1.0f;
  return kLeastTrust + (1.0f - kLeastTrust) * w;
}

Vector3f TorsoCentre(const BodyPoints& in) {
  Vector3f sum = Vector3f::zero;
  for (int i = 0; i < kBodyPoints; ++i) {
    if (!IsArmPoint(i)) sum = sum + in[i];
  }
  return sum * (1.0f / static_cast<float>(kTorsoPoints));
}

void Start(LowLatencyPoint& p, const Vector3f& x) {
  p.estimate = x;
  p.speed = Vector3f::zero;
  p.output = x;
}

Vector3f Step(LowLatencyPoint& p, const Vector3f& x, const PointTuning& tuning, float trust) {
  const Vector3f rawSpeed = (x - p.estimate) * kRate;
  p.speed = p.speed + (rawSpeed - p.speed) * SmoothingFactor(kSpeedCutoff);
  const float cutoff = (tuning.minCutoff + tuning.speedGain * Magnitude(p.speed)) * trust;
  p.estimate = p.estimate + (x - p.estimate) * SmoothingFactor(cutoff);
  const Vector3f lead = p.estimate + p.speed * (tuning.lead / kRate);
  p.output = p.output + (lead - p.output) * SmoothingFactor(cutoff * kOutputCutoffShare);
  return p.output;
}

}  // namespace

void ResetLowLatency(LowLatencyFilter& f) {
  for (LowLatencyPoint& p : f.points) p = LowLatencyPoint{};
  f.torsoCentre = LowLatencyPoint{};
  f.started = false;
}

void FilterLowLatency(LowLatencyFilter& f, const BodyPoints& in, BodyPoints& out, const float* weights) {
  const Vector3f centre = TorsoCentre(in);
  if (!f.started) {
    Start(f.torsoCentre, centre);
    for (int i = 0; i < kBodyPoints; ++i) {
      Start(f.points[i], IsArmPoint(i) ? in[i] : in[i] - centre);
      out[i] = in[i];
    }
    f.started = true;
    return;
  }
  float centreTrust = 0.0f;
  for (int i = 0; i < kBodyPoints; ++i) {
    if (!IsArmPoint(i)) centreTrust += Trust(weights, i);
  }
  const Vector3f smoothCentre =
      Step(f.torsoCentre, centre, kTorsoCentreTuning, centreTrust / static_cast<float>(kTorsoPoints));
  for (int i = 0; i < kBodyPoints; ++i) {
    if (IsArmPoint(i)) {
      out[i] = Step(f.points[i], in[i], kArmTuning, Trust(weights, i));
    } else {
      out[i] = smoothCentre + Step(f.points[i], in[i] - centre, kTorsoOffsetTuning, Trust(weights, i));
    }
  }
}

}  // namespace qxm::body
