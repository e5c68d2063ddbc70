// The 21-landmark hand solver: rebuilds a hand with given bone lengths,
// derives the palm frame, fans the knuckles, limits every digit joint to a
// natural range, restores the knuckle spacing and poses a hand chain.
//
// All work happens on one HandPoints array P in the solver's space, wrist P0
// at the origin. Angles are degrees. A chain argument is a 21-joint chain of
// a HandSlot (shape in hand_state.h); it may be null, then only P is solved.
// No allocation, no errors: degenerate geometry gives identity rotations.
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/quaternion.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

namespace qxm::hands {

// Solves `input` (only differences of its points are used) into P and the
// chain; returns the wrist rotation (identity when no palm frame exists;
// then P holds the rebuilt landmarks and the chain is left untouched).
// Spacings may be null; zero or negative spacings skip the knuckle restore.
Quaternionf SolveHand(const HandSlot& slot, const BoneLengths& lengths, const KnuckleSpacings* spacings,
                      const HandPoints& input, HandPoints& P, Transform* chain);

// SolveHand, then the whole hand turned so that its orientation is
// reachable from `forearm` (its world rotation). `relative` receives the
// wrist rotation relative to the forearm.
void SolveHandWithWrist(const HandSlot& slot, Quaternionf& relative, const Transform& forearm,
                        const BoneLengths& lengths, const KnuckleSpacings* spacings, const HandPoints& input,
                        HandPoints& P, Transform* chain);

// P keeps the input's bone directions with the given lengths, wrist at 0
// (the solve's first step, also taken alone by the frame pipeline).
void RebuildWithLengths(const BoneLengths& lengths, const HandPoints& input, HandPoints& P);

}  // namespace qxm::hands
