/*
 * Limits hand bone and wrist rotations to reachable ranges. LimitSwingTwist clamps a bone frame
 * against a rest frame in three passes (twist about the rest direction, then flex, then sideways
 * bend), shrinking the bend limits as the twist grows, and writes the limited frames back into
 * both arguments. The wrist code builds a rotation from twist, bend and deviation angles clamped
 * to per-side ranges. WristSearch repeatedly steps those angles toward a target palm orientation,
 * shrinking the step when a step fails to cut the axis-fit error. The per-side WristLimits objects
 * are static, and every build writes their last angles and candidate, so all calls for one side
 * share that state.
 */
#include "qxm/hands/limits.h"

#include <algorithm>
#include <cmath>

#include "qxm/rotation.h"

namespace qxm::hands {

namespace {

constexpr float kEps = 1e-6f;

// Returns identity unless QuatFromForwardUp writes q.
Quaternionf LookOrIdentity(const Vector3f& forward, const Vector3f& up) {
  Quaternionf q = Quaternionf::identity();
  QuatFromForwardUp(forward, up, q);
  return q;
}

}  // namespace

// The axis is normalized and the angle converted from degrees to radians, so callers may pass any
// axis length.
Quaternionf AxisAngleDegrees(const Vector3f& axis, float degrees) {
  return QuatFromAxisAngle(UnitOrZero(axis), QuatDegToRad(degrees));
}

// Angle in degrees, in [0, 180]: fabs(w) treats q and -q as the same rotation, and the clamp keeps
// acos in its domain despite rounding. Example: w = 0.7071 gives acos 45, so 90 degrees.
float RotationAngle(const Quaternionf& q) {
  return 2.0f * std::acos(std::clamp(std::fabs(q.w), -1.0f, 1.0f)) * kQuatRadToDeg;
}

// Same formula on the dot product, so it gives the angle of the relative rotation between a and b,
// ignoring the sign of either quaternion.
float AngleBetweenRotations(const Quaternionf& a, const Quaternionf& b) {
  return 2.0f * std::acos(std::clamp(std::fabs(Dot(a, b)), -1.0f, 1.0f)) * kQuatRadToDeg;
}

// (n x v) x n is the part of v perpendicular to n, scaled by the square of n's length; normalizing
// it and multiplying by v's old length keeps the length. Vectors shorter than 1e-6 are left as
// they are and the function returns false.
bool ProjectOnPlaneKeepLength(const Vector3f& n, Vector3f& v) {
  const float length = Magnitude(v);
  if (length < 1e-6f) return false;
  v = UnitOrZero(Cross(Cross(n, v), n)) * length;
  return true;
}

// d, s, R and N alias the two frames, so the bone is moved in place and the rest frame is
// overwritten with the limited frame; the return value is the rotation applied to the bone.
Quaternionf LimitSwingTwist(BoneFrame& bone, BoneFrame& rest, const SwingTwistLimits& limits) {
  Vector3f& d = bone.direction;
  Vector3f& s = bone.normal;
  Vector3f& R = rest.direction;
  Vector3f& N = rest.normal;

  // Twist: compare the side vector with the rest normal once the bone is
  // aligned with the rest direction.
  const Quaternionf align = QuatBetween(d, R);
  // Aligning first measures the twist alone: after the bone direction is swung onto R, only the
  // spin of the side vector about R remains.
  const Vector3f alignedSide = QuatRotate(align, s);
  const Quaternionf twist =
      QuatLimitAngle(QuatTwistAboutAxis(Vector3f::zero, R, N, alignedSide, kEps), std::fabs(limits.twistMax));
  // The rest normal follows the allowed twist, so the later bend axes are taken from the twisted
  // frame.
  N = QuatRotate(twist, N);

  float flexMax = limits.flexMax;
  float sideMax = limits.sideMax;
  // k is the twist used, as a fraction of twistMax, and the limits fall quadratically toward
  // flexScale and sideScale of their values at full twist. Example: twistMax 40, twist 20,
  // flexScale 0.5 gives k 0.5 and flexMax times 0.875. A negative twistMax still limits the twist
  // by its magnitude but leaves these limits unscaled.
  if (limits.twistMax > 0.0f) {
    const float k = RotationAngle(twist) / limits.twistMax;
    flexMax = flexMax * (1.0f - (1.0f - limits.flexScale) * (k * k));
    sideMax = sideMax * (1.0f - (1.0f - limits.sideScale) * (k * k));
  }

  // The flex axis is perpendicular to both R and N; the flex turns R toward d, limited by
  // |flexMax|, and both rest vectors follow it.
  const Vector3f bendAxis = Cross(R, N);
  const Quaternionf bend = QuatLimitAngle(QuatTwistAboutAxis(Vector3f::zero, bendAxis, R, d, kEps), std::fabs(flexMax));
  R = QuatRotate(bend, R);
  N = QuatRotate(bend, N);

  // The sideways bend turns about N, so only R moves.
  const Quaternionf sideways = QuatLimitAngle(QuatTwistAboutAxis(Vector3f::zero, N, R, d, kEps), std::fabs(sideMax));
  R = QuatRotate(sideways, R);

  // toLimit swings d onto the limited R, then roll spins about R to carry the swung side vector
  // toward N; their product moves d and s together.
  const Quaternionf toLimit = QuatBetween(d, R);
  const Vector3f movedSide = QuatRotate(toLimit, s);
  const Quaternionf roll = QuatTwistAboutAxis(Vector3f::zero, R, movedSide, N, kEps);
  const Quaternionf out = QuatProduct(roll, toLimit);
  d = QuatRotate(out, d);
  s = QuatRotate(out, s);
  return out;
}

// A nonzero side selects first, zero selects second. Both objects live for the whole program.
WristLimits& WristLimitsForSide(uint8_t side) {
  static WristLimits first{1, -1.0f, -130.0f, 80.0f, {}, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f)};
  static WristLimits second{0, 1.0f, -80.0f, 130.0f, {}, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f)};
  return side != 0 ? first : second;
}

