/*
 * Solves one finger or the thumb on scalar floats: each step edits the hand points P in place and
 * passes a digit-plane normal n on to the next step. SolveFinger shifts the knuckle group toward a
 * fanned direction and fits and flattens the digit's plane. It then limits the knuckle's swing and
 * twist and the two hinges, restores the bone lengths and turns the digit back toward its detected
 * direction sum. SolveThumb follows the same path from a side-dependent rest frame. When a chain
 * is given, both end by writing world positions and rotations into it.
 */
#include "digit_oracle.h"

#include <cmath>

#include "digit_steps.h"
#include "qxm/hands/limits.h"
#include "qxm/rotation.h"

using namespace qxm::hands;

namespace {

// This is the small tolerance passed to every QuatTwistAboutAxis call.
constexpr float kEps = 1e-6f;

}  // namespace

void FingerPlane(HandPoints& P, int m, int end, const Vector3f& lateral, Vector3f& n, Vector3f& dir) {
  Vector3f sum = Vector3f::zero;
  // dir is the unit sum of the offsets from knuckle m to each later joint of the digit.
  for (int k = m + 1; k < end; ++k) sum += P[k] - P[m];
  dir = UnitOrZero(sum);
  Vector3f normalSum = Vector3f::zero;
  for (int j = m + 1; j < end; ++j) {
    // Summing the cross products of every pair of offsets gives a plane normal that doesn't rest
    // on any single pair of joints.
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
  const Quaternionf tilt = AxisAngleDegrees(lateral, kKnuckleRestTiltDegrees);
  // The rest frame is the palm bone from the wrist to the knuckle and the palm normal, both tilted
  // about the lateral axis by the knuckle rest tilt.
  BoneFrame rest{QuatRotate(tilt, palmBone), QuatRotate(tilt, palmNormal)};
  const Quaternionf q = LimitSwingTwist(bone, rest, kKnuckleJointLimits);
  // The same correction turns n and every joint past the knuckle about P[m], so the plane stays
  // with the digit.
  n = QuatRotate(q, n);
  RotateAbout(P, m + 1, end - 1, P[m], q);
}

void LimitHingeJoints(HandPoints& P, const Vector3f& n, int a, int end) {
  for (int j = a + 2; j < end; ++j) {
    // Hinge rule 0 applies to joint a + 2 and rule 1 to joint a + 3. Each bend is measured after
    // the earlier hinge has moved the bones.
    const HingeRule& rule = kHingeRules[j - (a + 2)];
    const Vector3f prev = P[j - 1] - P[j - 2];
    const Vector3f cur = P[j] - P[j - 1];
    const Vector3f rest = QuatRotate(AxisAngleDegrees(n, rule.restDegrees), prev);
    // Shrinking by half the range leaves any bend within rangeDegrees / 2 of the rest bend alone
    // and corrects only the excess.
    const Quaternionf q = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, n, cur, rest, kEps), rule.rangeDegrees / 2.0f);
    RotateAbout(P, j, end - 1, P[j - 1], q);
  }
}

void RelengthDigit(const BoneLengths& lengths, int a, HandPoints& P) {
  const Vector3f u0 = UnitOrZero(P[a] - P[0]);
  const Vector3f u1 = UnitOrZero(P[a + 1] - P[a]);
  const Vector3f u2 = UnitOrZero(P[a + 2] - P[a + 1]);
  const Vector3f u3 = UnitOrZero(P[a + 3] - P[a + 2]);
  // Each bone keeps its direction and takes its standard length. Because the work runs outward
  // from the wrist, each joint follows its parent's new place.
  P[a] = P[0] + u0 * lengths[a];
  P[a + 1] = P[a] + u1 * lengths[a + 1];
  P[a + 2] = P[a + 1] + u2 * lengths[a + 2];
  P[a + 3] = P[a + 2] + u3 * lengths[a + 3];
}

Quaternionf PullDigitToward(const Vector3f& target, HandPoints& P, int a, int end, float maxDeg) {
  // The turn from DigitPullTurn is applied to the joints past the base about P[a]. It is returned
  // so that the caller can turn n by the same amount.
  const Quaternionf q = DigitPullTurn(target, P, a, maxDeg);
  RotateAbout(P, a + 1, end - 1, P[a], q);
  return q;
}

