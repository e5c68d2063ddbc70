// Skeleton fitting: turns 15 body points into the rotations and positions of
// a frame's 15-joint skeleton. Rotations come from body axes through
// QuatFromForwardUp (z forward, y toward the hint); a degenerate pair of
// vectors gives the identity. Angles are degrees; positions and rotations
// are world values unless called local.
#pragma once

#include "qxm/body/frame.h"

namespace qxm::body {

// Fits `skeleton` to `points`, updating frame's axes (the bend axes carry
// over from frame.previous for nearly straight arms). detach: fit every
// joint on its own, then re-attach (the standard skeleton is built so).
// reference: when given, every joint offset except the chest's direction is
// the reference skeleton's, and the chest keeps its world position.
void FitSkeleton(UhbFrame& frame, const BodyPoints& points, Transform* skeleton, bool detach,
                 const UhbFrame* reference);

void ComputeBodyAxes(UhbFrame& frame, const BodyPoints& points);
// Unit torso forward, perpendicular to the chest -> neck line.
Vector3f ComputeTorsoForward(const BodyPoints& points);
// The elbow's hinge axis; from 150 degrees on it blends toward previousAxis,
// which a straight arm (180) keeps unchanged.
Vector3f ComputeArmBendAxis(const BodyPoints& points, const Vector3f& previousAxis, int shoulder, int elbow,
                            int wrist);
void FitTorso(const BodyPoints& points, Transform* skeleton, const Vector3f& torsoForward,
              const Vector3f& torsoNormal);

// The joints of one arm; sign is +1 for side B, -1 for side A.
struct ArmJoints {
  int collar;
  int shoulder;
  int elbow;
  int wrist;
  float sign;
};
inline constexpr ArmJoints kArmB{14, 3, 4, 5, 1.0f};
inline constexpr ArmJoints kArmA{13, 0, 1, 2, -1.0f};

// Collar, shoulder, elbow and wrist of one arm; bendAxis is made
// perpendicular to the shoulder -> wrist line in place.
void FitArm(const BodyPoints& points, Transform* skeleton, Vector3f& bendAxis, const ArmJoints& arm);

}  // namespace qxm::body