namespace {

using TwistAxis = WristForearm::Twist;

// The unit form is the one AxisAngleDegrees makes; both are the same for
// every step of a search, so a search computes them once.
TwistAxis ForearmTwistAxis(const Quaternionf& forearm) {
  const Vector3f x = QuatRotate(forearm, Vector3f::right);
  return {x, UnitOrZero(x)};
}

// BuildWristRotation with the forearm's unit twist axis given.
Quaternionf BuildWristRotationAbout(WristLimits& w, const Quaternionf& forearm, const Vector3f& twistUnit,
                                    const WristAngles& angles) {
  // a aliases w.last, so the clamped angles are stored in the limits; StepFrom reads them back as
  // the accepted angles. Only the twist range comes from the limits; the bend and deviation ranges
  // are fixed.
  WristAngles& a = w.last;
  a.twist = std::clamp(angles.twist, w.twistMin, w.twistMax);
  a.bend = std::clamp(angles.bend, -80.0f, 80.0f);
  a.deviation = std::clamp(angles.deviation, -45.0f, 20.0f);

  // Twist about the forearm axis is applied first, then bend about the twisted frame's forward
  // axis (negated angle), then deviation about the bent frame's up axis.
  const Quaternionf q1 = QuatProduct(QuatFromAxisAngle(twistUnit, QuatDegToRad(a.twist)), forearm);
  const Quaternionf q2 = QuatProduct(AxisAngleDegrees(QuatRotate(q1, Vector3f::forward), -a.bend), q1);
  // The reachable deviation shrinks to a fifth as the bend nears its limit.
  const float k = std::clamp(1.0f - std::fabs(a.bend / 80.0f), 0.0f, 1.0f);
  // Example: bend 40 gives k 0.5 and a factor of 0.6 on the deviation. w.sign mirrors the
  // deviation between sides.
  const float deviationDeg = (0.8f * k + 0.2f) * a.deviation * w.sign;
  const Quaternionf q3 = QuatProduct(AxisAngleDegrees(QuatRotate(q2, Vector3f::up), deviationDeg), q2);
  w.candidate = q3;
  return q3;
}

// What a step reads of the current rotation toward the target; it stays the
// same while steps fail, since those leave the current rotation.
struct StepLook {
  // axis is the unit axis and angle the degrees of the rotation from current to target; back and
  // up are current's -forward and up.
  Vector3f axis;
  float angle;
  Vector3f back;
  Vector3f up;
};

StepLook LookFrom(const WristTarget& target, const Quaternionf& current) {
  Quaternionf delta = QuatProduct(target.rotation, Conjugate(current));
  // Flipping a negative w picks the shorter way, so angle stays within 180 degrees and axis points
  // that way.
  if (delta.w < 0.0f) delta = -delta;
  return {UnitOrZero(Vector3f(delta.x, delta.y, delta.z)), RotationAngle(delta),
          QuatRotate(current, -Vector3f::forward), QuatRotate(current, Vector3f::up)};
}

bool StepFrom(WristLimits& w, const Quaternionf& forearm, const TwistAxis& twist, const WristTarget& target,
              float stepScale, const StepLook& look, WristSearchState& state) {
  // The step of alpha degrees about look.axis is split among the three angles by projecting the
  // axis onto each angle's own axis.
  const float alpha = look.angle * stepScale;
  const WristAngles& at = state.angles;
  const WristAngles next{Dot(look.axis, twist.axis) * alpha + at.twist, Dot(look.axis, look.back) * alpha + at.bend,
                         Dot(look.axis, look.up) * w.sign * alpha + at.deviation};

  // This call also overwrites w.last and w.candidate, even when the step is then rejected.
  const Quaternionf candidate = BuildWristRotationAbout(w, forearm, twist.unit, next);
  const float e = AxisFitError(candidate, target);
  // A step counts only if it cuts the error below 99.6% of the current error; written with ! so a
  // NaN error is rejected as well.
  if (!(0.996f * state.error > e)) return false;
  state.error = e;
  state.current = candidate;
  // Taking the angles from w.last keeps the accepted angles inside their clamped ranges.
  state.angles = w.last;
  return true;
}

}  // namespace

