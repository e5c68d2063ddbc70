#include "qxm/hands/frame_hands.h"

#include <algorithm>
#include <cmath>

#include "qxm/hands/limits.h"
#include "qxm/hands/solver.h"
#include "qxm/rotation.h"

namespace qxm::hands {

namespace {

// 2*acos(|a.b|) in degrees: how much two rotation changes differ.
float ChangeDifference(const Quaternionf& a, const Quaternionf& b) {
  return 2.0f * std::acos(std::clamp(std::fabs(Dot(a, b)), -1.0f, 1.0f)) * kQuatRadToDeg;
}

// std::clamp(DegreesBetween(a, b), 10, 20) without the arc cosine where the
// cosine alone puts the angle outside: below cos 9.9 degrees or above cos
// 20.1, a tenth of a degree past the bounds, far beyond any rounding of the
// angle, so the result is the same.
float DegreesBetween10To20(const Vector3f& a, const Vector3f& b) {
  const float d = std::clamp(Dot(UnitOrZero(a), UnitOrZero(b)), -1.0f, 1.0f);
  if (d > 0.98510933f) return 10.0f;
  if (d < 0.93909425f) return 20.0f;
  return std::clamp(DegreesBetween(a, b), 10.0f, 20.0f);
}

// The world rotation `joint` would have with the local rotation it is given
// by SetLocalRotation(q), the same walk as GetRotation's, without setting it.
Quaternionf RotationWithLocal(const Transform& joint, const Quaternionf& q) {
  Quaternionf r = Normalize(q);
  for (const Transform* a = joint.GetParent(); a != nullptr; a = a->GetParent()) {
    r = QuatProduct(a->GetLocalRotation(), r);
  }
  return r;
}

// Sum of the wrist-limit corrections above 10 degrees met while turning the
// wrist from `from` about axis in 21-degree steps from 30 up to `limit`. The
// wrist is only tried: its caller sets its rotation afterwards, so its 20
// joints below need no notification for each try.
float WristExcess(const HandSlot& s, const WristForearm& forearm, const Quaternionf& from, const Vector3f& axis,
                  float limit) {
  const Transform& wrist = s.outputChain[0];
  float sum = 0.0f;
  for (float w = 30.0f; w < limit; w += 21.0f) {
    const Quaternionf tried = RotationWithLocal(wrist, Normalize(QuatProduct(AxisAngleDegrees(axis, w), from)));
    const float excess = RotationAngle(WristCorrection(s.side, forearm, tried));
    if (excess > 10.0f) sum += excess;
  }
  return sum;
}

}  // namespace

void VectorSmoother::SetScale(float s) {
  x.SetScale(s);
  y.SetScale(s);
  z.SetScale(s);
}

Vector3f VectorSmoother::Filter(const Vector3f& v) { return FilterThree(x, y, z, v); }

void VectorSmoother::Reset() {
  x.Reset();
  y.Reset();
  z.Reset();
}

float RotationAngleBetween(const Transform& a, const Transform& b) {
  return AngleBetweenRotations(a.GetLocalRotation(), b.GetLocalRotation());
}

void SolveHandsForFrame(HandPair& cur, const HandHistory& historyA, const HandHistory& historyB) {
  if (cur.secondValid) {
    SolveHandInFrame(cur.second, historyA);
  } else {
    HoldHand(cur.second, historyA.prev);
  }
  if (cur.firstValid) {
    SolveHandInFrame(cur.first, historyB);
  } else {
    HoldHand(cur.first, historyB.prev);
  }
}

void HoldHand(HandSlot& s, const HandSlot& prev) {
  s.stage1 = prev.stage1;
  s.stage2 = prev.stage2;
  s.stage3 = prev.stage3;
  s.stage4 = prev.stage4;
  s.stage5 = prev.stage5;
  CopyHandChain(s.chainA, prev.chainA);
  CopyHandChain(s.chainB, prev.chainB);
  CopyHandChain(s.outputChain, prev.outputChain);
}

void SolveHandInFrame(HandSlot& s, const HandHistory& h) {
  RebuildWithLengths(h.lengths, s.stage1, s.stage2);
  BlendHandHistory(s, h);

  // Smoothing happens in the forearm's frame, so turning the arm is not
  // mistaken for finger motion.
  const Quaternionf F = h.arm.GetRotation();
  const QuatRotator fromForearm(F);
  const QuatRotator toForearm(Conjugate(F));
  s.stage4[0] = Vector3f(0.0f, 0.0f, 0.0f);
  for (int j = 1; j < kHandJoints; ++j) {
    const Vector3f v = toForearm(s.stage3[j] - s.stage3[0]);
    s.stage4[j] = fromForearm(h.smoothers[j].Filter(v));
  }

  Quaternionf relative;
  SolveHandWithWrist(s, relative, h.arm, h.lengths, h.spacings, s.stage4, s.stage5, s.outputChain);
  CopyHandChain(s.chainA, s.outputChain);
  BlendJointRotations(s, h.prev);
  ResolveWristFlip(s, h.arm, h.prev);
}

void BlendHandHistory(HandSlot& s, const HandHistory& h) {
  const HandSlot& prev = h.prev;
  const HandSlot& prev2 = h.prev2;
  const Quaternionf F = h.arm.GetRotation();
  const QuatRotator fromForearm(F);
  const QuatRotator toForearm(Conjugate(F));
  const QuatRotator fromPrevForearm(Conjugate(h.prevArm.GetRotation()));
  s.stage3[0] = Vector3f(0.0f, 0.0f, 0.0f);

  float sumB = 0.0f;
  for (int j = 1; j < kHandJoints; ++j) {
    s.forearmOffsets[j] = toForearm(s.stage2[j] - s.stage2[0]);
    // A landmark whose last offset lies far from the mean of this frame's
    // and the one before is jittering; it loses weight.
    const Vector3f mean = (prev2.forearmOffsets[j] + s.forearmOffsets[j]) * 0.5f;
    const float theta = DegreesBetween10To20(prev.forearmOffsets[j], mean);
    s.jointWeightsB[j] = 1.0f - (theta - 10.0f) * 0.1f;
    s.jointWeightsA[j] = std::min({s.jointWeightsB[j], prev.jointWeightsA[j] + 0.2f, 1.0f});
    sumB += s.jointWeightsB[j];
  }
  s.handBlend = std::clamp(std::min(sumB / 20.0f, prev.handBlend + 0.05f), 0.0f, 1.0f);

  // The previous pose is carried along with the forearm's turn.
  const float blend = s.handBlend;
  for (int j = 1; j < kHandJoints; ++j) {
    const Vector3f carried = fromForearm(fromPrevForearm(prev.stage3[j]));
    s.stage3[j] = s.stage2[j] * blend + carried * (1.0f - blend);
  }

  HandPoints measured{};
  if (h.refOffsets == nullptr) MeasureRestOffsets(h.refChain, measured);
  const HandPoints& rest = h.refOffsets != nullptr ? *h.refOffsets : measured;
  for (int j = 1; j < kHandJoints; ++j) {
    const Vector3f r = fromForearm(rest[j]);
    s.stage3[j] = s.stage3[j] * 0.895f + r * 0.105f;
  }
}

void MeasureRestOffsets(const Transform* chain, HandPoints& offsets) {
  const Quaternionf fromRoot = Conjugate(chain[0].GetRotation());
  const Vector3f c0 = chain[0].GetPosition();
  for (int j = 1; j < kHandJoints; ++j) offsets[j] = QuatRotate(fromRoot, chain[j].GetPosition() - c0);
}

void BlendJointRotations(HandSlot& s, const HandSlot& prev) {
  for (int digit = 1; digit < kHandJoints; digit += 4) {
    for (int k = digit; k < digit + 3; ++k) {
      const Quaternionf C = s.chainA[k].GetLocalRotation();
      const Quaternionf Pv = prev.outputChain[k].GetLocalRotation();
      const Quaternionf Ps = prev.chainA[k].GetLocalRotation();
      s.prevRotationsA[k] = QuatProduct(C, Conjugate(Pv));
      s.prevRotationsB[k] = QuatProduct(C, Conjugate(Ps));
      const float O = ChangeDifference(s.prevRotationsA[k], prev.prevRotationsA[k]);
      // Steady change follows mostly; a change that breaks the last
      // frame's pattern is held back (Q, the other history's difference,
      // only matters then).
      float a = 0.3f + 0.7f * O / 45.0f;
      if (!(O <= 45.0f)) {
        const float Q = ChangeDifference(s.prevRotationsB[k], prev.prevRotationsB[k]);
        a = std::clamp((0.5f + 0.5f * std::clamp(Q / 45.0f, 0.0f, 1.0f)) * (std::clamp(O / 45.0f, 1.0f, 2.0f) - 1.0f),
                       0.0f, 1.0f);
      }
      s.outputChain[k].SetLocalRotation(QuatBlend(C, Pv, a));
      s.prevRotationsA[k] = QuatProduct(s.outputChain[k].GetLocalRotation(), Conjugate(Pv));
    }
  }

  const float b = RotationAngleBetween(prev.outputChain[0], s.chainA[0]);
  if (b > 20.0f) {
    const float c = RotationAngleBetween(s.chainA[0], prev.chainA[0]);
    const float t = c < 40.0f ? c * 0.025f * 0.6f + 0.4f : (std::min(b, 60.0f) - 20.0f) * 0.025f;
    s.outputChain[0].SetLocalRotation(
        QuatBlend(s.chainA[0].GetLocalRotation(), prev.outputChain[0].GetLocalRotation(), t));
  }
}

void ResolveWristFlip(HandSlot& s, const Transform& arm, const HandSlot& prev) {
  const Quaternionf W = s.outputChain[0].GetLocalRotation();
  const Quaternionf Wp = prev.outputChain[0].GetLocalRotation();
  Quaternionf delta = QuatProduct(W, Conjugate(Wp));
  if (delta.w < 0.0f) delta = -delta;
  const float alpha = 2.0f * std::acos(std::clamp(delta.w, -1.0f, 1.0f)) * kQuatRadToDeg;
  if (alpha <= 30.0f) return;

  const Quaternionf o = QuatLimitAngle(delta, 30.0f);
  const Vector3f axis = UnitOrZero(Vector3f(o.x, o.y, o.z));
  const WristForearm forearm = PrepareWristForearm(arm.GetRotation());
  const float sumShort = WristExcess(s, forearm, Wp, axis, alpha);
  const float sumLong = WristExcess(s, forearm, Wp, -axis, 360.0f - alpha);
  const Quaternionf step = sumShort < sumLong + 10.0f ? o : Conjugate(o);
  s.outputChain[0].SetLocalRotation(Normalize(QuatProduct(step, Wp)));
}

}  // namespace qxm::hands
