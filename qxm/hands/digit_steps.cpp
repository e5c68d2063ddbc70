#include "digit_steps.h"

#include "qxm/rotation.h"

namespace {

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
  forward = UnitOrZero(P[5] + P[9] + P[13] + P[17]);
  if (forward == Vector3f::zero) return false;
  static constexpr int kKnuckles[4] = {5, 9, 13, 17};
  Vector3f sum = Vector3f::zero;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) sum += UnitOrZero(Cross(P[kKnuckles[i]], P[kKnuckles[j]]));
  }
  if (side != 0) sum = -sum;
  normal = UnitOrZero(sum);
  ProjectOnPlaneKeepLength(normal, forward);
  return true;
}

void FlattenDigit(HandPoints& P, int m, int end, const Vector3f& n, const Vector3f& dir) {
  const Vector3f side = UnitOrZero(Cross(dir, n));
  for (int k = m + 1; k < end; ++k) {
    const Vector3f v = P[k] - P[m];
    P[k] = P[m] + side * Dot(v, side) + dir * Dot(v, dir);
  }
}

void FingerPlane(HandPoints& P, int m, int end, const Vector3f& lateral, Vector3f& n, Vector3f& dir) {
  Vector3f sum = Vector3f::zero;
  for (int k = m + 1; k < end; ++k) sum += P[k] - P[m];
  dir = UnitOrZero(sum);
  Vector3f normalSum = Vector3f::zero;
  for (int j = m + 1; j < end; ++j) {
    for (int k = j + 1; k < end; ++k) normalSum += Cross(P[j] - P[m], P[k] - P[m]);
  }
  n = UnitOrZero(UnitOrZero(normalSum) + lateral);
  ProjectOnPlaneKeepLength(dir, n);
  FlattenDigit(P, m, end, n, dir);
}

void LimitKnuckleJoint(HandPoints& P, int m, int end, const Vector3f& lateral, const Vector3f& palmNormal,
                       Vector3f& n) {
  const Vector3f palmBone = P[m] - P[0];
  const Vector3f dir = P[m + 1] - P[m];
  BoneFrame bone{dir, Cross(dir, n)};
  const Quaternionf q30 = AxisAngleDegrees(lateral, 30.0f);
  BoneFrame rest{QuatRotate(q30, palmBone), QuatRotate(q30, palmNormal)};
  const Quaternionf q = LimitSwingTwist(bone, rest, kKnuckleJointLimits);
  n = QuatRotate(q, n);
  RotateAbout(P, m + 1, end - 1, P[m], q);
}

void LimitHingeJoints(HandPoints& P, const Vector3f& n, int a, int end) {
  for (int j = a + 2; j < end; ++j) {
    const bool first = j == a + 2;
    const float restDeg = first ? 50.0f : 40.0f;
    const float range = first ? 120.0f : 130.0f;
    const Vector3f prev = P[j - 1] - P[j - 2];
    const Vector3f cur = P[j] - P[j - 1];
    const Vector3f rest = QuatRotate(AxisAngleDegrees(n, restDeg), prev);
    const Quaternionf q = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, n, cur, rest, kEps), range / 2.0f);
    RotateAbout(P, j, end - 1, P[j - 1], q);
  }
}

void RelengthDigit(const BoneLengths& lengths, int a, HandPoints& P) {
  const Vector3f u0 = UnitOrZero(P[a] - P[0]);
  const Vector3f u1 = UnitOrZero(P[a + 1] - P[a]);
  const Vector3f u2 = UnitOrZero(P[a + 2] - P[a + 1]);
  const Vector3f u3 = UnitOrZero(P[a + 3] - P[a + 2]);
  P[a] = P[0] + u0 * lengths[a];
  P[a + 1] = P[a] + u1 * lengths[a + 1];
  P[a + 2] = P[a + 1] + u2 * lengths[a + 2];
  P[a + 3] = P[a + 2] + u3 * lengths[a + 3];
}

Quaternionf PullDigitToward(const Vector3f& target, HandPoints& P, int a, int end, float maxDeg) {
  const Quaternionf q = DigitPullTurn(target, P, a, maxDeg);
  RotateAbout(P, a + 1, end - 1, P[a], q);
  return q;
}

void WriteDigitChain(Transform* chain, const HandPoints& P, int a, int end, const Vector3f& n) {
  for (int i = a; i < end; ++i) {
    chain[i].SetPosition(P[i]);
    if (i < end - 1) {
      // Local x points from the child back to the joint, z along -n.
      Quaternionf q = Quaternionf::identity();
      QuatFromForwardUp(-n, Cross(P[i] - P[i + 1], n), q);
      chain[i].SetRotation(q);
    }
  }
}

void ThumbRestFrame(uint8_t side, const Vector3f& normal, const Vector3f& forward, Vector3f& restDir,
                    Vector3f& restSide) {
  const Vector3f lateral = UnitOrZero(Cross(normal, forward));
  restSide = QuatRotate(AxisAngleDegrees(forward, side != 0 ? -80.0f : 80.0f), lateral);
  restDir = UnitOrZero(forward);
  const Quaternionf spread = AxisAngleDegrees(normal, side != 0 ? 40.0f : -40.0f);
  const Quaternionf lift = AxisAngleDegrees(lateral, 30.0f);
  restDir = QuatRotate(lift, QuatRotate(spread, restDir));
  restSide = QuatRotate(lift, QuatRotate(spread, restSide));
}

Vector3f FlattenThumb(HandPoints& P, const Vector3f& restDir, const Vector3f& restSide) {
  const Vector3f u = UnitOrZero(DigitSum(P, 1));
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
  const Quaternionf t = QuatTwistAboutAxis(Vector3f::zero, forward, restDir, v, kEps);
  restDir = QuatRotate(t, restDir);
  restSide = QuatRotate(t, restSide);

  q = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, v, n, restSide, kEps), 15.0f);
  RotateAbout(P, 1, 4, P[0], q);
  n = QuatRotate(q, n);
}

void LimitThumbBase(HandPoints& P, const Vector3f& forward, Vector3f& restDir, Vector3f& restSide, Vector3f& n) {
  TurnThumbBase(P, forward, restDir, restSide, n);
  const Vector3f dir = P[2] - P[1];
  BoneFrame bone{dir, Cross(dir, n)};
  BoneFrame rest{restDir, Cross(restDir, restSide)};
  const Quaternionf q = LimitSwingTwist(bone, rest, kThumbSecondBoneLimits);
  n = QuatRotate(q, n);
  RotateAbout(P, 2, 4, P[1], q);
}
