// The recording format of qxm-replay: JSON lines, one frame a line, with an
// optional first line holding the standard pose.
//
//   {"qxmRecording":1,"standard":{"body":[45 numbers],"hand":[63 numbers]}}
//   {"t":0.033,"body":[45 numbers],"hands":[HAND,HAND],"armFlags":0}
//
// body: the 15 body points x, y, z in camera space (metres); hands: hand A
// then hand B, each null (not in view) or {"side":0|1,"points":[63 numbers]};
// armFlags: bit 0 arm A not tracked, bit 1 arm B. A null in place of a
// coordinate stands for a non-finite value (the library then counts that
// record as missing). Blank lines are skipped. Times must not go backwards.
//
// A frame may also keep the detector's raw output, which `--raw` replays
// through AddFrameRaw as it stands (without it the camera-space points are
// converted):
//   "raw":{"body":[36 numbers],"weights":[12 numbers],"hands":[RAW,RAW]}
// body: points 0..11 as normalised image x, y and depth (for a 60-degree
// horizontal field of view); weights: their confidences; hands: hand A then
// hand B, each null or 63 numbers in hand-crop coordinates.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "motion.h"

namespace qxm_replay {

using qxm_motion::Recording;
using qxm_motion::RecordedFrame;
using qxm_motion::TruthFrame;

// Lines longer than this are refused (a file without line ends is not a
// recording).
constexpr size_t kMaxLineBytes = 1 << 20;

// Reads a whole recording. False with `error` = "line N: what is wrong"
// (outside text escaped) on the first bad line.
bool ReadRecording(std::istream& in, Recording& out, std::string& error);

void WriteRecording(std::ostream& out, const Recording& recording);

// One line per frame: {"frame":k,"body":[[x,y,z,w] x15],"hands":[[21],[21]]}.
void WriteTruth(std::ostream& out, const std::vector<TruthFrame>& truth);

}  // namespace qxm_replay
