// True body point positions beside a recording (written by the BVH
// importer) and the figures a replay reports against them: position error
// of shoulders, elbows, wrists and head, the lag of the arms, their jitter
// and the frames the solve takes to settle after a reset.
//
//   {"frame":k,"t":seconds,"positions":[[x,y,z] x15]}   camera space, metres
#pragma once

#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "recording.h"
#include "replay.h"

namespace qxm_replay {

// FILE.jsonl -> FILE.truth.jsonl; any other name gets ".truth.jsonl" added.
std::string TruthPathFor(const std::string& recordingPath);

void WritePositionTruth(std::ostream& out, const Recording& recording, const std::vector<BodyPoints>& truth);
// False with `error` = "line N: what is wrong".
bool ReadPositionTruth(std::istream& in, std::vector<BodyPoints>& out, std::string& error);

// The solved world positions of the 15 body joints.
BodyPoints SolvedBody(const FrameResult& result);

enum PositionGroup { kShoulders, kElbows, kWrists, kHead, kPositionGroups };
constexpr const char* kPositionGroupNames[kPositionGroups] = {"shoulders", "elbows", "wrists", "head"};

struct PositionFigures {
  double median[kPositionGroups] = {};  // metres, over every frame and joint of the group
  double p95[kPositionGroups] = {};
  int lag = 0;          // frames the elbows and wrists trail the truth (0..kMaxPositionLag)
  double lagRms = 0.0;  // their RMS error after that shift, metres
  double jitter = 0.0;  // RMS frame-to-frame change of their error's velocity, metres
  int settle = 0;       // frames after the reset until they stay settled
  // The wrists alone: their lag, the RMS second difference of their solved
  // positions (the truth's own acceleration is in it too) and their largest
  // frame-to-frame step, metres.
  int wristLag = 0;
  double wristJitter = 0.0;
  double truthWristJitter = 0.0;  // the same of the true wrists: the motion's own
  double wristMaxStep = 0.0;
};
constexpr int kMaxPositionLag = 20;

// Frames until the per-frame error (worst elbow or wrist) comes within
// kSettleMargin of its steady level (the 95th percentile from frame
// kSteadyFrom on, or over all frames in a shorter run; a moving person's
// error swings with the motion) and stays there up to kSteadyFrom.
constexpr double kSettleMargin = 0.01;  // metres
constexpr size_t kSteadyFrom = 30;
int FramesToSettle(const std::vector<double>& perFrameError);

// Over the frames both hold.
PositionFigures MeasurePositions(const std::vector<BodyPoints>& solved, const std::vector<BodyPoints>& truth);

// "shoulders 1.2 / 3.4 cm, ..., lag 2 frames (RMS 1.9 cm), jitter 0.10 cm, settled after 3 frames; wrists:
// lag 1 frames, jitter 0.52 cm (the truth's 0.40), largest step 4.1 cm"
std::string DescribeFigures(const PositionFigures& f);

}  // namespace qxm_replay
