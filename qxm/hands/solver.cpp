#include "qxm/hands/solver.h"

#include <algorithm>
#include <cmath>

#include "digit_lanes.h"
#include "qxm/hands/limits.h"
#include "qxm/rotation.h"

namespace {

constexpr float kEps = 1e-6f;

// Points first .. last (inclusive) rotated about c by q.
void RotateAbout(HandPoints& P, int first, int last, const Vector3f& c, const Quaternionf& q) {
  for (int k = first; k <= last; ++k) P[k] = c + QuatRotate(q, P[k] - c);
}

void TurnJoint(Transform& joint, const Quaternionf& q) { joint.SetRotation(QuatProduct(q, joint.GetRotation())); }

// One step of the knuckle spacing restore: `knuckle` is placed
// spacings[spacing] from knuckle `from`; points first .. last turn with it
// about the wrist, and chain joint `companion` (-1: none) turns along.
struct KnuckleStep {
  int knuckle;
  int from;
  int spacing;
  int first;
  int last;
  int companion;
};

// The middle knuckle stays; the others are placed outward from it.
constexpr KnuckleStep kKnuckleSteps[3] = {
    {5, 9, 0, 1, 8, 1},       // index, and the thumb that hangs beside it
    {13, 9, 1, 13, 20, 17},   // ring and little
    {17, 13, 2, 17, 20, -1},  // little, around the ring knuckle
};

// A step's turn about the wrist that places its knuckle.
Quaternionf PlaceTurn(const KnuckleStep& step, const BoneLengths& lengths, const KnuckleSpacings& spacings,
                      const HandPoints& P) {
  const int k = step.knuckle;
  const Vector3f placed = PlaceMiddleJoint(P[0], P[step.from], P[k], lengths[k], spacings[step.spacing]);
  return QuatBetween(P[k] - P[0], placed - P[0]);
}

void ApplyPlaceTurn(const KnuckleStep& step, const Quaternionf& q, HandPoints& P, Transform* chain) {
  const int k = step.knuckle;
  RotateAbout(P, step.first, step.last, P[0], q);
  if (chain == nullptr) return;
  TurnJoint(chain[k], q);
  chain[k].SetPosition(P[k]);
  if (step.companion >= 0) {
    TurnJoint(chain[step.companion], q);
    chain[step.companion].SetPosition(P[step.companion]);
  }
}

// The turn of PullDigitToward.
Quaternionf DigitPullTurn(const Vector3f& target, const HandPoints& P, int a, float maxDeg) {
  return QuatLimitAngle(QuatBetween(DigitSum(P, a), target), maxDeg);
}

// PullDigitToward the tip, 15 degrees at most, split likewise.
Quaternionf PullTurn(const KnuckleStep& step, const Vector3f& tip, const HandPoints& P) {
  return DigitPullTurn(tip - P[step.knuckle], P, step.knuckle, 15.0f);
}

void ApplyPullTurn(const KnuckleStep& step, const Quaternionf& q, HandPoints& P, Transform* chain) {
  const int k = step.knuckle;
  RotateAbout(P, k + 1, k + 3, P[k], q);
  if (chain != nullptr) TurnJoint(chain[k], q);
}

}  // namespace

Vector3f DigitSum(const HandPoints& P, int a) {
  return (P[a + 1] - P[a]) + (P[a + 2] - P[a]) + (P[a + 3] - P[a]);
}

void RebuildWithLengths(const BoneLengths& lengths, const HandPoints& input, HandPoints& P) {
  const HandPoints in = input;  // P may be the input itself
  P[0] = Vector3f::zero;
  for (int d = 0; d < 5; ++d) {
    const int b = 4 * d + 1;
    P[b] = UnitOrZero(in[b] - in[0]) * lengths[b];
    for (int k = 1; k <= 3; ++k) {
      P[b + k] = P[b + k - 1] + UnitOrZero(in[b + k] - in[b + k - 1]) * lengths[b + k];
    }
  }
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

void SolveFinger(const BoneLengths& lengths, HandPoints& P, const Vector3f& normal, const Vector3f& forward, int start,
                 int end, float spreadDeg, Transform* chain) {
  const int m = end - 4;
  const Vector3f lateral = Cross(normal, forward);

  // Knuckle fan: small deviations (1 degree up/down, 2 sideways) are kept.
  const Vector3f target = QuatRotate(AxisAngleDegrees(normal, spreadDeg), forward);
  const Vector3f k = P[m] - P[0];
  const Quaternionf r1 = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, lateral, k, target, kEps), 1.0f);
  const Vector3f k1 = QuatRotate(r1, k);
  const Quaternionf r2 = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, normal, k1, target, kEps), 2.0f);
  const Quaternionf r = QuatProduct(r2, r1);
  if (std::fabs(r.w) < 0.99999f) {
    const Vector3f delta = QuatRotate(r, P[m]) - P[m];
    for (int i = start; i < end; ++i) P[i] += delta;
  }

  Vector3f n;
  Vector3f dir;
  FingerPlane(P, m, end, lateral, n, dir);
  if (Dot(n, lateral) < 0.0f) n = -n;
  const Vector3f measured = DigitSum(P, m);
  LimitKnuckleJoint(P, m, end, lateral, normal, n);
  LimitHingeJoints(P, n, m, end);
  RelengthDigit(lengths, m, P);
  const Quaternionf q = PullDigitToward(measured, P, m, end, 15.0f);
  n = QuatRotate(q, n);
  if (chain != nullptr) WriteDigitChain(chain, P, m, end, n);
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

