#include "digit_lanes.h"

#include "digit_steps.h"
#include "lane_math.h"
#include "qxm/hands/limits.h"
#include "qxm/quaternion.h"

namespace qxm::hands {

namespace {

using lane_math::F;
using lane_math::kLanes;
using lane_math::M;
using lane_math::Q;
using lane_math::Splat;
using lane_math::V;

// Lane l of every value below belongs to digit l (index, middle, ring,
// little, thumb).
constexpr int kFingers = 4;
constexpr int kDigits = lane_math::kUsedLanes;
constexpr int kThumb = 4;

// p = c + q(p - c) for the points of offsets first .. 3 in every lane.
void RotateAbout(V (&p)[4], int first, const V& c, const Q& q) {
  for (int k = first; k < 4; ++k) p[k] = c + lane_math::Rotate(q, p[k] - c);
}

// Sum of the digit's three bones from its base, as the pull measures it.
[[gnu::always_inline]] inline V DigitSum(const V (&p)[4]) { return (p[1] - p[0]) + (p[2] - p[0]) + (p[3] - p[0]); }

// RelengthDigit in the lanes of `mask`.
void Relength(M mask, const V& wrist, const F (&length)[4], V (&p)[4]) {
  const V u0 = UnitOrZero(p[0] - wrist);
  const V u1 = UnitOrZero(p[1] - p[0]);
  const V u2 = UnitOrZero(p[2] - p[1]);
  const V u3 = UnitOrZero(p[3] - p[2]);
  V q[4];
  q[0] = wrist + u0 * length[0];
  q[1] = q[0] + u1 * length[1];
  q[2] = q[1] + u2 * length[2];
  q[3] = q[2] + u3 * length[3];
  for (int o = 0; o < 4; ++o) p[o] = Select(mask, q[o], p[o]);
}

static_assert(kKnuckleJointLimits.twistMax > 0.0f && kThumbSecondBoneLimits.twistMax > 0.0f);

}  // namespace

void SolveDigits(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                 const Vector3f& forward, float fan, PoseCache* chain) {
  constexpr int kBase[kDigits] = {5, 9, 13, 17, 1};
  const float spreads[kFingers] = {1.5f * fan, 0.5f * fan, -0.5f * fan, -1.5f * fan};

  // The thumb's rest frame needs only the palm; it overlaps the fingers'
  // first steps.
  Vector3f restDir;
  Vector3f restSide;
  ThumbRestFrame(side, normal, forward, restDir, restSide);

  // p[o] lane l: landmark kBase[l] + o. Until the thumb joins, its lanes
  // repeat the index finger.
  V p[4];
  F length[4];
  V target;
  Vector3f fingerTarget[kFingers];
  for (int l = 0; l < kFingers; ++l) fingerTarget[l] = QuatRotate(AxisAngleDegrees(normal, spreads[l]), forward);
  for (int l = 0; l < kLanes; ++l) {
    const int d = l < kFingers ? l : 0;
    for (int o = 0; o < 4; ++o) {
      SetLane(p[o], l, P[kBase[d] + o]);
      Put(length[o], l, lengths[kBase[l < kDigits ? l : kThumb] + o]);
    }
    SetLane(target, l, fingerTarget[d]);
  }
  const V wrist = Splat(P[0]);
  const Vector3f lateralOne = ::Cross(normal, forward);
  const V lateral = Splat(lateralOne);
  const V palmNormal = Splat(normal);

  // Knuckle fan: small deviations (1 degree up/down, 2 sideways) are kept.
  const V k = p[0] - wrist;
  const Q r1 = ShrinkAngle(Twist(lateral, k, target), kFanKeepUpDownDegrees);
  const V k1 = Rotate(r1, k);
  const Q r2 = ShrinkAngle(Twist(palmNormal, k1, target), kFanKeepSidewaysDegrees);
  const Q r = Product(r2, r1);
  const M moves = Abs(r.w) < Splat(0.99999f);
  const V delta = Rotate(r, p[0]) - p[0];
  for (int o = 0; o < 4; ++o) p[o] = Select(moves, p[o] + delta, p[o]);
  if (moves[0]) {
    // The thumb hangs beside the index knuckle and moves with it.
    const Vector3f indexDelta = Lane(delta, 0);
    for (int i = 1; i < 5; ++i) P[i] += indexDelta;
  }

  // FingerPlane: the digit's direction and plane normal; flattened into it.
  V sum{};
  for (int o = 1; o < 4; ++o) sum = sum + (p[o] - p[0]);
  V dir = UnitOrZero(sum);
  V normalSum{};
  for (int j = 1; j < 4; ++j) {
    for (int o = j + 1; o < 4; ++o) normalSum = normalSum + Cross(p[j] - p[0], p[o] - p[0]);
  }
  V n = ProjectOnPlaneKeepLength(dir, UnitOrZero(UnitOrZero(normalSum) + lateral));
  {
    // FlattenDigit.
    const V across = UnitOrZero(Cross(dir, n));
    for (int o = 1; o < 4; ++o) {
      const V v = p[o] - p[0];
      p[o] = p[0] + across * Dot(v, across) + dir * Dot(v, dir);
    }
  }
  n = Select(Dot(n, lateral) < Splat(0.0f), -n, n);

  // The thumb's own first steps; then it takes its lanes.
  Vector3f thumbNormal = FlattenThumb(P, restDir, restSide);
  const Vector3f thumbMeasured = DigitSum(P, 1);
  TurnThumbBase(P, forward, restDir, restSide, thumbNormal);
  for (int l = kThumb; l < kLanes; ++l) {
    for (int o = 0; o < 4; ++o) SetLane(p[o], l, P[1 + o]);
    SetLane(n, l, thumbNormal);
  }
  V measured = DigitSum(p);
  for (int l = kThumb; l < kLanes; ++l) SetLane(measured, l, thumbMeasured);

  {
    // The fingers' knuckle joint (LimitKnuckleJoint), the thumb's second
    // bone; the rest frame of a finger is its palm bone tilted about the
    // lateral axis.
    const Q tilt = Splat(AxisAngleDegrees(lateralOne, kKnuckleRestTiltDegrees));
    V restDirection = Rotate(tilt, p[0] - wrist);
    V restNormal = Rotate(tilt, palmNormal);
    const Vector3f thumbRestNormal = ::Cross(restDir, restSide);
    for (int l = kThumb; l < kLanes; ++l) {
      SetLane(restDirection, l, restDir);
      SetLane(restNormal, l, thumbRestNormal);
    }
    static const lane_math::LaneLimits limits = lane_math::MakeLaneLimits(
        {kKnuckleJointLimits, kKnuckleJointLimits, kKnuckleJointLimits, kKnuckleJointLimits, kThumbSecondBoneLimits});
    const V bone = p[1] - p[0];
    const Q q = LimitSwingTwist(bone, Cross(bone, n), restDirection, restNormal, limits);
    n = Rotate(q, n);
    RotateAbout(p, 1, p[0], q);
  }
  // LimitHingeJoints: the bends about n by kHingeRules.
  for (int j = 2; j < 4; ++j) {
    const HingeRule& rule = kHingeRules[j - 2];
    const V prev = p[j - 1] - p[j - 2];
    const V cur = p[j] - p[j - 1];
    const V rest = Rotate(AxisAngle(n, rule.restDegrees), prev);
    const Q q = ShrinkAngle(Twist(n, cur, rest), rule.rangeDegrees / 2.0f);
    RotateAbout(p, j, p[j - 1], q);
  }
  // A finger is relengthed before it is pulled toward its measured
  // direction, the thumb after.
  const M fingers = lane_math::FirstLanes(kFingers);
  Relength(fingers, wrist, length, p);
  {
    F maxPull = Splat(kFingerPullMaxDegrees);
    Put(maxPull, kThumb, kThumbPullMaxDegrees);
    const Q q = LimitAngle(Between(DigitSum(p), measured), maxPull);
    RotateAbout(p, 1, p[0], q);
    n = Rotate(q, n);
  }
  Relength(~fingers, wrist, length, p);

  for (int l = 0; l < kDigits; ++l) {
    for (int o = 0; o < 4; ++o) P[kBase[l] + o] = Lane(p[o], l);
  }
  if (chain == nullptr) return;

  // WriteDigitChain: local x from the child back to the joint, z along -n.
  Q rotation[3];
  for (int o = 0; o < 3; ++o) rotation[o] = LookRotation(-n, Cross(p[o] - p[o + 1], n));
  if (!chain->Direct() && SetDigitPoses(chain->Joints(), kBase, p, rotation)) {
    for (int l = 0; l < kDigits; ++l) chain->LocalsChanged(kBase[l]);
    return;
  }
  for (int l = 0; l < kDigits; ++l) {
    for (int o = 0; o < 4; ++o) {
      const int j = kBase[l] + o;
      chain->SetPosition(j, P[j]);
      if (o < 3) chain->SetRotation(j, Lane(rotation[o], l));
    }
  }
}

}  // namespace qxm::hands
