// The four fingers and the thumb of a hand solved side by side, one per
// SIMD lane.
//
// The digits do not depend on each other, but each one is a long chain of
// dependent divisions and square roots; solved one after the other the
// processor mostly waits. In lanes every float operation is the one the
// scalar solver performs, on the same operands in the same order, so results
// are bit for bit those of SolveFinger and SolveThumb. A branch of the scalar
// code is taken per lane by selecting between both results; a lane that
// leaves the common path (a degenerate or opposite direction) takes that step
// through the scalar function itself, and acos, sin and cos come from the C
// runtime lane by lane (libraries differ in their last bits). The
// thumb's first steps have no finger counterpart and run alone; it joins the
// lanes at its second bone, whose limits, hinges, pull, relength and chain
// write are the fingers' own.
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/hands/limits.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

// The knuckle (base) joint's range and the thumb's second bone's, shared
// with the scalar solver.
inline constexpr SwingTwistLimits kKnuckleJointLimits{65.0f, 15.0f, 5.0f, 0.8f, 0.8f};
inline constexpr SwingTwistLimits kThumbSecondBoneLimits{30.0f, 30.0f, 30.0f, 0.8f, 0.8f};

// What SolveFinger does for index, middle, ring and little with spreads
// 1.5f, 0.5f, -0.5f and -1.5f times `fan`, then SolveThumb: those stay the
// plain statement of the solve, which this matches byte for byte.
void SolveDigits(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                 const Vector3f& forward, float fan, Transform* chain);
