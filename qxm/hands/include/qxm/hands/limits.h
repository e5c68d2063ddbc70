// Joint limits shared by the hand and body solvers, and the wrist limit that
// makes a solved hand reachable from the forearm.
//
// Angles are degrees. Rotations are unit quaternions (x, y, z, w); a ⊗ b
// (QuatProduct) applies b first. Nothing here allocates or reports errors:
// degenerate input falls back to identity rotations.
//
// LimitSwingTwist takes records of its moving parts (no change of results):
//   was  LimitSwingTwist(out, d, s, R, N, flexMax, sideMax, twistMax, flexScale, sideScale);
//   now  BoneFrame bone{d, s}, rest{R, N};
//        out = LimitSwingTwist(bone, rest, {flexMax, sideMax, twistMax, flexScale, sideScale});
// and bone and rest are updated in place as d, s, R and N were.
#pragma once

#include <cstdint>

#include "qxm/quaternion.h"
#include "qxm/vector.h"

namespace qxm::hands {

// Rotation by `degrees` about `axis` (made unit first; zero axis gives the
// identity), degrees converted as d/360*2*3.1415927.
Quaternionf AxisAngleDegrees(const Vector3f& axis, float degrees);
// Angle of a rotation in degrees: 2*acos(clamp(|w|, -1, 1))*57.2958.
float RotationAngle(const Quaternionf& q);
// Angle in degrees between two rotations: 2*acos(clamp(|a.b|, -1, 1))*57.2958.
float AngleBetweenRotations(const Quaternionf& a, const Quaternionf& b);

// Makes v perpendicular to n keeping |v|. False (v unchanged) when |v| < 1e-6.
bool ProjectOnPlaneKeepLength(const Vector3f& n, Vector3f& v);

// A bone's frame: its direction and a vector across it that fixes its roll
// (the bone's side vector, or the rest frame's normal). Neither needs to be
// unit.
struct BoneFrame {
  Vector3f direction;
  Vector3f normal;
};

// How far a bone may leave its rest frame: bend about direction x normal up
// to |flexMax|, sideways swing about the normal up to |sideMax|, twist about
// the direction up to |twistMax|. At full twist the swing limits shrink to
// flexScale and sideScale of their values.
struct SwingTwistLimits {
  float flexMax;
  float sideMax;
  float twistMax;
  float flexScale;
  float sideScale;
};

// Carries `bone` to the nearest frame within `limits` around `rest` and
// returns the correcting rotation. bone ends turned by it; rest ends as the
// limited frame (its direction is where the bone now points).
Quaternionf LimitSwingTwist(BoneFrame& bone, BoneFrame& rest, const SwingTwistLimits& limits);

// Wrist angles in degrees: twist about the forearm, bend, sideways deviation.
struct WristAngles {
  float twist = 0.0f;
  float bend = 0.0f;
  float deviation = 0.0f;
};

// The wrist joint of one side. Bend is always within [-80, 80], deviation
// within [-45, 20] (mirrored by `sign`); the twist range depends on the side.
struct WristLimits {
  uint8_t side;
  float sign;
  float twistMin;
  float twistMax;
  // Scratch: the clamped angles and rotation of the last candidate built.
  WristAngles last;
  Quaternionf candidate;
};

// The library's limits of side 1 (any non-zero side) or side 0.
WristLimits& WristLimitsForSide(uint8_t side);

// The palm orientation a wrist search aims for, as the axes it is fitted by.
struct WristTarget {
  Vector3f b1;           // the palm's -x axis
  Vector3f b2;           // the palm's -y axis
  Vector3f b3;           // b1 x b2
  Quaternionf rotation;  // the rotation with these axes; identity when degenerate
};
WristTarget MakeWristTarget(const Vector3f& b1, const Vector3f& b2);

// Where a wrist search stands: its best candidate, that candidate's fit
// error and its (clamped) angles.
struct WristSearchState {
  Quaternionf current;
  float error;
  WristAngles angles;
};

// Forearm rotation F turned by the angles, each clamped to its range first.
Quaternionf BuildWristRotation(WristLimits& w, const Quaternionf& forearm, const WristAngles& angles);
// How far rotation r's -x, -y and z axes are from the target's b1, b2, b3.
float AxisFitError(const Quaternionf& r, const WristTarget& target);
// One search step toward the target; takes the candidate into `state` and
// returns true when it lowers the error by more than 0.4 %.
bool WristStep(WristLimits& w, const Quaternionf& forearm, const WristTarget& target, float stepScale,
               WristSearchState& state);
// Palm orientation reachable from the forearm that is closest to the palm
// rotation `target` (at most ten steps).
Quaternionf WristSearch(WristLimits& w, const Quaternionf& forearm, const Quaternionf& target);
// Rotation that takes the palm rotation to its reachable orientation.
Quaternionf WristCorrection(uint8_t side, const Quaternionf& forearm, const Quaternionf& palm);

// What every wrist search from one forearm computes before it looks at the
// palm, for callers that search several palms from the same forearm.
struct WristForearm {
  // A rotation's x axis, about which the candidates built from it twist,
  // and its unit form.
  struct Twist {
    Vector3f axis;
    Vector3f unit;
  };
  Vector3f a1;        // the forearm's -x axis
  Quaternionf start;  // the first candidate: the forearm's axes as a look rotation
  Twist twist;        // start's twist axis
};
WristForearm PrepareWristForearm(const Quaternionf& forearm);
// WristSearch and WristCorrection from a prepared forearm: the same results.
Quaternionf WristSearch(WristLimits& w, const WristForearm& forearm, const Quaternionf& target);
Quaternionf WristCorrection(uint8_t side, const WristForearm& forearm, const Quaternionf& palm);

}  // namespace qxm::hands
