// The frame pipeline's one global state: a five-slot ring of frames, the
// reference (standard-pose) frame and every smoothing filter. Constructed
// when the library loads and kept until it is unloaded. Not thread-safe:
// the host calls the exports from its scripting thread, one at a time.
// Nothing here allocates after construction.
#pragma once

#include <cstdint>
#include <memory>

#include "qxm/body/frame.h"
#include "qxm/body/low_latency.h"
#include "qxm/hands/frame_hands.h"
#include "qxm/hands/smoothing.h"

namespace qxm::body {

// Indices into one axis's eight floats of a point parameter block.
enum KalmanField : int {
  kKalmanEstimate,
  kKalmanGain,
  kKalmanTransition,
  kKalmanObservation,
  kKalmanProcessNoise,
  kKalmanMeasurementNoise,
  kKalmanCovariance,
  kKalmanPreviousEstimate,
  kKalmanFields
};
using KalmanBlocks = float[kBodyPoints][3][kKalmanFields];

struct UhbTracker {
  UhbTracker();
  UhbTracker(const UhbTracker&) = delete;
  UhbTracker& operator=(const UhbTracker&) = delete;

  // The slot written last (the constructed slot 0's predecessor before any).
  UhbFrame& Latest() { return ring[(writeIndex - 1 + capacity) % capacity]; }

  int32_t writeIndex = 0;   // unreduced after each frame, reduced on the next
  int32_t framesAdded = 0;  // since load or the last reset
  int32_t capacity = 5;
  std::unique_ptr<UhbFrame[]> ring;
  UhbFrame reference;
  hands::VectorSmoother wristSmootherB;
  hands::VectorSmoother wristSmootherA;
  hands::VectorSmoother twistSmootherB;
  hands::VectorSmoother twistSmootherA;
  hands::MotionStats3 pointStatsA[kBodyPoints];
  hands::MotionStats3 pointStatsB[kBodyPoints];
  hands::VectorSmoother pointSmoothers[kBodyPoints];
  KalmanBlocks pointParameters;  // Kalman states of the raw path
  hands::HandSmoothers handSmoothersA;
  hands::HandSmoothers handSmoothersB;
  bool standardSizeSet = false;
  float fieldOfView = 60.0f;  // degrees, horizontal
  // The low-latency mode (SetMotionMode) filters the points through this in
  // place of the fixed smoothing; a reset leaves the mode as it is.
  bool lowLatency = false;
  LowLatencyFilter lowLatencyPoints;

  // The frame exports' copies of their inputs, in camera space (AddFrameRaw
  // stores its converted records here); an unusable body leaves the last one.
  BodyPoints stagedBody{};
  HandPoints stagedHandA{};
  HandPoints stagedHandB{};
};

// The library's tracker.
UhbTracker& Tracker();

// Back to the state without frames: write index and count 0, every filter
// reset. Ring contents, the reference frame, the standard-size flag, the
// field of view and the motion mode stay.
void ResetTracker(UhbTracker& t);

// Every slot's state that carries from frame to frame (body axes, hand solver
// history, jitter level, root confidence, the skeleton's turns) back to its
// load-time value: the ring still holds the state of frames before a reset,
// and the first frame after it must solve as the first frame after load does.
void ForgetCarriedState(UhbTracker& t);
// Slot 0's skeleton fitted to its stage 3; slots 1..4 take its inputs, its
// skeleton's and output hand chains' local transforms and its forearm
// offsets.
void CopyFirstFrameIntoHistory(UhbTracker& t);

// The body staging rule of both frame paths: a usable camera-space body is
// staged; a null or unusable one leaves the previous frame's input (zeros
// before any frame).
void StageBody(UhbTracker& t, const BodyPoints* body);
// The store of both frame paths: the staged inputs into the next ring slot,
// counted. The first frame after a reset forgets the carried state first
// (ForgetCarriedState) and lands in slot 0; its history is the caller's.
UhbFrame& StoreStagedFrame(UhbTracker& t, int32_t armFlags, SkeletonPlacement placement);

// One camera frame: stores the inputs in the next slot, solves body and hands
// and writes the outputs. A null input reads as all zero. A record holding
// a non-finite coordinate (or one beyond kMaxCoordinate) counts as missing:
// the body as the previous frame's input (zeros without one), a hand as no
// hand (held).
void AddBodyFrame(UhbTracker& t, const BodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                  int32_t armFlags, BodyPose* outBody, HandPose* outHandA, HandPose* outHandB);

// Largest coordinate magnitude the pipeline takes in: beyond it squared
// lengths of products overflow single precision. A million camera units is
// far outside any camera's view.
constexpr float kMaxCoordinate = 1e6f;

// Every coordinate finite and within kMaxCoordinate.
bool UsablePoints(const Vector3f* points, int count);

}  // namespace qxm::body
