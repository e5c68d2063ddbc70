// The solver's quality figures on generated motions: how much landmark noise
// reaches the joint rotations of a still pose, and how far the moving
// motions lag behind the ground truth, through AddFrame (the whole pipeline
// with its smoothing), through AddFrameRaw (the same motions as a detector
// reports them: image points, depths, hand crops) and through CalcPalmTfms
// alone (no smoothing).
//
// The truth gives each joint's segment rotation in the generator's own
// frame, so the solver's rotations are compared as changes: the solver's
// world rotation of a joint at rest (the noiseless still pose) is carried by
// the true change of its segment since rest, and the local rotation follows
// from the parent's. Angles are degrees.
#pragma once

#include <cstdio>
#include <vector>

#include "motion.h"
#include "qxm_library.h"
#include "replay.h"

namespace qxm_replay {

enum class SolvePath { AddFrame, AddFrameRaw, CalcPalmTfms };

// Joint sets the figures are reported over.
enum class JointGroup {
  Body,          // the 15 body joints (not through CalcPalmTfms)
  TurningBody,   // the 11 with a rotation of their own: not the wrists (2, 5,
                 // set with their forearm) nor the head points (6, 9)
  Fingers,       // finger and thumb joints of both hands, tips excluded (30)
  DistalFingers  // the last bending joint of each digit of both hands (10)
};

// Outputs of a whole generated recording through one path.
std::vector<FrameResult> SolveRecording(QxmLibrary& qxm, const qxm_motion::Recording& recording, SolvePath path);

// Angle in degrees between two rotations (q and -q are the same rotation).
double AngleDegrees(const Quaternionf& a, const Quaternionf& b);

// The local rotation of every joint the truth implies, per frame, given the
// solver's world rotations at rest (from a noiseless still recording).
// Body joints 0..14, then hand A's 21 joints, then hand B's.
constexpr int kAllJoints = kBodyPoints + 2 * kHandJoints;
constexpr int HandJointIndex(int hand, int joint) { return kBodyPoints + kHandJoints * hand + joint; }
struct JointRotations {
  Quaternionf q[kAllJoints];
};
std::vector<JointRotations> ExpectedLocals(const std::vector<qxm_motion::TruthFrame>& truth,
                                           const qxm_motion::TruthFrame& restTruth, const WorldPose& restWorld,
                                           SolvePath path);
std::vector<JointRotations> OutputLocals(const std::vector<FrameResult>& results);

// Standard deviation in degrees of each joint's rotation about its mean over
// frames [first, end), for the joints of a group, in the group's order.
std::vector<double> JointJitter(const std::vector<JointRotations>& locals, size_t first, JointGroup group);

struct LagFit {
  int lag = 0;          // frames the output trails the truth
  double rms = 0.0;     // RMS angle error after that shift, degrees
  int joints = 0;       // joints of the group that move (> 5 degrees)
};
// The shift in 0..maxLag that minimises the RMS angle error between output
// frame t + shift and truth frame t, over frames from `first` and the moving
// joints of the group.
LagFit FitLag(const std::vector<JointRotations>& output, const std::vector<JointRotations>& expected, size_t first,
              JointGroup group, int maxLag);

double Median(std::vector<double> v);

// Prints the quality tables (generated motions of `frames` frames each).
// False when the library could not be calibrated.
bool PrintQuality(QxmLibrary& qxm, int frames, std::FILE* out);
// The frames each body path takes to settle after a reset, and its wrists'
// position error, on the still, slow-wave and fast-reach motions.
void PrintSettling(QxmLibrary& qxm, int frames, std::FILE* out);

}  // namespace qxm_replay
