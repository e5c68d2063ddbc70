// The per-frame body solve of AddFrame: stage 1 of a frame (camera space)
// becomes stages 2..4 and a posed skeleton, with the standard pose (the
// reference frame) for proportions, the previous ring slot for stability and
// the tracker's smoothers for filtering; then both hands are solved.
// Angles are degrees. Nothing here allocates.
#pragma once

#include "qxm/body/refine.h"
#include "qxm/body/tracker.h"

namespace qxm::body {

// Solves `frame` (stage 1 and arm flags set) against its ring neighbours.
void SolveBodyFrame(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters);

// Both arms take side B's standard upper arm and forearm.
struct ArmLengths {
  float upper;
  float fore;
};
inline ArmLengths StandardArmLengths(const UhbFrame& reference) {
  return {reference.segmentLengths[4], reference.segmentLengths[5]};
}

// The opening of both frame solves: the torso rebuilt on the standard
// offsets (RebuildTorsoFromReference on stage 1), then stage 2 from stage 1
// at the standard segment lengths.
void ProportionFrame(UhbFrame& frame, const UhbFrame& reference);
// SmoothArmAim for arm B, then arm A, with the tracker's smoothers.
void SmoothArmAims(PoseCache& skeleton, const UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters);

// Hangs the chest from the detected neck at the standard neck offset; hips
// follow rigidly, collars sit at their standard offsets. Stores the torso
// forward axis in the frame.
void RebuildTorsoFromReference(UhbFrame& frame, BodyPoints& P, const UhbFrame& reference);
// Directions from `in`, lengths from `len`; a hip line tilted more than 15
// degrees is turned toward level by the excess.
void ApplySegmentLengths(const BodyPoints& in, BodyPoints& out, const float* len);

// For an elbow bent below 135 degrees: wrist depth resolved along the
// camera ray of the detected wrist.
void CorrectArmFold(const BodyPoints& in, BodyPoints& out, const ArmJoints& arm, float upper, float fore);
// The point of the camera ray through T at distance radius from S nearest R
// (T itself when already there; the ray's nearest point direction when out of
// reach).
Vector3f PlaceOnCameraRay(const Vector3f& S, const Vector3f& T, const Vector3f& R, float radius);
// An implausible forearm / upper-arm ratio (outside 0.5..1.5 of the
// standard's) takes the previous frame's arm shape at the current shoulder.
void CheckArmProportion(const BodyPoints& in, BodyPoints& out, const BodyPoints& prev, const ArmJoints& arm);
// Depth shift toward the previous frame's torso, then torso points blended
// with it.
void StabiliseDepth(BodyPoints& cur, const BodyPoints& prev);
// StabiliseDepth's shift alone: every z moved by 0.91 of the mean change of
// the root, chest and neck depths.
void ShiftDepth(BodyPoints& cur, const BodyPoints& prev);
void SmoothPoints(const BodyPoints& in, BodyPoints& out, hands::VectorSmoother* smoothers, const BodyPoints& prev);
// Root, chest, neck, head point 6, collars and shoulders held partly at the
// previous frame's (SmoothPoints' second step).
void BlendTorsoWithPrevious(BodyPoints& out, const BodyPoints& prev);
// An untracked arm stays close (95 %) to where it was.
void HoldUntrackedArm(PoseCache& skeleton, const ArmJoints& arm, const Transform* prev);
// Both hands of a fitted frame against the two frames before it.
void SolveFrameHands(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters);

}  // namespace qxm::body
