// The camera model and the standard pose (the calibration of the user's
// body), kept in the tracker's reference frame. Its skeleton's joint
// offsets, its segment lengths and its hands give every later frame its
// proportions.
//
// Camera model: a pinhole at the origin with a horizontal field of view in
// degrees and a 320:192 image; depths are multiplied by 3.5.
#pragma once

#include "qxm/body/tracker.h"

namespace qxm::body {

// Image point (x, y in 0..1, origin top-left, y down; z = depth) to camera
// space; returns the vertical half-extent per unit depth.
float UnprojectPoint(const Vector3f& src, Vector3f& dst, float fovDegrees);

// Points 12, 13, 14 of a record whose points 0..11 are set.
void DeriveTorsoPoints(BodyPoints& P);
// Stage 1 of the reference from its image-space standard input, made
// left-right symmetric about x = 0.
void UnprojectStandardInput(UhbFrame& reference, float fovDegrees);
// The standard skeleton (fixed arm pose, the user's proportions), the
// reference torso vectors, the segment lengths and the standard hands.
void BuildStandardPose(UhbFrame& reference);
void ApplyStandardPose(UhbTracker& t);

// The standard pose from 12 image points with depth: the field of view is
// stored clamped to 30..120 but the pose is unprojected with fovDegrees as
// given. Null body: calibration off, false. A body or field of view that
// is not usable (non-finite, or beyond kMaxCoordinate once unprojected) is
// refused: false, and nothing changes. Outputs describe the reference frame.
bool SetStandardSizeRaw(UhbTracker& t, const RawBodyPoints* body, float fovDegrees, const HandPoints* handA,
                        BodyPose* out, HandPose* outHandA, HandPose* outHandB);
// The same from 15 camera-space points, taken as they are; the field of
// view is not touched.
bool SetStandardSize(UhbTracker& t, const BodyPoints* body, const HandPoints* handA, BodyPose* out,
                     HandPose* outHandA, HandPose* outHandB);

}  // namespace qxm::body
