// Imports MediaPipe-style world landmarks into a recording. The input is
// JSON lines (or one JSON array) of frames:
//
//   {"timestampMs":33,"pose":[33 points],"rightHand":[21 points]|null,"leftHand":[21 points]|null}
//
// a point being {"x":..,"y":..,"z":..} (other members such as "visibility"
// are ignored) or [x, y, z]: metres, x to the image's right, y down, z away
// from the camera, the pose centred on the hips and each hand on itself.
// Our camera space has y up, so y is negated and the person is placed
// `depth` metres in front of the camera; each hand is moved so its wrist
// sits on the body's wrist of its side. Side A is the person's right
// (MediaPipe's right landmarks, on the image's left): hand A = "rightHand"
// with side byte 0, hand B = "leftHand" with side byte 1.
#pragma once

#include <istream>
#include <string>

#include "recording.h"

namespace qxm_replay {

// Where each of our 15 body points comes from (pose landmark numbers).
// Derived points (S = shoulder midpoint 11/12, E = ear midpoint 7/8,
// H = hip midpoint 23/24):
//   6 head top  = E + 0.45 (E - S)       7 neck  = S + 0.3 (E - S)
//   8 chest     = S + 0.25 (H - S)       12 hip centre = H
//   13 collar A = S + 0.15 (P0 - P3)     14 collar B = S + 0.15 (P3 - P0)
// Taken as they are: 0 = 12 (right shoulder), 1 = 14, 2 = 16, 3 = 11,
// 4 = 13, 5 = 15, 9 = 0 (nose), 10 = 24 (right hip), 11 = 23. Hand
// landmarks keep their numbers (MediaPipe's order is ours).
// False with `error` ("line N: ...", "frame N: ..." in an array, outside
// text escaped) on the first bad frame, or when the input is larger than
// kMaxImportBytes (an endless stream is not a recording).
constexpr size_t kMaxImportBytes = size_t{1} << 30;
bool ImportMediaPipe(std::istream& in, float depth, Recording& out, std::string& error);

}  // namespace qxm_replay