void SolveThumb(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                const Vector3f& forward, Transform* chain) {
  Vector3f restDir;
  Vector3f restSide;
  ThumbRestFrame(side, normal, forward, restDir, restSide);

  Vector3f n = FlattenThumb(P, restDir, restSide);
  const Vector3f measured = DigitSum(P, 1);

  LimitThumbBase(P, forward, restDir, restSide, n);
  LimitHingeJoints(P, n, 1, 5);
  const Quaternionf q = PullDigitToward(measured, P, 1, 5, 30.0f);
  n = QuatRotate(q, n);
  RelengthDigit(lengths, 1, P);
  if (chain != nullptr) WriteDigitChain(chain, P, 1, 5, n);
}

void AdjustKnuckles(const BoneLengths& lengths, const KnuckleSpacings& spacings, HandPoints& P, Transform* chain) {
  // Each digit is pulled back toward where its tip was before any placing.
  Vector3f tips[3];
  for (int i = 0; i < 3; ++i) tips[i] = P[kKnuckleSteps[i].knuckle + 3];
  const KnuckleStep& index = kKnuckleSteps[0];
  const KnuckleStep& ring = kKnuckleSteps[1];
  const KnuckleStep& little = kKnuckleSteps[2];
  // The steps touch disjoint points and joints but for the little finger,
  // which is placed around the ring knuckle once that is placed. Each
  // turn is a long chain of divisions and square roots; computed before
  // the turns it does not depend on are applied, neighbouring chains
  // overlap in the processor.
  const Quaternionf placeIndex = PlaceTurn(index, lengths, spacings, P);
  const Quaternionf placeRing = PlaceTurn(ring, lengths, spacings, P);
  ApplyPlaceTurn(index, placeIndex, P, chain);
  ApplyPlaceTurn(ring, placeRing, P, chain);
  const Quaternionf pullIndex = PullTurn(index, tips[0], P);
  const Quaternionf pullRing = PullTurn(ring, tips[1], P);
  const Quaternionf placeLittle = PlaceTurn(little, lengths, spacings, P);
  ApplyPullTurn(index, pullIndex, P, chain);
  ApplyPullTurn(ring, pullRing, P, chain);
  ApplyPlaceTurn(little, placeLittle, P, chain);
  ApplyPullTurn(little, PullTurn(little, tips[2], P), P, chain);
}

Quaternionf SolveHand(const HandSlot& slot, const BoneLengths& lengths, const KnuckleSpacings* spacings,
                      const HandPoints& input, HandPoints& P, Transform* chain) {
  RebuildWithLengths(lengths, input, P);
  Vector3f forward;
  Vector3f normal;
  if (!PalmFrame(slot.side, P, forward, normal)) return Quaternionf::identity();

  Quaternionf wrist = Quaternionf::identity();
  QuatFromForwardUp(Cross(forward, normal), -normal, wrist);
  if (chain != nullptr) {
    chain[0].SetPosition(P[0]);
    chain[0].SetRotation(wrist);
  }

  // Fan width from how far the outer knuckles spread, at least 7 degrees.
  const float a1 = DegreesBetween(P[17], P[5]);
  const float a2 = DegreesBetween(P[17], P[9]);
  const float a3 = DegreesBetween(P[13], P[5]);
  const float average = (0.5f * a2 + a1 / 3.0f + 0.5f * a3) / 3.0f;
  float f = average > 7.0f ? average : 7.0f;
  if (slot.side == 0) f = -f;

  SolveDigits(slot.side, lengths, P, normal, forward, f, chain);
  if (spacings != nullptr && (*spacings)[0] > 0.0f && (*spacings)[1] > 0.0f && (*spacings)[2] > 0.0f) {
    AdjustKnuckles(lengths, *spacings, P, chain);
  }
  return wrist;
}

void SolveHandWithWrist(const HandSlot& slot, Quaternionf& relative, const Transform& forearm,
                        const BoneLengths& lengths, const KnuckleSpacings* spacings, const HandPoints& input,
                        HandPoints& P, Transform* chain) {
  const Quaternionf wrist = SolveHand(slot, lengths, spacings, input, P, chain);
  const Quaternionf arm = forearm.GetRotation();
  const Quaternionf q = WristCorrection(slot.side, arm, wrist);
  for (int k = 1; k < kHandJoints; ++k) P[k] = QuatRotate(q, P[k]);
  const Quaternionf turned = QuatProduct(q, wrist);
  relative = QuatProduct(Conjugate(arm), turned);
  if (chain != nullptr) {
    chain[0].SetPosition(P[0]);
    chain[0].SetRotation(turned);
  }
}
