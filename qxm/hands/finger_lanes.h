// The four fingers of a hand solved side by side, one per SIMD lane.
//
// The fingers do not depend on each other, but each one is a long chain of
// dependent divisions and square roots; solved one after the other the
// processor mostly waits. In lanes every float operation is the one the
// scalar solver performs, on the same operands in the same order, so results
// are bit for bit those of SolveFinger; a lane that leaves the common path
// (a degenerate or opposite direction, a half-turn rotation, a non-finite
// value) takes that step through the scalar function itself.
#pragma once

#include "qxm/hands/hand_state.h"
#include "qxm/hands/limits.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

// The knuckle (base) joint's range, shared with the scalar solver.
inline constexpr SwingTwistLimits kKnuckleJointLimits{65.0f, 15.0f, 5.0f, 0.8f, 0.8f};

// SolveFinger for index, middle, ring and little with spreads
// 1.5f, 0.5f, -0.5f and -1.5f times `fan`, as SolveHand calls them.
void SolveFourFingers(const BoneLengths& lengths, HandPoints& P, const Vector3f& normal, const Vector3f& forward,
                      float fan, Transform* chain);