// Computes the twist axis on every call; WristSearch computes it once per search instead.
Quaternionf BuildWristRotation(WristLimits& w, const Quaternionf& forearm, const WristAngles& angles) {
  return BuildWristRotationAbout(w, forearm, ForearmTwistAxis(forearm).unit, angles);
}

WristTarget MakeWristTarget(const Vector3f& b1, const Vector3f& b2) {
  // b3 is b1 x b2; the target rotation looks along b3 with -b2 as up, the frame AxisFitError
  // compares against.
  const Vector3f b3 = Cross(b1, b2);
  return {b1, b2, b3, LookOrIdentity(b3, -b2)};
}

float AxisFitError(const Quaternionf& r, const WristTarget& target) {
  // Sums the distances of the rotated -right, -up and forward vectors from b1, b2 and b3; zero
  // when all three coincide.
  const QuatRotator rotate(r);
  return Magnitude(rotate(-Vector3f::right) - target.b1) + Magnitude(rotate(-Vector3f::up) - target.b2) +
         Magnitude(rotate(Vector3f::forward) - target.b3);
}

bool WristStep(WristLimits& w, const Quaternionf& forearm, const WristTarget& target, float stepScale,
               WristSearchState& state) {
  // Rebuilds the twist axis and the look from state.current on each call.
  return StepFrom(w, forearm, ForearmTwistAxis(forearm), target, stepScale, LookFrom(target, state.current), state);
}

