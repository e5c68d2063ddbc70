#include "qxm/hands/smoothing.h"

#include <climits>
#include <cmath>

namespace {

float Clamp(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Counters saturate instead of wrapping after years of frames.
void CountUp(int32_t& count) {
  if (count < INT32_MAX) ++count;
}

}  // namespace

PhySmoother::PhySmoother() {
  LinkRing();
  Reset();
}

PhySmoother::PhySmoother(const PhySmoother& o) { *this = o; }

PhySmoother& PhySmoother::operator=(const PhySmoother& o) {
  if (this == &o) return *this;
  rate = o.rate;
  dt = o.dt;
  maxDeviation = o.maxDeviation;
  maxVelStep = o.maxVelStep;
  maxAcc = o.maxAcc;
  maxJerk = o.maxJerk;
  maxPosLead = o.maxPosLead;
  maxVelLead = o.maxVelLead;
  for (int i = 0; i < kRingSize; ++i) ring[i] = o.ring[i];
  LinkRing();
  writeIndex = o.writeIndex;
  count = o.count;
  current = o.current ? ring + (o.current - o.ring) : nullptr;
  previous = o.previous ? ring + (o.previous - o.ring) : nullptr;
  return *this;
}

void PhySmoother::LinkRing() {
  for (int i = 0; i < kRingSize; ++i) {
    ring[i].next = &ring[(i + 1) % kRingSize];
    ring[i].prev = &ring[(i + kRingSize - 1) % kRingSize];
  }
}

void PhySmoother::Reset() {
  writeIndex = 0;
  count = 0;
  for (PhySample& s : ring) {
    s.in = s.out = s.vel = s.acc = s.jerk = 0.0f;
  }
}

PhySample& PhySmoother::Feed(float x) {
  CountUp(count);
  PhySample& slot = ring[writeIndex];
  current = &slot;
  slot.in = x;
  slot.out = x;
  previous = slot.prev;
  if (count > 1) Step(*current, *previous);
  writeIndex = (writeIndex + 1) % kRingSize;
  return slot;
}

void PhySmoother::ReestimateVelocity(const PhySample& cur, PhySample& prev) const {
  // The ring is circular, so the sample two steps back always exists (zeros
  // right after a reset, which gives the start-up transient).
  const PhySample& back = *prev.prev;
  float v = (cur.in - back.in) * rate * 0.5f * 0.4f + prev.vel * 0.6f;
  prev.vel = Clamp(v, prev.vel - 0.6f, prev.vel + 0.6f);
}

void PhySmoother::Step(PhySample& cur, PhySample& prev) {
  ReestimateVelocity(cur, prev);
  const float v = prev.vel;
  const float x = cur.in;
  const float r = (cur.in - prev.in) * rate;

  const float dt2 = dt * dt;
  const float twoDt = 2.0f * dt;
  const float twoDt2 = 2.0f * dt2;
  const float halfDt4 = 0.5f * (dt2 * dt2);
  const float accFromVel = std::fabs(twoDt2) > 1e-7f ? -(v - r) * twoDt / twoDt2 : 0.0f;
  const float accFromPos = std::fabs(halfDt4) > 1e-7f ? -(v * dt + prev.out - x) * dt2 / halfDt4 : 0.0f;

  float a = 0.3f * prev.acc + 0.5f * accFromVel + 0.2f * accFromPos;
  a = Clamp(a, prev.acc - 40.0f, prev.acc + 40.0f);
  cur.acc = a;
  cur.vel = a * dt + v;
  const float out = v * dt + prev.out + 0.5f * a * dt2;
  cur.out = Clamp(out, x - maxDeviation, x + maxDeviation);
}

void PhySmootherK::Step(PhySample& cur, PhySample& prev) {
  ReestimateVelocity(cur, prev);
  const float x = cur.in;
  const float horizon = 1.5f * dt;
  const float horizon2 = horizon * horizon;
  const float horizon3 = horizon2 * horizon;

  const float posBias = Clamp((prev.out - x) * 0.1f, -maxPosLead, maxPosLead);
  const float toCover = posBias + x - prev.out;
  const float jerkFromPos =
      6.0f * (toCover - prev.vel * horizon - 0.5f * prev.acc * horizon2) / horizon3;

  const float rawVel = (x - prev.in) / horizon;
  const float velBias = Clamp((prev.vel - rawVel) * 0.1f, -maxVelLead, maxVelLead);
  const float targetVel = velBias + rawVel;
  const float jerkFromVel = 2.0f * (targetVel - prev.vel - prev.acc * horizon) / horizon2;

  // Weigh the two estimates by how far each target is from its bound.
  const float hV = std::fabs(targetVel - prev.vel) / maxVelLead + 1e-4f;
  const float hP = std::fabs(toCover) / maxPosLead + 1e-4f;
  const float w = hV / (hP + hV);
  float j = w * jerkFromVel + (1.0f - w) * jerkFromPos;
  j = Clamp(j, -maxJerk, maxJerk);

  cur.acc = Clamp(prev.acc + j * dt, -maxAcc, maxAcc);
  const float applied = (cur.acc - prev.acc) / dt;
  cur.jerk = applied;

  const float dt2 = dt * dt;
  const float dt3 = dt2 * dt;
  const float vel = prev.vel + prev.acc * dt + 0.5f * applied * dt2;
  cur.vel = Clamp(vel, prev.vel - maxVelStep, prev.vel + maxVelStep);
  const float out = prev.out + prev.vel * dt + 0.5f * prev.acc * dt2 + applied * dt3 / 6.0f;
  cur.out = Clamp(out, x - maxDeviation, x + maxDeviation);
}

void PhySmootherFollow::Step(PhySample& cur, PhySample& prev) {
  const float delta = cur.out - prev.out;
  cur.vel = delta * rate;
  const float sign = cur.out > prev.out ? 1.0f : -1.0f;
  const float d = std::fabs(delta);
  const float c = threshold / (std::fabs(cur.vel) * speedGain + 1.0f);

  float g;
  if (d < c) {
    g = 0.25f * d;
  } else if (d < 4.0f * c) {
    g = 0.25f * c + 0.5f * (d - c);
  } else if (d < 8.0f * c) {
    g = 0.25f * c + 0.5f * (3.0f * c) + 0.75f * (d - 4.0f * c);
  } else {
    g = 0.25f * c + 0.5f * (3.0f * c) + 0.75f * (4.0f * c) + (d - 8.0f * c);
  }
  cur.out = prev.out + sign * g;
}

void PhySmootherNon::Step(PhySample&, PhySample&) {}

PhySmootherChain::PhySmootherChain(float s) { SetScale(s); }

void PhySmootherChain::SetScale(float s) {
  scale = s;
  stageE.threshold = 0.05f * s;
}

float PhySmootherChain::Filter(float x) {
  const float a = stageA.Feed(x).out;
  const float b = stageB.Feed(x).out;
  const float c = stageC.Feed(x).out;
  const float m = ((b + b) + a + (c + c)) / 5.0f;
  const float d = stageD.Feed(m).out;
  return stageE.Feed(d).out;
}

void PhySmootherChain::Reset() {
  stageA.Reset();
  stageB.Reset();
  stageC.Reset();
  stageD.Reset();
  stageE.Reset();
}

PhySmootherBank::PhySmootherBank() {
  for (PhySmootherChain& c : chains) c.SetScale(scale);
}

void PhySmootherBank::ResetTriple(int t) {
  if (t < 0 || t > 2) return;
  for (int i = 0; i < 3; ++i) chains[3 * t + i].Reset();
}

WindowStats::WindowStats() : buffer(new float[4]()) {}

WindowStats::WindowStats(const WindowStats& o) { *this = o; }

WindowStats& WindowStats::operator=(const WindowStats& o) {
  if (this == &o) return *this;
  std::unique_ptr<float[]> copy(new float[static_cast<size_t>(o.size)]);
  for (int32_t i = 0; i < o.size; ++i) copy[static_cast<size_t>(i)] = o.buffer[static_cast<size_t>(i)];
  buffer = std::move(copy);
  variance = o.variance;
  mean = o.mean;
  meanSq = o.meanSq;
  meanSquared = o.meanSquared;
  size = o.size;
  invSize = o.invSize;
  writeIndex = o.writeIndex;
  count = o.count;
  return *this;
}

void WindowStats::Push(float x) {
  const float old = buffer[static_cast<size_t>(writeIndex)];
  buffer[static_cast<size_t>(writeIndex)] = x;
  writeIndex = (writeIndex + 1) % size;
  CountUp(count);
  if (count == 1) {
    // The first value stands for the whole window.
    for (int32_t i = 0; i < size; ++i) buffer[static_cast<size_t>(i)] = x;
    mean = x;
    meanSq = x * x;
  } else {
    const float n = static_cast<float>(size);
    mean = (n * mean - old + x) * invSize;
    meanSq = (n * meanSq - old * old + x * x) * invSize;
  }
  meanSquared = mean * mean;
  variance = meanSq - mean * mean;
}

void WindowStats::Reset() {
  variance = mean = meanSq = 0.0f;
  writeIndex = count = 0;
  for (int32_t i = 0; i < size; ++i) buffer[static_cast<size_t>(i)] = 0.0f;
}

float WindowStats::Last() const {
  return buffer[static_cast<size_t>((writeIndex - 1 + size) % size)];
}

AxisMotionStats::AxisMotionStats() = default;

namespace {

void Resize(WindowStats& s, int n) {
  if (s.size == n) return;
  s.buffer.reset(new float[static_cast<size_t>(n)]());
  s.size = n;
  s.invSize = 1.0f / static_cast<float>(n);
  // Index and count are left for the caller's Reset; keep the index inside
  // the new window so a Push before that Reset stays in bounds.
  if (s.writeIndex >= n) s.writeIndex = 0;
}

}  // namespace

void AxisMotionStats::SetWindow(int n) {
  // The rate window takes the value window's length, so it is at least 2
  // as well.
  n = n < 2 ? 2 : n;
  Resize(valueStats, n);
  Resize(rateStats, n);
}

// The members' defaults already give each axis a 4-value window at 30 Hz.
MotionStats3::MotionStats3() = default;

void MotionStats3::Push(const Vector3f& p) {
  const float values[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k) {
    AxisMotionStats& a = axes[k];
    const float last = a.valueStats.Last();
    a.valueStats.Push(values[k]);
    a.rateStats.Push((values[k] - last) * a.frameRate);
  }
}

void MotionStats3::Start(const Vector3f& p) {
  const float values[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k) {
    axes[k].valueStats.Push(values[k]);
    axes[k].rateStats.Push(0.0f);
  }
}

void MotionStats3::Reset() {
  for (AxisMotionStats& a : axes) {
    a.valueStats.Reset();
    a.rateStats.Reset();
  }
}
