// The raw frame path (AddFrameRaw): 12 body points as normalised image
// coordinates with a depth, a confidence per point and two hands in
// hand-crop coordinates. The points are unprojected with the stored field of
// view, implausible hands replaced, and the frame solved by a variant of the
// per-frame body solve driven by the confidences: unreliable points are
// rebuilt from the standard pose and the previous frame, jittery points held,
// and every point filtered by an adaptive scalar Kalman filter.
//
// Confidences are clamped into 0..1 when stored: the thresholds compare the
// same either way, and the blends they weight stay blends. Angles are
// degrees. Nothing here allocates; not thread-safe (the tracker's state).
#pragma once

#include "qxm/body/refine.h"
#include "qxm/body/tracker.h"

namespace qxm::body {

// Hand-crop conversion: d = 0.265 + 0.465 z; x' = (2x - 1) tan(a) d,
// y' = (1 - 2y) tan(a) d, z' = d, with a the crop's half-angle.
constexpr float kHandCropHalfAngle = 0.174533f;  // radians (10 degrees)
constexpr float kHandCropDepthBase = 0.265f;
constexpr float kHandCropDepthScale = 0.465f;
void HandCropToCamera(const HandPoints& crop, HandPoints& camera);

// A hand is plausible when its wrist-to-knuckle lengths and its knuckle
// spacings are each, summed, more than 0.6 and less than 1.6666 times the
// reference's. A null argument (or a non-finite ratio) is refused.
bool CheckHandScale(const HandPoints* hand, const hands::BoneLengths* referenceLengths,
                    const hands::KnuckleSpacings* referenceSpacings);

// Converts and stores one raw frame in the next ring slot (arm flags 0),
// fills the history on the first frame after a reset, solves it and returns
// the slot. Null body or weights read as zeros; a body or hand record holding
// a non-finite value (or one beyond kMaxCoordinate once converted) counts as
// missing: the body as the previous frame's input, a hand as not given (the
// last frame's hand is used); a weights record with a non-finite value reads
// as zeros. A hand not given or implausible takes the input of the slot
// written last, or the standard hand on the first frame.
UhbFrame& PrepareRawFrame(UhbTracker& t, const RawBodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                          const LandmarkWeights* weights);
// PrepareRawFrame, then the outputs of the solved slot.
void AddRawFrame(UhbTracker& t, const RawBodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                 const LandmarkWeights* weights, BodyPose* outBody, HandPose* outHandA, HandPose* outHandB);

// The history the first frame after a reset (in slot 0) solves against:
// the standard pose moved under the first frame's chest when there is one,
// else the first frame itself.
void FillRawHistory(UhbTracker& t);

// The solve of a stored raw frame (stage 1 and weights set).
void SolveRawFrame(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters);
// RefineArm on stage 3 for each arm whose wrist confidence is at least 0.6,
// arm B first.
void RefineTrackedArms(const UhbFrame& frame, PoseCache& skeleton);

// Confidence-driven torso: a low-confidence chest leans 20 degrees below the
// neck, the hips come from the standard torso as far as the root is not
// confident, the root sits at the standard distance below the chest, the hip
// line is levelled to within 1.1111 degrees, the chest follows the previous
// frame's; then RepairArm for both arms.
void RepairTorso(UhbFrame& frame, const UhbFrame& reference);
// Rate-limited arm confidences (weights 2 rises at most 0.07 per frame); an
// unreliable elbow or wrist (0.8 or less) is rebuilt from the detected one,
// the previous frame's arm and the standard arm, 80 : 20, with the standard
// arm's bone lengths.
void RepairArm(UhbFrame& frame, const UhbFrame& reference, const ArmJoints& arm);
// Points that move jitterily (moving variance of position and rate, per point
// and relative to the parent) are held toward the previous skeleton; the
// frame's jitter level holds every point further.
void HoldJitter(UhbFrame& frame, hands::MotionStats3* statsA, hands::MotionStats3* statsB);

// One scalar Kalman filter per point and axis, restarted from the measurement
// when sequence is 0; the noises adapt to how far the filter lags
// (responsive) or how steady it is (smooth).
void KalmanSmoothPoints(int32_t sequence, const BodyPoints& in, BodyPoints& out, KalmanBlocks& blocks,
                        const BodyPoints& prevIn, const BodyPoints& prevOut);

struct RootPose {
  Vector3f position;
  Quaternionf rotation;
};
// The standard root under the chest, turned about the standard up axis toward
// the chest's yaw beyond a 40 degree allowance.
RootPose ReferenceRootPose(const Transform& chest, const UhbFrame& reference);
// The root's confidence (smoothed 0.85 : 0.15 from weights[12]) blends it
// with the previous frame's root and then with the standard root; the chest
// keeps its world pose.
void StabiliseRoot(UhbFrame& frame, const UhbFrame& reference);

}  // namespace qxm::body