WristForearm PrepareWristForearm(const Quaternionf& forearm) {
  // The start rotation is built from the forearm's axes the same way MakeWristTarget builds the
  // goal, and the twist axis is taken from that start, not from the forearm itself.
  const Vector3f a1 = QuatRotate(forearm, -Vector3f::right);
  const Vector3f a2 = QuatRotate(forearm, -Vector3f::up);
  const Quaternionf start = LookOrIdentity(Cross(a1, a2), -a2);
  return {a1, start, ForearmTwistAxis(start)};
}

Quaternionf WristSearch(WristLimits& w, const Quaternionf& forearm, const Quaternionf& target) {
  return WristSearch(w, PrepareWristForearm(forearm), target);
}

Quaternionf WristSearch(WristLimits& w, const WristForearm& forearm, const Quaternionf& target) {
  const Vector3f& a1 = forearm.a1;
  const Quaternionf& start = forearm.start;
  // The palm's -right and -up axes, normalized.
  Vector3f b1 = UnitOrZero(QuatRotate(target, -Vector3f::right));
  Vector3f b2 = UnitOrZero(QuatRotate(target, -Vector3f::up));

  // Bring the palm's axis within 89 degrees of the forearm's.
  Quaternionf reach = QuatBetween(b1, a1);
  if (reach.w < 0.0f) reach = -reach;
  const float reachAngle = RotationAngle(reach);
  // Rotates the palm axes back toward a1 by the excess, leaving b1 exactly 89 degrees away.
  // Example: 120 degrees is turned back by 31.
  if (reachAngle > 89.0f) {
    const Quaternionf r = AxisAngleDegrees(Vector3f(reach.x, reach.y, reach.z), reachAngle - 89.0f);
    b1 = QuatRotate(r, b1);
    b2 = QuatRotate(r, b2);
  }
  const WristTarget goal = MakeWristTarget(b1, b2);

  // The search starts at the forearm's start rotation with all angles zero.
  WristSearchState state{start, AxisFitError(start, goal), {}};
  // Within 3 degrees the goal itself is returned, with no search.
  if (AngleBetweenRotations(start, goal.rotation) < 3.0f) return goal.rotation;

  // The step scale is j * 0.1, starting at 1.2. Each pass lowers j by 1 and each failed step by 1
  // more, and the search ends once j reaches 2, so it runs at most ten passes.
  int j = 12;
  float ratioPrev = 1.0f;
  float errorBefore = state.error;
  StepLook look{};
  bool moved = true;
  for (;;) {
    // A failed step leaves state.current as it was, so the look is recomputed only after a move.
    if (moved) look = LookFrom(goal, state.current);
    moved = StepFrom(w, start, forearm.twist, goal, static_cast<float>(j) * 0.1f, look, state);
    if (moved) {
      if (AngleBetweenRotations(state.current, goal.rotation) < 3.0f) return goal.rotation;
      const float ratio = state.error / errorBefore;
      // Stops after two successful steps in a row that each cut the error by less than 2%;
      // ratioPrev starts at 1, so the first success can already stop the search.
      if (ratio > 0.98f && ratioPrev > 0.98f) return state.current;
      ratioPrev = ratio;
    } else {
      j -= 1;
    }
    j -= 1;
    if (j <= 2) return state.current;
    errorBefore = state.error;
  }
}

// Builds the forearm data on each call; the other overload takes it prepared.
Quaternionf WristCorrection(uint8_t side, const Quaternionf& forearm, const Quaternionf& palm) {
  return WristCorrection(side, PrepareWristForearm(forearm), palm);
}

Quaternionf WristCorrection(uint8_t side, const WristForearm& forearm, const Quaternionf& palm) {
  const Quaternionf reachable = WristSearch(WristLimitsForSide(side), forearm, palm);
  // The correction times palm gives the reachable rotation.
  return QuatProduct(reachable, Conjugate(palm));
}

}  // namespace qxm::hands
