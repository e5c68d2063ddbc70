// Motion capture in BVH (the common text format: a joint hierarchy with
// offsets and channels, then one line of channel values a frame) turned into
// a recording and the true positions of our 15 body points.
//
// Forward kinematics: a joint's rotation is the product of its rotation
// channels in the order listed (the first applied last), its position its
// parent's plus the parent's rotation applied to offset + position channels.
// BVH is y up and right-handed; the camera stays where it is in front of the
// person in the first frame (facing their chest at `depth` metres from the
// hip centre, level), so our left-handed camera space mirrors one axis.
//
// Skeletons are recognised by their joint names:
//   CMU (the cgspeed conversion): RightArm / RightForeArm / RightHand
//     (shoulder, elbow, wrist; Left... the same), Spine1 chest, Neck1 (else
//     Neck) neck, Head, RightUpLeg / LeftUpLeg hips;
//   Biovision (Motion Analysis): RightShoulder / RightElbow / RightWrist,
//     Chest, Neck, Head, RightHip / LeftHip.
// Our points without a joint of their own are placed: 6 head top at the
// head's end site (else 0.15 m up the head), 9 nose 0.1 m in front of the
// head joint and 0.02 m up (in the head's frame at rest, forward being where
// the hips and shoulders face), 12 hip centre between the hips, 13 / 14
// collars as the MediaPipe importer places them. Side A is the person's
// right. Hands are not in view (BVH has no finger landmarks we use).
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "recording.h"

namespace qxm_replay {

enum class BvhChannel : uint8_t { Xposition, Yposition, Zposition, Xrotation, Yrotation, Zrotation };

struct BvhJoint {
  std::string name;
  int parent = -1;  // parents come before their children
  double offset[3] = {};
  std::vector<BvhChannel> channels;
  int firstChannel = 0;  // index of its first value in a frame's line
  bool hasEnd = false;
  double end[3] = {};  // end site offset
};

struct BvhMotion {
  std::vector<BvhJoint> joints;
  int channelsPerFrame = 0;
  size_t frames = 0;
  double frameTime = 0.0;  // seconds
  std::vector<double> values;  // frames x channelsPerFrame
};

// Limits on what is taken as motion capture rather than a damaged file.
constexpr size_t kMaxBvhJoints = 1024;
constexpr size_t kMaxBvhValues = size_t{1} << 28;

// False with `error` = "line N: what is wrong" (outside text escaped).
bool ParseBvh(std::istream& in, BvhMotion& out, std::string& error);

// World positions of every joint (and of each joint's end site, the joint's
// own position when it has none) in BVH units for one frame.
void BvhWorldPositions(const BvhMotion& motion, size_t frame, std::vector<Vector3f>& joints,
                       std::vector<Vector3f>& ends);

struct BvhImportOptions {
  int step = 1;        // every step-th frame
  float depth = 2.5f;  // metres from the camera to the first frame's hip centre
  float scale = 0.0f;  // metres per BVH unit; 0: hip centre to head joint at rest = kBvhHipToHead
};
constexpr float kBvhHipToHead = 0.55f;

// The recording (no standard line: its first frame stands in) and the true
// camera-space body points of each of its frames (the same points the
// recording holds; kept apart so noise added later has a truth).
bool ImportBvh(std::istream& in, const BvhImportOptions& options, Recording& out, std::vector<BodyPoints>& truth,
               std::string& error);

}  // namespace qxm_replay
