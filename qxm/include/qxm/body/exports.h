// The frame pipeline's C exports (plain names, the platform's default
// calling convention). Records are caller-owned and passed by address; an
// output is written only when its pointer is not null, a null input record
// reads as all zero (except where a function says otherwise), nothing is
// thrown across. Not thread-safe: one global tracker, called from the
// host's scripting thread one call at a time.
#pragma once

#include <cstdint>

#include "qxm/body/records.h"
#include "qxm/export.h"
#include "qxm/vector.h"

// One camera frame: body points (camera space), hands A and B, ArmFlags;
// returns the body's and both hands' local joint poses. A record holding a
// non-finite coordinate counts as missing: the body as the previous frame's
// input, a hand as no hand (the previous pose is held).
QXM_C_API void AddFrame(const BodyPoints* body, const HandPoints* handA, const HandPoints* handB, int32_t armFlags,
                        BodyPose* outBody, HandPose* outHandA, HandPose* outHandB);
// One camera frame from the detector's raw output: body points 0..11 as
// (x, y, depth) with x and y normalised image coordinates, hands A and B in
// hand-crop coordinates, a confidence per body point (clamped into 0..1);
// returns as AddFrame. Needs a standard pose for its proportions and hand
// sizes. A null body or weights record reads as zeros (every point then
// counts as unreliable); a body holding a non-finite value counts as
// missing (the previous frame's input), non-finite weights as zeros; a hand
// that is null, non-finite or not of the standard hand's size takes the last
// frame's hand.
QXM_C_API void AddFrameRaw(const RawBodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                           const LandmarkWeights* weights, BodyPose* outBody, HandPose* outHandA,
                           HandPose* outHandB);
// Forgets the frames (the next one is the first again); keeps calibration
// and the motion mode.
QXM_C_API void ClearUHBFrame();
// Motion modes of both frame paths. The default one smooths as the frame
// exports always have; the low-latency one follows the person within about
// a frame: an adaptive low-pass per body point whose cut-off rises with the
// point's speed, a short constant-velocity lead, and (AddFrameRaw) a point's
// confidence lowering its cut-off rather than holding it. Hands hang from
// their arm, so they follow it.
constexpr int32_t kMotionModeDefault = 0;
constexpr int32_t kMotionModeLowLatency = 1;
// Selects a motion mode; true when `mode` is one of the above (an unknown
// one changes nothing). A change of mode forgets the frames as ClearUHBFrame
// does; selecting the current mode keeps them. The mode holds until the
// library is unloaded; the default one is selected at load.
QXM_C_API bool SetMotionMode(int32_t mode);
// The stages of the latest frame: body stages 1..4, then hand A stages 1..5,
// then hand B stages 1..5. Nothing is written when the first pointer is null.
QXM_C_API void GetLatestFDPos(BodyPoints* body1, BodyPoints* body2, BodyPoints* body3, BodyPoints* body4,
                              HandPoints* handA1, HandPoints* handA2, HandPoints* handA3, HandPoints* handA4,
                              HandPoints* handA5, HandPoints* handB1, HandPoints* handB2, HandPoints* handB3,
                              HandPoints* handB4, HandPoints* handB5);
// The standard pose from 12 image points with depth and a field of view
// (stored clamped to 30..120 degrees). True when a pose was taken; a null
// body switches calibration off; a null hand keeps the previous standard
// hand. Outputs describe the standard skeleton and hands.
QXM_C_API bool SetStdSizeFD(const RawBodyPoints* body, float fovDegrees, const HandPoints* handA, BodyPose* out,
                            HandPose* outHandA, HandPose* outHandB);
// The same from 15 camera-space points; the field of view stays.
QXM_C_API bool SetStdSizeFD2(const BodyPoints* body, const HandPoints* handA, BodyPose* out, HandPose* outHandA,
                             HandPose* outHandB);
// Image point (x, y, depth) to camera space; a negative field of view uses
// the stored one. Returns the vertical half-extent per unit depth.
QXM_C_API float Unproject(const Vector3f* src, Vector3f* dst, float fovDegrees);

// Test exports: a + 20 (after building and dropping three frames); x + 100;
// with key 100, dst[i] = src[i] + 100 for i = 0..4 and true, else false
// with dst untouched.
QXM_C_API int32_t TestInt(int32_t a);
QXM_C_API float TestFloat(float x);
QXM_C_API bool TestFloatArr(const float* src, float* dst, int32_t key);
