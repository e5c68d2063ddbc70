/*
 * Holds the scalar steps of a hand's digit solve, on HandPoints with the wrist at the origin.
 * These cover the palm frame from the four knuckles, flattening a digit into a plane, the thumb's
 * rest frame and base turns, and the limited pull toward a measured direction. The thumb steps run
 * in order: ThumbRestFrame, FlattenThumb, then TurnThumbBase, which updates the rest frame and
 * plane normal it is given.
 */
#include "digit_steps.h"

#include "qxm/rotation.h"

namespace qxm::hands {

namespace {

// Tolerance handed to QuatTwistAboutAxis.
constexpr float kEps = 1e-6f;

}  // namespace

void RotateAbout(HandPoints& P, int first, int last, const Vector3f& c, const Quaternionf& q) {
  for (int k = first; k <= last; ++k) P[k] = c + QuatRotate(q, P[k] - c);
}

Quaternionf DigitPullTurn(const Vector3f& target, const HandPoints& P, int a, float maxDeg) {
  return QuatLimitAngle(QuatBetween(DigitSum(P, a), target), maxDeg);
}

Vector3f DigitSum(const HandPoints& P, int a) {
  return (P[a + 1] - P[a]) + (P[a + 2] - P[a]) + (P[a + 3] - P[a]);
}

bool PalmFrame(uint8_t side, const HandPoints& P, Vector3f& forward, Vector3f& normal) {
  // With the wrist at the origin, the knuckle positions are their offsets. If they sum to zero,
  // the function returns false and normal is left untouched.
  forward = UnitOrZero(P[5] + P[9] + P[13] + P[17]);
  if (forward == Vector3f::zero) return false;
  static constexpr int kKnuckles[4] = {5, 9, 13, 17};
  Vector3f sum = Vector3f::zero;
  for (int i = 0; i < 4; ++i) {
    // The six knuckle pairs' normalized cross products are summed; the sum is negated for a
    // nonzero side.
    for (int j = i + 1; j < 4; ++j) sum += UnitOrZero(Cross(P[kKnuckles[i]], P[kKnuckles[j]]));
  }
  if (side != 0) sum = -sum;
  normal = UnitOrZero(sum);
  ProjectOnPlaneKeepLength(normal, forward);
  return true;
}

void FlattenDigit(HandPoints& P, int m, int end, const Vector3f& n, const Vector3f& dir) {
  // Each point keeps only its components along side and dir from P[m], dropping the part along n.
  // With dir = x and n = y, side is ±z, so the offset (1,2,3) becomes (1,0,3).
  const Vector3f side = UnitOrZero(Cross(dir, n));
  for (int k = m + 1; k < end; ++k) {
    const Vector3f v = P[k] - P[m];
    P[k] = P[m] + side * Dot(v, side) + dir * Dot(v, dir);
  }
}

void ThumbRestFrame(uint8_t side, const Vector3f& normal, const Vector3f& forward, Vector3f& restDir,
                    Vector3f& restSide) {
  const Vector3f lateral = UnitOrZero(Cross(normal, forward));
  // Both vectors are turned by the same spread of 40 degrees about normal, then a lift of 30
  // degrees about lateral. The signs depend on side.
  restSide = QuatRotate(AxisAngleDegrees(forward, side != 0 ? -80.0f : 80.0f), lateral);
  restDir = UnitOrZero(forward);
  const Quaternionf spread = AxisAngleDegrees(normal, side != 0 ? 40.0f : -40.0f);
  const Quaternionf lift = AxisAngleDegrees(lateral, 30.0f);
  restDir = QuatRotate(lift, QuatRotate(spread, restDir));
  restSide = QuatRotate(lift, QuatRotate(spread, restSide));
}

Vector3f FlattenThumb(HandPoints& P, const Vector3f& restDir, const Vector3f& restSide) {
  const Vector3f u = UnitOrZero(DigitSum(P, 1));
  // The plane normal is restSide turned by the rotation that takes restDir onto the thumb's
  // measured direction. Points 2 to 4 are then flattened around P[1].
  Vector3f n = QuatRotate(QuatBetween(restDir, u), restSide);
  ProjectOnPlaneKeepLength(u, n);
  FlattenDigit(P, 1, 5, n, u);
  return n;
}

void TurnThumbBase(HandPoints& P, const Vector3f& forward, Vector3f& restDir, Vector3f& restSide, Vector3f& n) {
  // The base direction may lie up to 30 degrees from the rest direction.
  Vector3f v = P[1] - P[0];
  Quaternionf q = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, Cross(restDir, v), v, restDir, kEps), 30.0f);
  RotateAbout(P, 1, 4, P[0], q);
  n = QuatRotate(q, n);

  // The rest frame follows the thumb's turn about the palm's forward axis.
  v = P[1] - P[0];
  // Only the twist about forward that carries restDir toward the turned base is applied to the
  // rest frame.
  const Quaternionf t = QuatTwistAboutAxis(Vector3f::zero, forward, restDir, v, kEps);
  restDir = QuatRotate(t, restDir);
  restSide = QuatRotate(t, restSide);

  // Roll of the thumb about its base bone, turning n toward restSide, kept within 15 degrees.
  q = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, v, n, restSide, kEps), 15.0f);
  RotateAbout(P, 1, 4, P[0], q);
  n = QuatRotate(q, n);
}

}  // namespace qxm::hands