void WriteDigitChain(Transform* chain, const HandPoints& P, int a, int end, const Vector3f& n) {
  for (int i = a; i < end; ++i) {
    chain[i].SetPosition(P[i]);
    // The tip gets a position only, since a rotation needs a child joint.
    if (i < end - 1) {
      // Local x points from the child back to the joint, z along -n.
      Quaternionf q = Quaternionf::identity();
      QuatFromForwardUp(-n, Cross(P[i] - P[i + 1], n), q);
      chain[i].SetRotation(q);
    }
  }
}

void LimitThumbBase(HandPoints& P, const Vector3f& forward, Vector3f& restDir, Vector3f& restSide, Vector3f& n) {
  // TurnThumbBase may update the rest frame and n before the second bone is limited against that
  // frame.
  TurnThumbBase(P, forward, restDir, restSide, n);
  const Vector3f dir = P[2] - P[1];
  BoneFrame bone{dir, Cross(dir, n)};
  BoneFrame rest{restDir, Cross(restDir, restSide)};
  const Quaternionf q = LimitSwingTwist(bone, rest, kThumbSecondBoneLimits);
  n = QuatRotate(q, n);
  RotateAbout(P, 2, 4, P[1], q);
}
void SolveFinger(const BoneLengths& lengths, HandPoints& P, const Vector3f& normal, const Vector3f& forward, int start,
                 int end, float spreadDeg, Transform* chain) {
  // m is the knuckle, the first joint of the last four. start can lie below it, and then the
  // earlier joints move with the knuckle too.
  const int m = end - 4;
  const Vector3f lateral = Cross(normal, forward);

  // Knuckle fan: small deviations (1 degree up/down, 2 sideways) are kept.
  const Vector3f target = QuatRotate(AxisAngleDegrees(normal, spreadDeg), forward);
  const Vector3f k = P[m] - P[0];
  // r1 turns the knuckle about the lateral axis and r2 about the normal, each toward the fanned
  // target and each shrunk so that small deviations stay.
  const Quaternionf r1 = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, lateral, k, target, kEps), kFanKeepUpDownDegrees);
  const Vector3f k1 = QuatRotate(r1, k);
  const Quaternionf r2 = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, normal, k1, target, kEps), kFanKeepSidewaysDegrees);
  const Quaternionf r = QuatProduct(r2, r1);
  // |w| < 0.99999 means a turn above about 0.51 degrees, since 2 * acos(0.99999) is about 0.0089
  // rad. A smaller correction moves nothing.
  if (std::fabs(r.w) < 0.99999f) {
    // The group is translated by the knuckle's displacement rather than turned, so the digit's
    // shape is kept.
    const Vector3f delta = QuatRotate(r, P[m]) - P[m];
    for (int i = start; i < end; ++i) P[i] += delta;
  }

  Vector3f n;
  Vector3f dir;
  FingerPlane(P, m, end, lateral, n, dir);
  // Pointing n to the lateral side makes its sign the same from frame to frame.
  if (Dot(n, lateral) < 0.0f) n = -n;
  // The detected direction is taken before any limit, so the final pull can turn the digit back
  // toward it.
  const Vector3f measured = DigitSum(P, m);
  LimitKnuckleJoint(P, m, end, lateral, normal, n);
  LimitHingeJoints(P, n, m, end);
  RelengthDigit(lengths, m, P);
  const Quaternionf q = PullDigitToward(measured, P, m, end, kFingerPullMaxDegrees);
  n = QuatRotate(q, n);
  if (chain != nullptr) WriteDigitChain(chain, P, m, end, n);
}

void SolveThumb(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                const Vector3f& forward, Transform* chain) {
  Vector3f restDir;
  Vector3f restSide;
  ThumbRestFrame(side, normal, forward, restDir, restSide);

  Vector3f n = FlattenThumb(P, restDir, restSide);
  const Vector3f measured = DigitSum(P, 1);

  LimitThumbBase(P, forward, restDir, restSide, n);
  LimitHingeJoints(P, n, 1, 5);
  const Quaternionf q = PullDigitToward(measured, P, 1, 5, kThumbPullMaxDegrees);
  // Unlike in SolveFinger, the thumb is pulled before its bones are re-lengthened.
  n = QuatRotate(q, n);
  RelengthDigit(lengths, 1, P);
  if (chain != nullptr) WriteDigitChain(chain, P, 1, 5, n);
}
