/*
 * Smooths one-dimensional motion and tracks sliding-window statistics. PhySmoother::Feed writes
 * each input into a circular ring of linked samples and, from the second sample on, calls Step
 * with the current and previous samples; the subclasses replace Step with a jerk-limited model, a
 * dead-zone follower or a pass-through. PhySmootherChain feeds one value through five stages and
 * mixes three of them, and FilterThree runs three chains side by side in lanes when their stages
 * are in step, falling back to the scalar chains otherwise. WindowStats keeps running mean and
 * mean square over a window, and MotionStats3 keeps value and rate windows for each of three axes.
 */
#include "qxm/hands/smoothing.h"

#include <climits>
#include <cmath>

#include "lane_math.h"

namespace qxm::hands {

namespace {

using lane_math::Clamp;

// Counters saturate instead of wrapping after years of frames.
void CountUp(int32_t& count) {
  if (count < INT32_MAX) ++count;
}

}  // namespace

// The ring links are made before Reset, and each sample's prev and next point into this object's
// own ring.
PhySmoother::PhySmoother() {
  LinkRing();
  Reset();
}

PhySmoother::PhySmoother(const PhySmoother& o) { *this = o; }

// Copying the samples copies next and prev pointers into o's ring, so LinkRing must run after the
// copy; current and previous are rebased by their offsets into o's ring.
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

// Clears the sample values, the index and the count; the parameters and the current and previous
// pointers are kept.
void PhySmoother::Reset() {
  writeIndex = 0;
  count = 0;
  for (PhySample& s : ring) {
    s.in = s.out = s.vel = s.acc = s.jerk = 0.0f;
  }
}

// out starts as the input; the first sample after a reset is not stepped, since the step needs a
// previous sample.
PhySample& PhySmoother::Feed(float x) {
  CountUp(count);
  PhySample& slot = ring[writeIndex];
  current = &slot;
  slot.in = x;
  slot.out = x;
  previous = slot.prev;
  if (count > 1) Step(*current, *previous);
  writeIndex = (writeIndex + 1) % kRingSize;
  // The returned slot is overwritten kRingSize feeds later.
  return slot;
}

void PhySmoother::ReestimateVelocity(const PhySample& cur, PhySample& prev) const {
  // The ring is circular, so the sample two steps back always exists (zeros
  // right after a reset, which gives the start-up transient).
  const PhySample& back = *prev.prev;
  // Half the two-sample difference times rate is a central rate estimate, blended 0.4 with 0.6 of
  // the old velocity, and the change is limited to 0.6. Example: rate 30, a rise of 0.2 over two
  // samples and old velocity 0 give 1.2, clamped to 0.6. This writes prev.vel.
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
  // This reduces to (r - v) / dt, the acceleration that reaches the raw rate in one step; the
  // guard gives 0 when dt is near zero.
  const float accFromVel = std::fabs(twoDt2) > 1e-7f ? -(v - r) * twoDt / twoDt2 : 0.0f;
  // This reduces to 2 (x - prev.out - v dt) / dt squared, the acceleration that lands exactly on
  // the input after one step.
  const float accFromPos = std::fabs(halfDt4) > 1e-7f ? -(v * dt + prev.out - x) * dt2 / halfDt4 : 0.0f;

  float a = 0.3f * prev.acc + 0.5f * accFromVel + 0.2f * accFromPos;
  // The blended acceleration may change by at most 40 per sample, and the output is kept within
  // maxDeviation of the input.
  a = Clamp(a, prev.acc - 40.0f, prev.acc + 40.0f);
  cur.acc = a;
  cur.vel = a * dt + v;
  const float out = v * dt + prev.out + 0.5f * a * dt2;
  cur.out = Clamp(out, x - maxDeviation, x + maxDeviation);
}

void PhySmootherK::Step(PhySample& cur, PhySample& prev) {
  ReestimateVelocity(cur, prev);
  const float x = cur.in;
  // The jerk is aimed 1.5 samples ahead: jerkFromPos solves v h + a h^2 / 2 + j h^3 / 6 for the
  // distance, jerkFromVel solves v + a h + j h^2 / 2 for the velocity.
  const float horizon = 1.5f * dt;
  const float horizon2 = horizon * horizon;
  const float horizon3 = horizon2 * horizon;

  // Until the clamp binds, the bias takes off a tenth of the lag, so a lag of 1.0 leaves 0.9 to
  // cover; targetVel is likewise 0.9 of the raw rate plus 0.1 of the old velocity.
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
  // w weights the velocity estimate in proportion to its share; the 1e-4 terms keep the
  // denominator nonzero, giving w = 0.5 when both targets are met.
  const float w = hV / (hP + hV);
  float j = w * jerkFromVel + (1.0f - w) * jerkFromPos;
  j = Clamp(j, -maxJerk, maxJerk);

  cur.acc = Clamp(prev.acc + j * dt, -maxAcc, maxAcc);
  // The jerk actually applied is derived back from the clamped acceleration, so the velocity and
  // output below agree with it.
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
  // out still holds the raw input from Feed here, so the delta and the stored velocity are
  // unsmoothed.
  const float sign = cur.out > prev.out ? 1.0f : -1.0f;
  const float d = std::fabs(delta);
  // The dead-zone width shrinks as speed grows. Example: threshold 0.05 at zero speed gives c =
  // 0.05.
  const float c = threshold / (std::fabs(cur.vel) * speedGain + 1.0f);

  float g;
  // Moves 25% of the gap below c, 50% up to 4c, 75% up to 8c and all of it beyond, each piece
  // continuing the last. Example: c = 0.05 and a gap of 0.1 give 0.0125 + 0.025 = 0.0375.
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

// Nothing changes, so out stays equal to the input.
void PhySmootherNon::Step(PhySample&, PhySample&) {}

PhySmootherChain::PhySmootherChain(float s) { SetScale(s); }

void PhySmootherChain::SetScale(float s) {
  scale = s;
  // The follower's dead zone is 5% of the scale.
  stageE.threshold = 0.05f * s;
}

float PhySmootherChain::Filter(float x) {
  const float a = stageA.Feed(x).out;
  const float b = stageB.Feed(x).out;
  const float c = stageC.Feed(x).out;
  // B and C each count twice, A once.
  const float m = ((b + b) + a + (c + c)) / 5.0f;
  const float d = stageD.Feed(m).out;
  return stageE.Feed(d).out;
}

namespace {

using lane_math::Abs;
using lane_math::F4;
using lane_math::Select;
using lane_math::Splat4;
using lane_math::Three;

// The three axes' chains side by side in lanes 0 .. 2 (lane_math.h); each
// operation is the scalar one lane by lane, so a lane's values are those of
// the scalar code when the operations come in the same order on the same
// operands. Inlined as lane_math's own operations are.

// One stage of the three chains (x, y, z) fed side by side. The stages are
// in step, so Feed's bookkeeping (count, slot, next index) is done once; the
// values of a lane are the scalar stage's.
// Feed fills the sample pointers before anything reads them, so they are
// left unset here.
struct StageLanes {
  StageLanes(PhySmoother& x, PhySmoother& y, PhySmoother& z) : s{&x, &y, &z} {}

  PhySmoother* s[3];
  PhySample* cur[3];
  PhySample* prev[3];
};

// The same count and ring slot in all three, a slot of the ring (the
// differences ORed: one test instead of four).
QXM_LANE_OP bool InStep(const PhySmoother& a, const PhySmoother& b, const PhySmoother& c) {
  // An XOR is zero only for equal values, so the OR is zero only when index and count match in all
  // three; the range check guards the direct ring index in the lane Feed.
  const int32_t apart = (b.writeIndex ^ a.writeIndex) | (c.writeIndex ^ a.writeIndex) | (b.count ^ a.count) |
                        (c.count ^ a.count);
  return apart == 0 && a.writeIndex >= 0 && a.writeIndex < PhySmoother::kRingSize;
}

QXM_LANE_OP bool InStep(const PhySmootherChain& x, const PhySmootherChain& y, const PhySmootherChain& z) {
  // All five tested without a branch between them.
  const unsigned each = static_cast<unsigned>(InStep(x.stageA, y.stageA, z.stageA)) &
                        static_cast<unsigned>(InStep(x.stageB, y.stageB, z.stageB)) &
                        static_cast<unsigned>(InStep(x.stageC, y.stageC, z.stageC)) &
                        static_cast<unsigned>(InStep(x.stageD, y.stageD, z.stageD)) &
                        static_cast<unsigned>(InStep(x.stageE, y.stageE, z.stageE));
  // Any stage out of step sends FilterThree to the scalar path.
  return each != 0;
}

// PhySmoother::Feed's bookkeeping: x into each next slot. True when a step
// follows (more than one sample).
QXM_LANE_OP bool Feed(StageLanes& t, F4 x) {
  // Lane 0's index and count serve all three, which InStep made valid; the wrap by comparison
  // equals the scalar modulo for an index in range.
  const int32_t w = t.s[0]->writeIndex;
  int32_t count = t.s[0]->count;
  CountUp(count);
  const int32_t next = w + 1 == PhySmoother::kRingSize ? 0 : w + 1;
#pragma GCC unroll 3
  for (int l = 0; l < 3; ++l) {
    PhySmoother& p = *t.s[l];
    PhySample& slot = p.ring[w];
    p.count = count;
    p.current = &slot;
    p.previous = slot.prev;
    p.writeIndex = next;
    slot.in = x[l];
    slot.out = x[l];
    t.cur[l] = &slot;
    t.prev[l] = slot.prev;
  }
  return count > 1;
}

QXM_LANE_OP F4 Gather(PhySample* const (&samples)[3], float PhySample::*field) {
  return Three(samples[0]->*field, samples[1]->*field, samples[2]->*field);
}

// The smoothers are cast to Stage, so every stage passed must really be a Stage.
template <class Stage>
QXM_LANE_OP F4 Param(const StageLanes& t, float Stage::*field) {
  return Three(static_cast<Stage*>(t.s[0])->*field, static_cast<Stage*>(t.s[1])->*field,
               static_cast<Stage*>(t.s[2])->*field);
}

QXM_LANE_OP void Scatter(PhySample* const (&samples)[3], float PhySample::*field, F4 v) {
  for (int l = 0; l < 3; ++l) samples[l]->*field = v[l];
}

// PhySmoother::ReestimateVelocity, lane by lane, with x the value just fed;
// returns the new prev.vel.
QXM_LANE_OP F4 ReestimateVelocities(const StageLanes& t, F4 x) {
  const PhySample* back[3] = {t.prev[0]->prev, t.prev[1]->prev, t.prev[2]->prev};
  const F4 prevVel = Gather(t.prev, &PhySample::vel);
  const F4 backIn = Three(back[0]->in, back[1]->in, back[2]->in);
  const F4 v = (x - backIn) * Param(t, &PhySmoother::rate) * 0.5f * 0.4f + prevVel * 0.6f;
  const F4 clamped = Clamp(v, prevVel - 0.6f, prevVel + 0.6f);
  Scatter(t.prev, &PhySample::vel, clamped);
  return clamped;
}

// PhySmoother::Step, lane by lane, with x the value just fed; returns cur.out.
QXM_LANE_OP F4 StepLanes(const StageLanes& t, F4 x) {
  const F4 v = ReestimateVelocities(t, x);
  const F4 prevIn = Gather(t.prev, &PhySample::in);
  const F4 prevOut = Gather(t.prev, &PhySample::out);
  const F4 prevAcc = Gather(t.prev, &PhySample::acc);
  const F4 rate = Param(t, &PhySmoother::rate);
  const F4 dt = Param(t, &PhySmoother::dt);
  const F4 r = (x - prevIn) * rate;
  const F4 dt2 = dt * dt;
  const F4 twoDt = 2.0f * dt;
  const F4 twoDt2 = 2.0f * dt2;
  const F4 halfDt4 = 0.5f * (dt2 * dt2);
  // Select replaces the branch: both values are computed and the one not chosen is dropped,
  // including any division by a tiny value.
  const F4 accFromVel = Select(Abs(twoDt2) > 1e-7f, -(v - r) * twoDt / twoDt2, Splat4(0.0f));
  const F4 accFromPos = Select(Abs(halfDt4) > 1e-7f, -(v * dt + prevOut - x) * dt2 / halfDt4, Splat4(0.0f));
  F4 a = 0.3f * prevAcc + 0.5f * accFromVel + 0.2f * accFromPos;
  a = Clamp(a, prevAcc - 40.0f, prevAcc + 40.0f);
  Scatter(t.cur, &PhySample::acc, a);
  Scatter(t.cur, &PhySample::vel, a * dt + v);
  const F4 out = v * dt + prevOut + 0.5f * a * dt2;
  const F4 maxDeviation = Param(t, &PhySmoother::maxDeviation);
  const F4 clamped = Clamp(out, x - maxDeviation, x + maxDeviation);
  Scatter(t.cur, &PhySample::out, clamped);
  return clamped;
}

// PhySmootherK::Step, lane by lane, with x the value just fed; returns cur.out.
QXM_LANE_OP F4 StepLanesK(const StageLanes& t, F4 x) {
  const F4 prevVel = ReestimateVelocities(t, x);
  const F4 prevIn = Gather(t.prev, &PhySample::in);
  const F4 prevOut = Gather(t.prev, &PhySample::out);
  const F4 prevAcc = Gather(t.prev, &PhySample::acc);
  const F4 dt = Param(t, &PhySmoother::dt);
  const F4 maxPosLead = Param(t, &PhySmoother::maxPosLead);
  const F4 maxVelLead = Param(t, &PhySmoother::maxVelLead);
  const F4 maxJerk = Param(t, &PhySmoother::maxJerk);
  const F4 maxAcc = Param(t, &PhySmoother::maxAcc);
  const F4 horizon = 1.5f * dt;
  const F4 horizon2 = horizon * horizon;
  const F4 horizon3 = horizon2 * horizon;
  const F4 posBias = Clamp((prevOut - x) * 0.1f, -maxPosLead, maxPosLead);
  const F4 toCover = posBias + x - prevOut;
  const F4 jerkFromPos = 6.0f * (toCover - prevVel * horizon - 0.5f * prevAcc * horizon2) / horizon3;
  const F4 rawVel = (x - prevIn) / horizon;
  const F4 velBias = Clamp((prevVel - rawVel) * 0.1f, -maxVelLead, maxVelLead);
  const F4 targetVel = velBias + rawVel;
  const F4 jerkFromVel = 2.0f * (targetVel - prevVel - prevAcc * horizon) / horizon2;
  const F4 hV = Abs(targetVel - prevVel) / maxVelLead + 1e-4f;
  const F4 hP = Abs(toCover) / maxPosLead + 1e-4f;
  const F4 w = hV / (hP + hV);
  F4 j = w * jerkFromVel + (1.0f - w) * jerkFromPos;
  j = Clamp(j, -maxJerk, maxJerk);
  const F4 acc = Clamp(prevAcc + j * dt, -maxAcc, maxAcc);
  Scatter(t.cur, &PhySample::acc, acc);
  const F4 applied = (acc - prevAcc) / dt;
  Scatter(t.cur, &PhySample::jerk, applied);
  const F4 dt2 = dt * dt;
  const F4 dt3 = dt2 * dt;
  const F4 vel = prevVel + prevAcc * dt + 0.5f * applied * dt2;
  const F4 maxVelStep = Param(t, &PhySmoother::maxVelStep);
  Scatter(t.cur, &PhySample::vel, Clamp(vel, prevVel - maxVelStep, prevVel + maxVelStep));
  const F4 out = prevOut + prevVel * dt + 0.5f * prevAcc * dt2 + applied * dt3 / 6.0f;
  const F4 maxDeviation = Param(t, &PhySmoother::maxDeviation);
  const F4 clamped = Clamp(out, x - maxDeviation, x + maxDeviation);
  Scatter(t.cur, &PhySample::out, clamped);
  return clamped;
}

// PhySmootherFollow::Step, lane by lane, with curOut the value just fed;
// returns cur.out.
QXM_LANE_OP F4 StepLanesFollow(const StageLanes& t, F4 curOut) {
  const F4 prevOut = Gather(t.prev, &PhySample::out);
  const F4 delta = curOut - prevOut;
  const F4 vel = delta * Param(t, &PhySmoother::rate);
  Scatter(t.cur, &PhySample::vel, vel);
  const F4 sign = Select(curOut > prevOut, Splat4(1.0f), Splat4(-1.0f));
  const F4 d = Abs(delta);
  const F4 c = Param(t, &PhySmootherFollow::threshold) / (Abs(vel) * Param(t, &PhySmootherFollow::speedGain) + 1.0f);
  const F4 g1 = 0.25f * d;
  const F4 g2 = 0.25f * c + 0.5f * (d - c);
  const F4 g3 = 0.25f * c + 0.5f * (3.0f * c) + 0.75f * (d - 4.0f * c);
  const F4 g4 = 0.25f * c + 0.5f * (3.0f * c) + 0.75f * (4.0f * c) + (d - 8.0f * c);
  // The nested Select reproduces the if-else chain; all four pieces are computed first.
  const F4 g = Select(d < c, g1, Select(d < 4.0f * c, g2, Select(d < 8.0f * c, g3, g4)));
  const F4 out = prevOut + sign * g;
  Scatter(t.cur, &PhySample::out, out);
  return out;
}

}  // namespace

Vector3f FilterThree(PhySmootherChain& x, PhySmootherChain& y, PhySmootherChain& z, const Vector3f& v) {
  // The scalar fallback filters x, y and z in that order.
  if (!InStep(x, y, z)) {
    const float fx = x.Filter(v.x);
    const float fy = y.Filter(v.y);
    return Vector3f(fx, fy, z.Filter(v.z));
  }

  const F4 in = Three(v.x, v.y, v.z);
  // The pass-through stages only keep their histories.
  StageLanes stageA(x.stageA, y.stageA, z.stageA);
  Feed(stageA, in);
  // FilterThree treats A and D as pass-through stages, so A's output is the input.
  const F4 a = in;

  StageLanes stageB(x.stageB, y.stageB, z.stageB);
  const F4 b = Feed(stageB, in) ? StepLanes(stageB, in) : in;

  StageLanes stageC(x.stageC, y.stageC, z.stageC);
  const F4 c = Feed(stageC, in) ? StepLanesK(stageC, in) : in;

  const F4 m = ((b + b) + a + (c + c)) / 5.0f;
  StageLanes stageD(x.stageD, y.stageD, z.stageD);
  Feed(stageD, m);

  StageLanes stageE(x.stageE, y.stageE, z.stageE);
  // E takes m directly because D passes it through unchanged, as Filter's d equals m.
  const F4 e = Feed(stageE, m) ? StepLanesFollow(stageE, m) : m;
  return Vector3f(e[0], e[1], e[2]);
}

// Parameters such as the scale and threshold are kept.
void PhySmootherChain::Reset() {
  stageA.Reset();
  stageB.Reset();
  stageC.Reset();
  stageD.Reset();
  stageE.Reset();
}

PhySmootherBank::PhySmootherBank() {
  // Each chain takes the bank's scale, which also sets its follower threshold.
  for (PhySmootherChain& c : chains) c.SetScale(scale);
}

void PhySmootherBank::ResetTriple(int t) {
  if (t < 0 || t > 2) return;
  // Triple t covers chains 3t to 3t + 2, so t = 1 resets chains 3, 4 and 5; any other t is
  // ignored.
  for (int i = 0; i < 3; ++i) chains[3 * t + i].Reset();
}

// Starts with a zeroed buffer of four floats.
WindowStats::WindowStats() : buffer(new float[4]()) {}

WindowStats::WindowStats(const WindowStats& o) { *this = o; }

WindowStats& WindowStats::operator=(const WindowStats& o) {
  if (this == &o) return *this;
  // The buffer is copied deeply, o.size values.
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
  // The overwritten value is removed from the running sums as x is added, so each push costs the
  // same whatever the window size.
  const float old = buffer[static_cast<size_t>(writeIndex)];
  buffer[static_cast<size_t>(writeIndex)] = x;
  writeIndex = (writeIndex + 1) % size;
  CountUp(count);
  // Filling the window makes the mean x at once rather than x / size. Example: size 4, pushes of 1
  // then 3 give mean 1 and then (4 - 1 + 3) / 4 = 1.5.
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
  // The newest value; adding size keeps the index nonnegative when writeIndex is 0, and right
  // after Reset it reads 0.
  return buffer[static_cast<size_t>((writeIndex - 1 + size) % size)];
}

AxisMotionStats::AxisMotionStats() = default;

namespace {

void Resize(WindowStats& s, int n) {
  if (s.size == n) return;
  // The old values are dropped for a zeroed buffer; a call with the same size keeps the history.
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
    // The rate is the change from the last stored value times the frame rate, read before the
    // push; after a Reset Last is 0, so Start seeds the windows with a zero rate instead.
    const float last = a.valueStats.Last();
    a.valueStats.Push(values[k]);
    a.rateStats.Push((values[k] - last) * a.frameRate);
  }
}

void MotionStats3::Start(const Vector3f& p) {
  const float values[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k) {
    // Each first push after a reset fills its whole window, so the value window holds p and the
    // rate window zeros.
    axes[k].valueStats.Push(values[k]);
    axes[k].rateStats.Push(0.0f);
  }
}

void MotionStats3::Reset() {
  // Window sizes and frame rates are kept.
  for (AxisMotionStats& a : axes) {
    a.valueStats.Reset();
    a.rateStats.Reset();
  }
}

}  // namespace qxm::hands
