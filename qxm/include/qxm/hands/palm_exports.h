// The palm exports: hands solved outside the per-frame pipeline (no
// history, no smoothing).
//
// Exports take caller-owned records; an output pointer is written only when
// it is not null, a null hand reads as a hand without palm (all zero).
// Not thread-safe: the slots are static state of the library, called from
// the host's scripting thread one call at a time.
#pragma once

#include <cstdint>

#include "qxm/export.h"
#include "qxm/hands/records.h"

// Solves one hand from its 21 points alone. side: any non-zero low byte is
// side 1, else side 0. out[0] is the wrist at (0, 0, 0) with the palm
// rotation; every other entry is relative to its parent joint. A hand
// without palm (e.g. all zero) returns the previous pose of that side.
QXM_C_API void CalcPalmTfms(uint8_t side, const HandPoints* points, HandPose* out);

// Test entry: solves handA and its mirror image against two fixed forearms;
// outA is the side-0 hand, outB the side-1 mirror (handB is not used).
QXM_C_API void TestPalms(const HandPoints* handA, const HandPoints* handB, HandPose* outA, HandPose* outB);
