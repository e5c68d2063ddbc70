// Joint limits shared by the hand and body solvers, and the wrist limit that
// makes a solved hand reachable from the forearm.
//
// Angles are degrees. Rotations are unit quaternions (x, y, z, w); a ⊗ b
// (QuatProduct) applies b first. Nothing here allocates or reports errors:
// degenerate input falls back to identity rotations.
#pragma once

#include <cstdint>

#include "qxm/quaternion.h"
#include "qxm/vector.h"

// Rotation by `degrees` about `axis` (made unit first; zero axis gives the
// identity), degrees converted as d/360*2*3.1415927.
Quaternionf AxisAngleDegrees(const Vector3f& axis, float degrees);
// Angle of a rotation in degrees: 2*acos(clamp(|w|, -1, 1))*57.2958.
float RotationAngle(const Quaternionf& q);
// Angle in degrees between two rotations: 2*acos(clamp(|a.b|, -1, 1))*57.2958.
float AngleBetweenRotations(const Quaternionf& a, const Quaternionf& b);

// Makes v perpendicular to n keeping |v|. False (v unchanged) when |v| < 1e-6.
bool ProjectOnPlaneKeepLength(const Vector3f& n, Vector3f& v);

// Carries a bone frame (direction d, side vector s) to the nearest frame
// within the limits around the rest frame (direction R, normal N): twist
// about R up to |twistMax|, bend about R x N up to |flexMax|, sideways swing
// about N up to |sideMax|. At full twist the swing limits shrink to
// flexScale and sideScale of their values. out is the correcting rotation;
// d and s are turned by it, R ends as the limited direction, N the limited
// normal.
void LimitSwingTwist(Quaternionf& out, Vector3f& d, Vector3f& s, Vector3f& R, Vector3f& N, float flexMax,
                     float sideMax, float twistMax, float flexScale, float sideScale);

// The wrist joint of one side: twist about the forearm, bend, and sideways
// deviation. Bend is always within [-80, 80], deviation within [-45, 20]
// (mirrored by `sign`); the twist range depends on the side.
struct WristLimits {
  uint8_t side;
  float sign;
  float twistMin;
  float twistMax;
  // Scratch: the clamped angles and rotation of the last candidate built.
  float twist;
  float bend;
  float deviation;
  Quaternionf candidate;
};

// The library's limits of side 1 (any non-zero side) or side 0.
WristLimits& WristLimitsForSide(uint8_t side);

// Forearm rotation F turned by the clamped twist, bend and deviation.
Quaternionf BuildWristRotation(WristLimits& w, const Quaternionf& forearm, float twist, float bend,
                               float deviation);
// How far rotation r's -x, -y and z axes are from b1, b2 and b1 x b2.
float AxisFitError(const Quaternionf& r, const Vector3f& b1, const Vector3f& b2);
// One search step toward the frame (b1, b2); updates error, current and the
// angles and returns true when the error dropped by more than 0.4 %.
bool WristStep(WristLimits& w, const Quaternionf& forearm, const Vector3f& b1, const Vector3f& b2, float stepScale,
               float& error, Quaternionf& current, float& twist, float& bend, float& deviation);
// Palm orientation reachable from the forearm that is closest to the palm
// rotation `target` (at most ten steps).
Quaternionf WristSearch(WristLimits& w, const Quaternionf& forearm, const Quaternionf& target);
// Rotation that takes the palm rotation to its reachable orientation.
Quaternionf WristCorrection(uint8_t side, const Quaternionf& forearm, const Quaternionf& palm);
