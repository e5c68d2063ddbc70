// Every export is a barrier: nothing thrown inside crosses it.
#include "qxm/body/exports.h"

#include <memory>

#include "qxm/body/raw.h"
#include "qxm/body/standard.h"
#include "qxm/body/tracker.h"

// The exports stay outside the namespace: their names are the C ones.
using namespace qxm::body;

// Runs AddBodyFrame on the shared tracker. If it throws, the outputs stay as far as they were
// written, and the caller gets no sign of the failure.
QXM_C_API void AddFrame(const BodyPoints* body, const HandPoints* handA, const HandPoints* handB, int32_t armFlags,
                        BodyPose* outBody, HandPose* outHandA, HandPose* outHandB) {
  try {
    AddBodyFrame(Tracker(), body, handA, handB, armFlags, outBody, outHandA, outHandB);
  } catch (...) {
  }
}

QXM_C_API void AddFrameRaw(const RawBodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                           const LandmarkWeights* weights, BodyPose* outBody, HandPose* outHandA,
                           HandPose* outHandB) {
  try {
    AddRawFrame(Tracker(), body, handA, handB, weights, outBody, outHandA, outHandB);
  } catch (...) {
  }
}

QXM_C_API void ClearUHBFrame() { ResetTracker(Tracker()); }

// Only the default and low-latency modes are accepted. Any other value returns false and leaves
// the tracker untouched. Choosing the mode already set keeps the current filter state.
QXM_C_API bool SetMotionMode(int32_t mode) {
  if (mode != kMotionModeDefault && mode != kMotionModeLowLatency) return false;
  UhbTracker& t = Tracker();
  const bool low = mode == kMotionModeLowLatency;
  // The other mode's filters have not followed the frames: start afresh.
  if (low != t.lowLatency) {
    t.lowLatency = low;
    ResetTracker(t);
  }
  return true;
}

QXM_C_API void GetLatestFDPos(BodyPoints* body1, BodyPoints* body2, BodyPoints* body3, BodyPoints* body4,
                              HandPoints* handA1, HandPoints* handA2, HandPoints* handA3, HandPoints* handA4,
                              HandPoints* handA5, HandPoints* handB1, HandPoints* handB2, HandPoints* handB3,
                              HandPoints* handB4, HandPoints* handB5) {
  UhbTracker& t = Tracker();
  // With no frame slots there is no latest frame, and every output buffer is left as it was.
  if (t.capacity < 1) return;
  // The body pointers receive stages 1 to 4, and each hand's pointers receive stages 1 to 5. If
  // body1 is null, WriteFrameOutputs copies nothing, hand stages included.
  const FrameStageOutputs stages{{body1, body2, body3, body4},
                                 {handA1, handA2, handA3, handA4, handA5},
                                 {handB1, handB2, handB3, handB4, handB5}};
  WriteFrameOutputs(&t.Latest(), nullptr, nullptr, nullptr, &stages);
}

// Both size fits return false on any exception.
QXM_C_API bool SetStdSizeFD(const RawBodyPoints* body, float fovDegrees, const HandPoints* handA, BodyPose* out,
                            HandPose* outHandA, HandPose* outHandB) {
  try {
    return SetStandardSizeRaw(Tracker(), body, fovDegrees, handA, out, outHandA, outHandB);
  } catch (...) {
    return false;
  }
}

QXM_C_API bool SetStdSizeFD2(const BodyPoints* body, const HandPoints* handA, BodyPose* out, HandPose* outHandA,
                             HandPose* outHandB) {
  try {
    return SetStandardSize(Tracker(), body, handA, out, outHandA, outHandB);
  } catch (...) {
    return false;
  }
}

QXM_C_API float Unproject(const Vector3f* src, Vector3f* dst, float fovDegrees) {
  // A null source is read as the zero vector, and a negative field of view means the tracker's
  // own. A null destination still returns the value.
  const Vector3f in = src != nullptr ? *src : Vector3f::zero;
  Vector3f out;
  const float v = UnprojectPoint(in, out, fovDegrees < 0.0f ? Tracker().fieldOfView : fovDegrees);
  if (dst != nullptr) *dst = out;
  return v;
}

QXM_C_API int32_t TestInt(int32_t a) {
  try {
    // Exercises building and destroying frames as the ring does.
    std::make_unique<UhbFrame[]>(3).reset();
  } catch (...) {
  }
  // The addition is done in unsigned arithmetic, so it wraps instead of overflowing: 2147483647
  // gives -2147483629.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + 20u);
}

QXM_C_API float TestFloat(float x) { return x + 100.0f; }

QXM_C_API bool TestFloatArr(const float* src, float* dst, int32_t key) {
  // Any key but 100 returns false with nothing written. A null src counts as five zeros, and a
  // null dst skips the writes but still returns true.
  if (key != 100) return false;
  for (int i = 0; i < 5; ++i) {
    const float v = src != nullptr ? src[i] : 0.0f;
    if (dst != nullptr) dst[i] = v + 100.0f;
  }
  return true;
}
