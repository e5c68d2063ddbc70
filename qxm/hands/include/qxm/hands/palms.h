// The pair solve behind the palm exports (qxm/hands/palm_exports.h): hands
// solved outside the per-frame pipeline (no history, no smoothing).
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/hands/palm_exports.h"
#include "qxm/transform.h"

namespace qxm::hands {

// Solves both hands of the pair from the second slot's stage 1 (the first
// hand is its mirror image in x = 0) against the two forearm transforms,
// measuring the pair's bone lengths and spacings; each output chain's wrist
// is placed at its forearm's position under the forearm's parent.
void SolveHandPair(HandPair& pair, Transform& forearmFirst, Transform& forearmSecond);

}  // namespace qxm::hands
