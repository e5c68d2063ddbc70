// The four fingers and the thumb of a hand solved side by side, one per
// lane (lane_math.h).
//
// The digits do not depend on each other, but each one is a long chain of
// dependent divisions and square roots; solved one after the other the
// processor mostly waits. In lanes every float operation is the one the
// scalar digit steps perform (the tests' digit oracle, with the rules and
// the thumb's steps of digit_steps.h), on the same operands in the same
// order, so results are bit for bit theirs. The thumb's first steps
// have no finger counterpart and are taken by those steps alone; it joins
// the lanes at its second bone, whose limits, hinges, pull, relength and
// chain write are the fingers' own.
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/pose_cache.h"
#include "qxm/vector.h"

namespace qxm::hands {

// Index, middle, ring and little solved with knuckle spreads 1.5f, 0.5f,
// -0.5f and -1.5f times `fan` about the palm normal, then the thumb. The
// chain's digit joints (when `chain` is not null) are posed through its
// cache, relative to the wrist's world pose there.
void SolveDigits(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                 const Vector3f& forward, float fan, PoseCache* chain);

}  // namespace qxm::hands
