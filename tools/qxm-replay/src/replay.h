// Runs a recording through the loaded library frame by frame, as the player
// does: the standard pose once (SetStdSizeFD2), ClearUHBFrame, then AddFrame
// (or AddFrameRaw with the frame's raw form) per frame; or each hand alone
// through CalcPalmTfms (no history, no smoothing). Also turns the local joint poses into world ones.
#pragma once

#include <string>

#include "qxm_library.h"
#include "recording.h"

namespace qxm_replay {

struct FrameResult {
  BodyPose body{};
  HandPose hands[2]{};  // hand A, hand B
};

// Calibrates with the recording's standard pose, or with its first frame's
// body and hand A when it has none, then clears the frame history. False
// when there is nothing to calibrate with or the library refuses the pose.
bool Calibrate(QxmLibrary& qxm, const Recording& recording);

// One frame through AddFrame; a hand not in view is passed as null.
void SolveFrame(QxmLibrary& qxm, const RecordedFrame& frame, FrameResult& out);

// One frame's raw form (its own or converted, see RawFormOf) through
// AddFrameRaw; a hand not in view is passed as null.
void SolveRawFrame(QxmLibrary& qxm, const RecordedFrame& frame, FrameResult& out);

// Each hand in view through CalcPalmTfms with its side byte; a hand not in
// view, or holding a non-finite value, keeps the previous result in `out`.
void SolvePalms(QxmLibrary& qxm, const RecordedFrame& frame, FrameResult& out);

// World positions and rotations of every joint. Body joints compose from
// the root (camera space). Through AddFrame a hand's root hangs from the
// elbow of its side; through CalcPalmTfms the hand stands alone with its
// wrist at the origin (palmsAlone).
struct WorldPose {
  Vector3f bodyPosition[kBodyPoints];
  Quaternionf bodyRotation[kBodyPoints];
  Vector3f handPosition[2][kHandJoints];
  Quaternionf handRotation[2][kHandJoints];
};
void ComposeWorld(const FrameResult& result, bool palmsAlone, WorldPose& out);

// The elbow a hand chain hangs from in the frame pipeline, and the wrist
// the hand belongs on.
constexpr int kHandElbow[2] = {1, 4};
constexpr int kHandWrist[2] = {2, 5};

// A hand chain's joint 0 is where the solve leaves it (the camera origin
// seen from the elbow), not on the body's wrist: moves each hand, unturned,
// so that its joint 0 sits on the wrist of its side.
void PlaceHandsOnWrists(WorldPose& pose);

// {"frame":k,"t":seconds,"body":[[px,py,pz,qx,qy,qz,qw] x15],"handA":[x21],"handB":[x21]}
// with world: then "world":{"body":[[x,y,z] x15],"handA":[x21],"handB":[x21]},
// camera-space positions with the hands on their wrists.
std::string PoseLine(size_t frame, double time, const FrameResult& result, bool world = false);

}  // namespace qxm_replay
