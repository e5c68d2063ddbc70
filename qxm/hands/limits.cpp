#include "qxm/hands/limits.h"

#include <algorithm>
#include <cmath>

#include "qxm/rotation.h"

namespace {

constexpr float kEps = 1e-6f;

Quaternionf LookOrIdentity(const Vector3f& forward, const Vector3f& up) {
  Quaternionf q = Quaternionf::identity();
  QuatFromForwardUp(forward, up, q);
  return q;
}

}  // namespace

Quaternionf AxisAngleDegrees(const Vector3f& axis, float degrees) {
  return QuatFromAxisAngle(UnitOrZero(axis), QuatDegToRad(degrees));
}

float RotationAngle(const Quaternionf& q) {
  return 2.0f * std::acos(std::clamp(std::fabs(q.w), -1.0f, 1.0f)) * kQuatRadToDeg;
}

float AngleBetweenRotations(const Quaternionf& a, const Quaternionf& b) {
  return 2.0f * std::acos(std::clamp(std::fabs(Dot(a, b)), -1.0f, 1.0f)) * kQuatRadToDeg;
}

bool ProjectOnPlaneKeepLength(const Vector3f& n, Vector3f& v) {
  const float length = Magnitude(v);
  if (length < 1e-6f) return false;
  v = UnitOrZero(Cross(Cross(n, v), n)) * length;
  return true;
}

void LimitSwingTwist(Quaternionf& out, Vector3f& d, Vector3f& s, Vector3f& R, Vector3f& N, float flexMax,
                     float sideMax, float twistMax, float flexScale, float sideScale) {
  // Twist: compare the side vector with the rest normal once the bone is
  // aligned with the rest direction.
  const Quaternionf align = QuatBetween(d, R);
  const Vector3f alignedSide = QuatRotate(align, s);
  const Quaternionf twist =
      QuatLimitAngle(QuatTwistAboutAxis(Vector3f::zero, R, N, alignedSide, kEps), std::fabs(twistMax));
  N = QuatRotate(twist, N);

  if (twistMax > 0.0f) {
    const float k = RotationAngle(twist) / twistMax;
    flexMax = flexMax * (1.0f - (1.0f - flexScale) * (k * k));
    sideMax = sideMax * (1.0f - (1.0f - sideScale) * (k * k));
  }

  const Vector3f bendAxis = Cross(R, N);
  const Quaternionf bend = QuatLimitAngle(QuatTwistAboutAxis(Vector3f::zero, bendAxis, R, d, kEps), std::fabs(flexMax));
  R = QuatRotate(bend, R);
  N = QuatRotate(bend, N);

  const Quaternionf sideways = QuatLimitAngle(QuatTwistAboutAxis(Vector3f::zero, N, R, d, kEps), std::fabs(sideMax));
  R = QuatRotate(sideways, R);

  const Quaternionf toLimit = QuatBetween(d, R);
  const Vector3f movedSide = QuatRotate(toLimit, s);
  const Quaternionf roll = QuatTwistAboutAxis(Vector3f::zero, R, movedSide, N, kEps);
  out = QuatProduct(roll, toLimit);
  d = QuatRotate(out, d);
  s = QuatRotate(out, s);
}

WristLimits& WristLimitsForSide(uint8_t side) {
  static WristLimits first{1, -1.0f, -130.0f, 80.0f, 0.0f, 0.0f, 0.0f, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f)};
  static WristLimits second{0, 1.0f, -80.0f, 130.0f, 0.0f, 0.0f, 0.0f, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f)};
  return side != 0 ? first : second;
}

Quaternionf BuildWristRotation(WristLimits& w, const Quaternionf& forearm, float twist, float bend,
                               float deviation) {
  w.twist = std::clamp(twist, w.twistMin, w.twistMax);
  w.bend = std::clamp(bend, -80.0f, 80.0f);
  w.deviation = std::clamp(deviation, -45.0f, 20.0f);

  const Quaternionf q1 = QuatProduct(AxisAngleDegrees(QuatRotate(forearm, Vector3f::right), w.twist), forearm);
  const Quaternionf q2 = QuatProduct(AxisAngleDegrees(QuatRotate(q1, Vector3f::forward), -w.bend), q1);
  // The reachable deviation shrinks to a fifth as the bend nears its limit.
  const float k = std::clamp(1.0f - std::fabs(w.bend / 80.0f), 0.0f, 1.0f);
  const float deviationDeg = (0.8f * k + 0.2f) * w.deviation * w.sign;
  const Quaternionf q3 = QuatProduct(AxisAngleDegrees(QuatRotate(q2, Vector3f::up), deviationDeg), q2);
  w.candidate = q3;
  return q3;
}

