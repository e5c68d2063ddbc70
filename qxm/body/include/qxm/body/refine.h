// Skeleton refinement after the fit: pull tracked wrists toward the camera
// ray of the detected wrist, correct the neck, twist the shoulders toward
// their collars, limit the collars and how far any joint turns per frame, and
// smooth each arm's aim and upper-arm twist. Angles are degrees; positions
// and rotations are world values unless called local. "prev" is the skeleton
// of the frame's previous ring neighbour. The skeleton is reached through
// its pose cache (qxm/pose_cache.h), which a solve keeps over all its steps.
#pragma once

#include "qxm/body/fit.h"
#include "qxm/hands/frame_hands.h"
#include "qxm/pose_cache.h"

namespace qxm::body {

// Pulls the wrist toward the ray from the camera through points[w] and
// re-aims the arm (shoulder twist at most 5 degrees per call).
void RefineArm(const BodyPoints& points, PoseCache& skeleton, const ArmJoints& arm);
// RefineArm's wrist target: W pulled 80 % onto the ray through `detected`,
// then brought within 0.98 of the arm's reach from the shoulder S when it lies
// at or beyond the reach.
Vector3f WristRayTarget(const Vector3f& detected, const Vector3f& W, const Vector3f& S, float reach);

void RefineTorso(PoseCache& skeleton, const Transform* prev);
// RefineTorso without its last step (LimitJointChange): for a frame that has
// no earlier frame to limit its turns against.
void ShapeTorso(PoseCache& skeleton, const Transform* prev);
void CorrectNeck(PoseCache& skeleton);
// angle: +20 for side B, -20 for side A.
void AdjustShoulderTwist(PoseCache& skeleton, float angle, const ArmJoints& arm);
// Both collars within their limits and at most 2 degrees of turn about their
// x axis away from the previous frame's.
void LimitCollar(PoseCache& skeleton, const Transform* prev);
// Every joint but the chest and root turns at most 20 degrees per frame, or
// 5 when the change exceeds 80 (taken as a detection error).
void LimitJointChange(PoseCache& skeleton, const Transform* prev);

// Aims the arm at its smoothed wrist (at most upper + fore away; without a
// wrist smoother at the wrist as it is) and turns the upper arm toward its
// smoothed twist.
void SmoothArmAim(PoseCache& skeleton, const Transform* prev, float upper, float fore,
                  hands::VectorSmoother* wristSmoother, hands::VectorSmoother& twistSmoother, const ArmJoints& arm);

}  // namespace qxm::body
