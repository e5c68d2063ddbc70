// The per-frame hand solve: each tracked hand of a body frame is solved
// against the two previous frames of the same side (landmarks de-jittered
// and blended in the forearm's frame, pulled toward the standard hand,
// smoothed, solved with the wrist limit, joint rotations blended, large wrist
// flips rate-limited); a hand not found this frame keeps the last pose.
//
// "arm" is the body skeleton's wrist joint of that side: its world rotation
// is the forearm orientation. The three chains of every HandSlot must hang
// from one parent (the frame pipeline hangs them from the elbow), because
// the solve copies local values from one chain into another. Angles are
// degrees. Nothing here allocates; not thread-safe (the frame pipeline's
// state, called from the host's scripting thread).
#pragma once

#include "qxm/hands/hand_state.h"
#include "qxm/hands/smoothing.h"
#include "qxm/transform.h"

namespace qxm::hands {

// Three chains smoothing the x, y and z of a Vector3f.
struct VectorSmoother {
  void SetScale(float s);
  Vector3f Filter(const Vector3f& v);
  void Reset();

  PhySmootherChain x;
  PhySmootherChain y;
  PhySmootherChain z;
};

// One side's landmark smoothers: entry j smooths landmark j (0 is unused).
using HandSmoothers = VectorSmoother[kHandJoints];

// What solving one hand reads besides the slot it solves: the standard hand
// (bone lengths, spacings, its posed output chain), the same side's slots of
// the previous frame and the one before, the forearm now and one frame ago,
// and the side's landmark smoothers.
struct HandHistory {
  const BoneLengths& lengths;
  const KnuckleSpacings* spacings;
  const Transform* refChain;
  const HandSlot& prev;
  const HandSlot& prev2;
  const Transform& arm;
  const Transform& prevArm;
  HandSmoothers& smoothers;
  // refChain's RestOffsets when its owner keeps them; measured here when null.
  const HandPoints* refOffsets = nullptr;
};

// The joints of a posed chain from its wrist, in the wrist's frame (joint 0
// is left as it is): what BlendHandHistory pulls toward. They change only
// when the chain or a joint above it does.
void MeasureRestOffsets(const Transform* chain, HandPoints& offsets);

// Solves (or holds at historyX.prev) hand A (the pair's second slot) and
// hand B (the first), each against its own side's history.
void SolveHandsForFrame(HandPair& cur, const HandHistory& historyA, const HandHistory& historyB);

void SolveHandInFrame(HandSlot& s, const HandHistory& h);

// The previous frame's stages and chains, exactly.
void HoldHand(HandSlot& s, const HandSlot& prev);

// Stage 3 of s from stage 2 and the history (weights, hand blend, offsets);
// reads refChain, prev, prev2, arm and prevArm.
void BlendHandHistory(HandSlot& s, const HandHistory& h);
// Blends the digit joints and the wrist of the output chain toward the
// previous frame's output, by how steady the rotation changes are.
void BlendJointRotations(HandSlot& s, const HandSlot& prev);
// At most 30 degrees of wrist change per frame, the short or the long way
// round, whichever stays closer to the wrist limits.
void ResolveWristFlip(HandSlot& s, const Transform& arm, const HandSlot& prev);
// Angle in degrees between the local rotations of two joints.
float RotationAngleBetween(const Transform& a, const Transform& b);

}  // namespace qxm::hands