float AxisFitError(const Quaternionf& r, const Vector3f& b1, const Vector3f& b2) {
  return Magnitude(QuatRotate(r, -Vector3f::right) - b1) + Magnitude(QuatRotate(r, -Vector3f::up) - b2) +
         Magnitude(QuatRotate(r, Vector3f::forward) - Cross(b1, b2));
}

bool WristStep(WristLimits& w, const Quaternionf& forearm, const Vector3f& b1, const Vector3f& b2, float stepScale,
               float& error, Quaternionf& current, float& twist, float& bend, float& deviation) {
  const Quaternionf target = LookOrIdentity(Cross(b1, b2), -b2);
  Quaternionf delta = QuatProduct(target, Conjugate(current));
  if (delta.w < 0.0f) delta = -delta;
  const Vector3f axis = UnitOrZero(Vector3f(delta.x, delta.y, delta.z));
  const float alpha = RotationAngle(delta) * stepScale;

  const float twistTry = Dot(axis, QuatRotate(forearm, Vector3f::right)) * alpha + twist;
  const float bendTry = Dot(axis, QuatRotate(current, -Vector3f::forward)) * alpha + bend;
  const float deviationTry = Dot(axis, QuatRotate(current, Vector3f::up)) * w.sign * alpha + deviation;

  const Quaternionf candidate = BuildWristRotation(w, forearm, twistTry, bendTry, deviationTry);
  const float e = AxisFitError(candidate, b1, b2);
  if (!(0.996f * error > e)) return false;
  error = e;
  current = candidate;
  twist = w.twist;
  bend = w.bend;
  deviation = w.deviation;
  return true;
}

Quaternionf WristSearch(WristLimits& w, const Quaternionf& forearm, const Quaternionf& target) {
  const Vector3f a1 = QuatRotate(forearm, -Vector3f::right);
  const Vector3f a2 = QuatRotate(forearm, -Vector3f::up);
  Vector3f b1 = UnitOrZero(QuatRotate(target, -Vector3f::right));
  Vector3f b2 = UnitOrZero(QuatRotate(target, -Vector3f::up));
  const Quaternionf start = LookOrIdentity(Cross(a1, a2), -a2);

  // Bring the palm's axis within 89 degrees of the forearm's.
  Quaternionf reach = QuatBetween(b1, a1);
  if (reach.w < 0.0f) reach = -reach;
  const float reachAngle = RotationAngle(reach);
  if (reachAngle > 89.0f) {
    const Quaternionf r = AxisAngleDegrees(Vector3f(reach.x, reach.y, reach.z), reachAngle - 89.0f);
    b1 = QuatRotate(r, b1);
    b2 = QuatRotate(r, b2);
  }
  const Quaternionf goal = LookOrIdentity(Cross(b1, b2), -b2);

  Quaternionf current = start;
  float twist = 0.0f;
  float bend = 0.0f;
  float deviation = 0.0f;
  float error = AxisFitError(start, b1, b2);
  if (AngleBetweenRotations(start, goal) < 3.0f) return goal;

  int j = 12;
  float ratioPrev = 1.0f;
  float errorBefore = error;
  for (;;) {
    const bool improved = WristStep(w, start, b1, b2, static_cast<float>(j) * 0.1f, error, current, twist, bend,
                                    deviation);
    if (improved) {
      if (AngleBetweenRotations(current, goal) < 3.0f) return goal;
      const float ratio = error / errorBefore;
      if (ratio > 0.98f && ratioPrev > 0.98f) return current;
      ratioPrev = ratio;
    } else {
      j -= 1;
    }
    j -= 1;
    if (j <= 2) return current;
    errorBefore = error;
  }
}

Quaternionf WristCorrection(uint8_t side, const Quaternionf& forearm, const Quaternionf& palm) {
  const Quaternionf reachable = WristSearch(WristLimitsForSide(side), forearm, palm);
  return QuatProduct(reachable, Conjugate(palm));
}
