// Palm exports and the pair solve: hands solved outside the per-frame
// pipeline (no history, no smoothing).
//
// Exports take caller-owned records; an output pointer is written only when
// it is not null, a null hand reads as a hand without palm (all zero).
// Not thread-safe: the slots are static state of the library, called from
// the host's scripting thread one call at a time.
#pragma once

#include <cstdint>

#include "qxm/export.h"
#include "qxm/hands/hand_state.h"
#include "qxm/transform.h"

// Solves both hands of the pair from the second slot's stage 1 (the first
// hand is its mirror image in x = 0) against the two forearm transforms,
// measuring the pair's bone lengths and spacings; each output chain's wrist
// is placed at its forearm's position under the forearm's parent.
void SolveHandPair(HandPair& pair, Transform& forearmFirst, Transform& forearmSecond);

// Solves one hand from its 21 points alone. side: any non-zero low byte is
// side 1, else side 0. out[0] is the wrist at (0, 0, 0) with the palm
// rotation; every other entry is relative to its parent joint. A hand
// without palm (e.g. all zero) returns the previous pose of that side.
QXM_C_API void CalcPalmTfms(uint8_t side, const HandPoints* points, HandPose* out);

// Test entry: solves handA and its mirror image against two fixed forearms;
// outA is the side-0 hand, outB the side-1 mirror (handB is not used).
QXM_C_API void TestPalms(const HandPoints* handA, const HandPoints* handB, HandPose* outA, HandPose* outB);
