/*
 * Owns the library's one UhbTracker and adds frames to it. The constructor links the ring of
 * frames into a cycle, sets the smoother scales and per-axis Kalman parameters, then resets the
 * running filters. AddBodyFrame stages the inputs, stores them in the next ring slot and solves
 * that frame against the reference. framesAdded == 0 marks a first frame: the per-frame solver
 * state is cleared, and the whole history is filled from that frame.
 */
#include "qxm/body/tracker.h"

#include <climits>
#include <cmath>

#include "qxm/body/fit.h"
#include "qxm/body/solve.h"

namespace qxm::body {

using hands::HandSlot;
using hands::VectorSmoother;

namespace {

// The library's one tracker, built when the library loads.
UhbTracker tracker;

// Every joint of the chain gets zero local position and identity rotation.
void ResetChain(Transform* chain) {
  for (int j = 0; j < kHandJoints; ++j) chain[j].SetLocalPositionAndRotation(Vector3f::zero, Quaternionf::identity());
}

// A hand slot's carried-over solver state as constructed.
void ForgetHandHistory(HandSlot& s) {
  ResetChain(s.chainA);
  ResetChain(s.chainB);
  ResetChain(s.outputChain);
  s.forearmOffsets = HandPoints{};
  for (int j = 0; j < kHandJoints; ++j) {
    s.jointWeightsA[j] = 1.0f;
    s.jointWeightsB[j] = 1.0f;
    s.prevRotationsA[j] = Quaternionf::identity();
    s.prevRotationsB[j] = Quaternionf::identity();
  }
  s.handBlend = 1.0f;
}

void CopyChainLocals(Transform* to, const Transform* from, int count) {
  for (int j = 0; j < count; ++j) to[j].CopyLocalTfm(from[j]);
}

// The staged copy of a hand: no hand for a null or unusable record.
void StageHand(HandPoints& staged, const HandPoints* hand) {
  // Unlike StageBody, a bad hand never keeps the previous staged hand.
  staged = hand != nullptr && UsablePoints(hand->p, kHandJoints) ? *hand : HandPoints{};
}

}  // namespace

// next and previous wrap around. With capacity 4, slot 0's previous is (0 + 3) % 4 = 3, and slot
// 3's next is 0.
UhbTracker::UhbTracker() : ring(std::make_unique<UhbFrame[]>(static_cast<size_t>(capacity))) {
  for (int i = 0; i < capacity; ++i) {
    ring[i].slot = i;
    ring[i].next = &ring[(i + 1) % capacity];
    ring[i].previous = &ring[(i + capacity - 1) % capacity];
  }
  wristSmootherB.SetScale(1.0f);
  wristSmootherA.SetScale(1.0f);
  twistSmootherB.SetScale(1.0f);
  twistSmootherA.SetScale(1.0f);
  for (int i = 0; i < kBodyPoints; ++i) {
    pointSmoothers[i].x.SetScale(1.0f);
    pointSmoothers[i].y.SetScale(1.0f);
    // The z smoother gets scale 2, against 1 for x and y.
    pointSmoothers[i].z.SetScale(2.0f);
    for (int axis = 0; axis < 3; ++axis) {
      float* b = pointParameters[i][axis];
      // All Kalman fields are zeroed, then five are set. Depth (axis 2) gets measurement noise
      // 0.9, against 0.6 for x and y.
      for (int k = 0; k < kKalmanFields; ++k) b[k] = 0.0f;
      b[kKalmanTransition] = 1.0f;
      b[kKalmanObservation] = 1.0f;
      b[kKalmanProcessNoise] = 0.02f;
      b[kKalmanMeasurementNoise] = axis == 2 ? 0.9f : 0.6f;
      b[kKalmanCovariance] = 0.1f;
    }
  }
  for (int j = 0; j < kHandJoints; ++j) {
    handSmoothersA[j].SetScale(1.1f);
    handSmoothersB[j].SetScale(1.1f);
  }
  // Runs after the scales are set, so the filters start empty.
  ResetTracker(*this);
}

UhbTracker& Tracker() { return tracker; }

void ResetTracker(UhbTracker& t) {
  // Zeroing framesAdded sends the next AddBodyFrame down the first-frame path.
  t.writeIndex = 0;
  t.framesAdded = 0;
  for (VectorSmoother* s : {&t.wristSmootherB, &t.wristSmootherA, &t.twistSmootherB, &t.twistSmootherA}) s->Reset();
  for (int i = 0; i < kBodyPoints; ++i) {
    t.pointSmoothers[i].Reset();
    t.pointStatsA[i].Reset();
    t.pointStatsB[i].Reset();
  }
  for (int j = 0; j < kHandJoints; ++j) {
    t.handSmoothersA[j].Reset();
    t.handSmoothersB[j].Reset();
  }
  ResetLowLatency(t.lowLatencyPoints);
}

void ForgetCarriedState(UhbTracker& t) {
  for (int i = 0; i < t.capacity; ++i) {
    UhbFrame& f = t.ring[i];
    InitialBodyAxes(f.axes);
    ForgetHandHistory(f.HandA());
    ForgetHandHistory(f.HandB());
    f.jitterLevel = 0.0f;
    f.rootConfidence = 1.0f;
    // Only local rotations are cleared; positions stay.
    for (Transform& joint : f.skeleton) joint.SetLocalRotation(Quaternionf::identity());
  }
}

// Relies on ring[0] being the frame just stored. After a reset, writeIndex is 0, so
// StoreStagedFrame writes slot 0.
void CopyFirstFrameIntoHistory(UhbTracker& t) {
  UhbFrame& first = t.ring[0];
  FitSkeleton(first, first.stage3, first.skeleton, false, &t.reference);
  for (int i = 1; i < t.capacity; ++i) {
    UhbFrame& f = t.ring[i];
    // Each slot i takes its inputs from the first frame, so solving the next frames reads a
    // history made of copies of it.
    FillFrameInputsFrom(f, i, first);
    CopyChainLocals(f.skeleton, first.skeleton, kBodyPoints);
    CopyChainLocals(f.HandA().outputChain, first.HandA().outputChain, kHandJoints);
    CopyChainLocals(f.HandB().outputChain, first.HandB().outputChain, kHandJoints);
    f.HandA().forearmOffsets = first.HandA().forearmOffsets;
    f.HandB().forearmOffsets = first.HandB().forearmOffsets;
  }
}

bool UsablePoints(const Vector3f* points, int count) {
  for (int i = 0; i < count; ++i) {
    for (float c : {points[i].x, points[i].y, points[i].z}) {
      // Written as !(x <= max) so that NaN, for which every comparison is false, is rejected along
      // with infinities and out-of-range values.
      if (!(std::fabs(c) <= kMaxCoordinate)) return false;
    }
  }
  return true;
}

void StageBody(UhbTracker& t, const BodyPoints* body) {
  // AddBodyFrame turns a null body into all zeros, which pass, so staging becomes zeros. An
  // unusable body keeps the previous staged body, except on a first frame.
  if (body != nullptr && UsablePoints(body->p, kBodyPoints)) {
    t.stagedBody = *body;
  } else if (t.framesAdded == 0) {
    t.stagedBody = BodyPoints{};
  }
}

UhbFrame& StoreStagedFrame(UhbTracker& t, int32_t armFlags, SkeletonPlacement placement) {
  if (t.framesAdded == 0) ForgetCarriedState(t);
  // Wraps the index left at capacity by the previous increment: with capacity 8, 8 becomes 0.
  t.writeIndex = (t.writeIndex + t.capacity) % t.capacity;
  UhbFrame& frame = t.ring[t.writeIndex];
  FillFrameInputs(frame, t.framesAdded, &t.stagedBody, &t.stagedHandA, &t.stagedHandB, armFlags, placement);
  ++t.writeIndex;
  // Saturates rather than overflowing, so framesAdded never returns to 0 and never retriggers the
  // first-frame path.
  if (t.framesAdded < INT_MAX) ++t.framesAdded;
  return frame;
}

void AddBodyFrame(UhbTracker& t, const BodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                  int32_t armFlags, BodyPose* outBody, HandPose* outHandA, HandPose* outHandB) {
  const BodyPoints none{};
  StageBody(t, body != nullptr ? body : &none);
  StageHand(t.stagedHandA, handA);
  StageHand(t.stagedHandB, handB);

  // Read before StoreStagedFrame increments framesAdded.
  const bool first = t.framesAdded == 0;
  // Every joint is fitted before anything reads the skeleton.
  UhbFrame& frame = StoreStagedFrame(t, armFlags, SkeletonPlacement::kLeave);
  // This path's first frame solves against copies of itself.
  if (first) CopyFirstFrameIntoHistory(t);

  SolveBodyFrame(frame, t.reference, t);
  WriteFrameOutputs(&frame, outBody, outHandA, outHandB);
}

}  // namespace qxm::body
