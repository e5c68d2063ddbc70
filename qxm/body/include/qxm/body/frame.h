// The history slot of the frame pipeline, on the upper-body records of
// qxm/body/records.h (their landmark index is the skeleton's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qxm/body/records.h"
#include "qxm/hands/hand_state.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

namespace qxm::body {

// The eight body axes kept per frame, in this order.
enum BodyAxis : int {
  kTorsoNormal,
  kTorsoForward,
  kArmForwardB,
  kArmForwardA,
  kArmUpB,
  kArmUpA,
  kBendAxisB,
  kBendAxisA,
  kBodyAxes
};

// One history slot. The skeleton's 15 transforms are parented by
// kBodyParentTable; the three chains of each hand hang from the elbow of
// their side (hand A from joint 1, hand B from joint 4). Frames link into
// each other and their transforms point at each other, so a frame is not
// copyable.
struct UhbFrame {
  UhbFrame();
  ~UhbFrame();
  UhbFrame(const UhbFrame&) = delete;
  UhbFrame& operator=(const UhbFrame&) = delete;

  hands::HandSlot& HandA() { return hands.second; }
  hands::HandSlot& HandB() { return hands.first; }
  const hands::HandSlot& HandA() const { return hands.second; }
  const hands::HandSlot& HandB() const { return hands.first; }
  // The skeleton the outputs are read from (the list's last entry).
  const Transform* OutputSkeleton() const { return skeletonList.back(); }

  int32_t sequence = 0;   // frame counter when stored; -1 when constructed
  int32_t slot = 0;       // index in the ring
  UhbFrame* previous = nullptr;
  UhbFrame* next = nullptr;
  hands::HandPair hands;         // first slot = hand B (side 1), second = hand A (side 0)
  float segmentLengths[kBodyPoints] = {};  // set in the reference frame only
  float weights[kBodyPoints];
  float weights2[kBodyPoints];
  BodyPoints stage1{};    // as received, point 12 recomputed
  BodyPoints stage2{};    // after segment lengths and arm corrections
  BodyPoints stage3{};    // what the skeleton is fitted to
  BodyPoints stage4{};    // smoothed
  BodyPoints standardInput{};  // reference frame: the standard pose as given
  Transform skeleton[kBodyPoints];
  std::vector<Transform*> skeletonList;  // exactly one entry: skeleton
  int32_t armFlags = 0;
  bool explicitStandardInput = false;
  Vector3f axes[kBodyAxes];
  Vector3f referenceTorso[4];  // reference frame only, in the chest's frame
  // Reference frame only: MeasureRestOffsets of each hand's output chain,
  // renewed whenever the standard pose is built.
  HandPoints restOffsetsA{};
  HandPoints restOffsetsB{};
  float jitterLevel = 0.0f;
  float rootConfidence = 1.0f;
};

// MeasureRestOffsets of both output chains into the frame's rest offsets.
void MeasureHandRests(UhbFrame& frame);

// The axes a frame starts with: forward x4, up x2, right x2.
void InitialBodyAxes(Vector3f (&axes)[kBodyAxes]);

// Whether FillFrameInputs places the skeleton at the points. A caller that
// fits every joint before anything reads the skeleton may leave it, sparing
// fifteen placements and their notifications.
enum class SkeletonPlacement { kPlace, kLeave };

// Stores one frame's inputs: sequence and flags, weights 1, stage 1 (zeros
// for a null body; point 12 = midpoint of 10 and 11) copied into every other
// stage, the skeleton placed at the points (unless left), and the hands
// loaded (a null hand is not valid).
void FillFrameInputs(UhbFrame& frame, int32_t sequence, const BodyPoints* body, const HandPoints* handA,
                     const HandPoints* handB, int32_t armFlags,
                     SkeletonPlacement placement = SkeletonPlacement::kPlace);
// FillFrameInputs with another frame's stage 1 body and hands and its flags.
void FillFrameInputsFrom(UhbFrame& frame, int32_t sequence, const UhbFrame& source);

// Nothing reads a frame's hand chains while its skeleton is placed and
// solved, and the skeleton's many notifications would each run through the
// 126 chain joints below the elbows. So for that time the chain roots leave
// the elbows' child lists (their parent links stay, so their world poses read
// the same); going back in their places notifies them once.
class HandChainsAside {
 public:
  explicit HandChainsAside(UhbFrame& frame);
  ~HandChainsAside();
  HandChainsAside(const HandChainsAside&) = delete;
  HandChainsAside& operator=(const HandChainsAside&) = delete;

 private:
  struct Elbow {
    Transform* joint;
    Transform* roots[3];
    int places[3];  // index in the child list, -1 when it was not there
  };
  Elbow elbows_[2];
};

// The diagnostic read-back: each pointer written when not null.
struct FrameStageOutputs {
  BodyPoints* body[4] = {};
  HandPoints* handA[5] = {};
  HandPoints* handB[5] = {};
};

// Local poses of the output skeleton and both output hand chains into the
// non-null outputs; the stages into `stages` when given and its first body
// pointer is not null.
void WriteFrameOutputs(const UhbFrame* frame, BodyPose* outBody, HandPose* outHandA, HandPose* outHandB,
                       const FrameStageOutputs* stages = nullptr);

}  // namespace qxm::body
