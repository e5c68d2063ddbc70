// Upper-body records and the history slot of the frame pipeline.
//
// Body landmark index (every body record and the skeleton):
//   0 shoulder A, 1 elbow A, 2 wrist A, 3 shoulder B, 4 elbow B, 5 wrist B,
//   6 head point, 7 neck, 8 chest, 9 head point, 10 hip, 11 hip,
//   12 hip centre (root), 13 collar A, 14 collar B.
// Side A is the side of the first hand record, side B that of the second.
// Points are camera space: x right, y up, z away from the camera.
//
// BodyPoints, RawBodyPoints, LandmarkWeights and BodyPose cross the library
// boundary by address, so their layouts are fixed (static_asserts below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qxm/hands/hand_state.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

constexpr int kBodyPoints = 15;
constexpr int kRawBodyPoints = 12;
constexpr int kRoot = 12;

// Parent of each skeleton joint; segment i joins point i to its parent.
inline constexpr int kBodyParentTable[kBodyPoints] = {13, 0, 1, 14, 3, 4, 7, 8, 12, 7, 12, 12, -1, 8, 8};
// Every parent before its children.
inline constexpr int kBodyPlacementOrder[kBodyPoints] = {12, 8, 7, 6, 9, 13, 0, 1, 2, 14, 3, 4, 5, 10, 11};

// ArmFlags: a set bit means that arm is not tracked this frame.
constexpr int32_t kArmAUntracked = 1;
constexpr int32_t kArmBUntracked = 2;

struct BodyPoints {
  Vector3f p[kBodyPoints];

  Vector3f& operator[](int i) { return p[i]; }
  const Vector3f& operator[](int i) const { return p[i]; }
};

// Points 0..11 as (x, y, depth): x and y normalised image coordinates (origin
// top-left, y down), depth in the caller's unit.
struct RawBodyPoints {
  Vector3f p[kRawBodyPoints];

  Vector3f& operator[](int i) { return p[i]; }
  const Vector3f& operator[](int i) const { return p[i]; }
};

// Confidence of body points 0..11.
struct LandmarkWeights {
  float w[kRawBodyPoints];
};

// Element i: skeleton joint i relative to its parent (the root in camera
// space).
struct BodyPose {
  JointPose joints[kBodyPoints];

  JointPose& operator[](int i) { return joints[i]; }
  const JointPose& operator[](int i) const { return joints[i]; }
};

static_assert(sizeof(BodyPoints) == 180);
static_assert(sizeof(RawBodyPoints) == 144);
static_assert(sizeof(LandmarkWeights) == 48);
static_assert(sizeof(BodyPose) == 420);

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

  HandSlot& HandA() { return hands.second; }
  HandSlot& HandB() { return hands.first; }
  const HandSlot& HandA() const { return hands.second; }
  const HandSlot& HandB() const { return hands.first; }
  // The skeleton the outputs are read from (the list's last entry).
  const Transform* OutputSkeleton() const { return skeletonList.back(); }

  int32_t sequence = 0;   // frame counter when stored; -1 when constructed
  int32_t slot = 0;       // index in the ring
  UhbFrame* previous = nullptr;
  UhbFrame* next = nullptr;
  HandPair hands;         // first slot = hand B (side 1), second = hand A (side 0)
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
