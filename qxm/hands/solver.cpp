#include "qxm/hands/solver.h"

#include <algorithm>
#include <cmath>

#include "digit_lanes.h"
#include "digit_steps.h"
#include "qxm/hands/limits.h"
#include "qxm/rotation.h"

namespace qxm::hands {

namespace {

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

void ApplyPlaceTurn(const KnuckleStep& step, const Quaternionf& q, HandPoints& P, PoseCache* chain) {
  const int k = step.knuckle;
  RotateAbout(P, step.first, step.last, P[0], q);
  if (chain == nullptr) return;
  chain->Turn(k, q);
  chain->SetPosition(k, P[k]);
  if (step.companion >= 0) {
    chain->Turn(step.companion, q);
    chain->SetPosition(step.companion, P[step.companion]);
  }
}

// PullDigitToward the tip, 15 degrees at most, split likewise.
Quaternionf PullTurn(const KnuckleStep& step, const Vector3f& tip, const HandPoints& P) {
  return DigitPullTurn(tip - P[step.knuckle], P, step.knuckle, 15.0f);
}

void ApplyPullTurn(const KnuckleStep& step, const Quaternionf& q, HandPoints& P, PoseCache* chain) {
  const int k = step.knuckle;
  RotateAbout(P, k + 1, k + 3, P[k], q);
  if (chain != nullptr) chain->Turn(k, q);
}

// Restores the measured knuckle spacing around the middle knuckle.
void AdjustKnuckles(const BoneLengths& lengths, const KnuckleSpacings& spacings, HandPoints& P, PoseCache* chain) {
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

// SolveHand on the chain's cache; `wristPlaced` tells whether it set the
// wrist's position (it does unless the palm has no frame).
Quaternionf SolveHandPlacing(const HandSlot& slot, const BoneLengths& lengths, const KnuckleSpacings* spacings,
                             const HandPoints& input, HandPoints& P, PoseCache* chain, bool& wristPlaced) {
  wristPlaced = false;
  RebuildWithLengths(lengths, input, P);
  Vector3f forward;
  Vector3f normal;
  if (!PalmFrame(slot.side, P, forward, normal)) return Quaternionf::identity();

  Quaternionf wrist = Quaternionf::identity();
  QuatFromForwardUp(Cross(forward, normal), -normal, wrist);
  if (chain != nullptr) {
    chain->SetPosition(0, P[0]);
    chain->SetRotation(0, wrist);
    wristPlaced = true;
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

}  // namespace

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

Quaternionf SolveHand(const HandSlot& slot, const BoneLengths& lengths, const KnuckleSpacings* spacings,
                      const HandPoints& input, HandPoints& P, Transform* chain) {
  bool wristPlaced = false;
  if (chain == nullptr) return SolveHandPlacing(slot, lengths, spacings, input, P, nullptr, wristPlaced);
  PoseCache poses(chain, kHandJoints);
  return SolveHandPlacing(slot, lengths, spacings, input, P, &poses, wristPlaced);
}

void SolveHandWithWrist(const HandSlot& slot, Quaternionf& relative, const Transform& forearm,
                        const BoneLengths& lengths, const KnuckleSpacings* spacings, const HandPoints& input,
                        HandPoints& P, Transform* chain) {
  bool wristPlaced = false;
  PoseCache poses(chain, chain != nullptr ? kHandJoints : 0);
  PoseCache* cache = chain != nullptr ? &poses : nullptr;
  const Quaternionf wrist = SolveHandPlacing(slot, lengths, spacings, input, P, cache, wristPlaced);
  const Quaternionf arm = forearm.GetRotation();
  const Quaternionf q = WristCorrection(slot.side, arm, wrist);
  for (int k = 1; k < kHandJoints; ++k) P[k] = QuatRotate(q, P[k]);
  const Quaternionf turned = QuatProduct(q, wrist);
  relative = QuatProduct(Conjugate(arm), turned);
  if (cache != nullptr) {
    // A placed wrist is where it would be placed again: P[0] and the joints
    // above the wrist have not moved since.
    if (!wristPlaced) cache->SetPosition(0, P[0]);
    cache->SetRotation(0, turned);
  }
}

}  // namespace qxm::hands
