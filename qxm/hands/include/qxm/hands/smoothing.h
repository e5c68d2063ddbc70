// Per-channel smoothing filters of the motion pipeline.
//
// Inputs are floats in the caller's units (camera-space coordinates, unit
// vector components); rates are per second at a fixed 25 samples per second.
// Every filter is a plain object owned by value by the record that uses it;
// Feed/Filter/Push are constant time and never allocate (only WindowStats
// owns a heap buffer, allocated at construction or by SetWindow).
// Not thread-safe: used from the library's calling thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "qxm/vector.h"

namespace qxm::hands {

// One element of a smoother's history ring.
struct PhySample {
  float in = 0.0f;    // raw input written by Feed
  float out = 0.0f;   // filtered output
  float vel = 0.0f;   // units per second
  float acc = 0.0f;   // units per second^2
  float jerk = 0.0f;  // units per second^3 (PhySmootherK only)
  PhySample* prev = nullptr;
  PhySample* next = nullptr;
};

// Second-order follower (acceleration model); base of the smoother family.
// Copying relinks the copy's ring onto itself, so records holding smoothers
// by value may be copied safely.
class PhySmoother {
 public:
  static constexpr int kRingSize = 15;

  PhySmoother();
  PhySmoother(const PhySmoother& o);
  PhySmoother& operator=(const PhySmoother& o);
  virtual ~PhySmoother() = default;

  // Clears the history; the next sample passes through unfiltered.
  void Reset();
  // Writes x into the next ring slot, refines it from the history and
  // returns the slot (read its `out`).
  PhySample& Feed(float x);

  float rate = 25.0f;
  float dt = 0.04f;
  float maxDeviation = 0.2f;
  float maxVelStep = 10.0f;
  float maxAcc = 30.0f;
  float maxJerk = 1300.0f;
  float maxPosLead = 0.01f;
  float maxVelLead = 0.1f;
  PhySample ring[kRingSize];
  int32_t writeIndex = 0;
  int32_t count = 0;
  PhySample* current = nullptr;
  PhySample* previous = nullptr;

 protected:
  // Refines cur (holding the raw value) from prev.
  virtual void Step(PhySample& cur, PhySample& prev);
  // Shared first step: re-estimates prev.vel from the samples around it.
  void ReestimateVelocity(const PhySample& cur, PhySample& prev) const;

 private:
  void LinkRing();
};

// Third-order follower (jerk model) with velocity, acceleration and jerk limits.
class PhySmootherK : public PhySmoother {
 protected:
  void Step(PhySample& cur, PhySample& prev) override;
};

// Piecewise-linear dead-band follower: small changes move the output by a
// quarter, large ones almost fully; faster motion narrows the dead band.
class PhySmootherFollow : public PhySmoother {
 public:
  float threshold = 0.05f;
  float speedGain = 5.0f;

 protected:
  void Step(PhySample& cur, PhySample& prev) override;
};

// Pass-through stage: output equals input.
class PhySmootherNon : public PhySmoother {
 protected:
  void Step(PhySample& cur, PhySample& prev) override;
};

// The five-stage scalar filter the pipeline feeds: a blend of the raw value
// and the two model estimates, then the dead-band follower.
struct PhySmootherChain {
  explicit PhySmootherChain(float s = 1.0f);

  void SetScale(float s);
  float Filter(float x);
  void Reset();

  PhySmootherNon stageA;
  PhySmoother stageB;
  PhySmootherK stageC;
  PhySmootherNon stageD;
  PhySmootherFollow stageE;
  float scale = 1.0f;
};

// x, y and z through three chains side by side: the same values as
// x.Filter(v.x), y.Filter(v.y) and z.Filter(v.z), lane by lane bit for bit.
// Chains whose histories are not in step (fed or reset apart) go one by one.
Vector3f FilterThree(PhySmootherChain& x, PhySmootherChain& y, PhySmootherChain& z, const Vector3f& v);

// Nine chains (x, y, z of three vectors) under one scale, for smoothing a
// rotation through its three axes.
struct PhySmootherBank {
  PhySmootherBank();

  // Resets the three chains of triple t (0..2); other values do nothing.
  void ResetTriple(int t);

  float scale = 0.01f;
  PhySmootherChain chains[9];
};

// Moving mean and variance over the last `size` values (running sums).
struct WindowStats {
  WindowStats();
  WindowStats(const WindowStats& o);
  WindowStats& operator=(const WindowStats& o);
  WindowStats(WindowStats&&) noexcept = default;
  WindowStats& operator=(WindowStats&&) noexcept = default;
  ~WindowStats() = default;

  void Push(float x);
  void Reset();
  // Most recent value pushed (0 right after a reset).
  float Last() const;

  float variance = 0.0f;
  float mean = 0.0f;
  float meanSq = 0.0f;
  float meanSquared = 0.0f;
  int32_t size = 4;
  float invSize = 0.25f;
  int32_t writeIndex = 0;
  int32_t count = 0;
  std::unique_ptr<float[]> buffer;
};

// Statistics of one axis: the value and its per-second rate of change.
struct AxisMotionStats {
  AxisMotionStats();

  // Window length n, at least 2, for both the value and the rate.
  // Reallocates the buffers when the length changes; call Reset before
  // feeding again.
  void SetWindow(int n);

  WindowStats valueStats;
  WindowStats rateStats;
  float frameTime = 0.033333335f;
  float frameRate = 29.999998f;
};

// Moving statistics of a 3-D value, axis by axis.
struct MotionStats3 {
  MotionStats3();

  // Right after a Reset the rate is measured from 0, so the first value
  // reads as a jump from the origin.
  void Push(const Vector3f& p);
  // The first value after a Reset taken as at rest (rate 0), for callers
  // whose statistics must not start with that jump.
  void Start(const Vector3f& p);
  void Reset();

  AxisMotionStats axes[3];
};

}  // namespace qxm::hands
