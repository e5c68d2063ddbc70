// Per-hand solver state on the hand records of qxm/hands/records.h (their
// landmark numbering holds here too).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxm/hands/records.h"
#include "qxm/quaternion.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

namespace qxm::hands {

// Length of bone j at element j (j = 1..20); element 0 is 0 and unused.
struct BoneLengths {
  float length[kHandJoints] = {};

  float& operator[](int j) { return length[j]; }
  float operator[](int j) const { return length[j]; }
};

// |p5 - p9|, |p9 - p13|, |p13 - p17|.
struct KnuckleSpacings {
  float spacing[3] = {};

  float& operator[](int i) { return spacing[i]; }
  float operator[](int i) const { return spacing[i]; }
};

// One hand's solver state. The three chains are 21-joint Transform chains:
// joints 1, 5, 9, 13, 17 hang from joint 0, every other joint from the one
// before; tips (4, 8, 12, 16, 20) keep the identity local rotation.
// The chains link into each other by pointer, so a slot is not copyable.
struct HandSlot {
  explicit HandSlot(uint8_t handSide);
  ~HandSlot();
  HandSlot(const HandSlot&) = delete;
  HandSlot& operator=(const HandSlot&) = delete;

  uint8_t side;                  // 1 or 0: mirror-image conventions
  HandPoints stage1;             // input landmarks as loaded
  HandPoints stage2;             // solver working positions (wrist at origin)
  HandPoints stage3;             // per-frame working copy
  HandPoints stage4;             // per-frame smoothed landmarks
  HandPoints stage5;             // per-frame solved positions
  Transform chainA[kHandJoints];       // per-frame working chain
  Transform chainB[kHandJoints];       // second per-frame chain
  Transform outputChain[kHandJoints];  // the result; a HandPose is read here
  HandPoints forearmOffsets;           // landmark offsets in the forearm's frame
  float jointWeightsA[kHandJoints];    // capped per-landmark weights
  float jointWeightsB[kHandJoints];    // per-landmark steadiness weights
  float handBlend;                     // new landmarks vs carried-over pose
  Quaternionf prevRotationsA[kHandJoints];  // output rotation change last frame
  Quaternionf prevRotationsB[kHandJoints];  // solved rotation change last frame
};

// Both hands of a frame: the first slot is side 1, the second side 0.
struct HandPair {
  HandPair();

  HandSlot first{1};
  HandSlot second{0};
  bool secondValid = false;
  bool firstValid = false;
  float invTotalLength = 1.0f;  // 1 / (20 bone lengths + 3 spacings)
  BoneLengths lengths;
  KnuckleSpacings spacings;
};

// Loads one frame's landmarks relative to the wrist into stages 1-5 (all
// zero for a null record). Returns whether a hand was found: the thumb base
// lies more than 1e-4 from the wrist.
bool LoadHandPoints(HandSlot& slot, const HandPoints* in);

// Bone lengths and knuckle spacings of a hand.
void MeasureHand(const HandPoints& p, BoneLengths& lengths, KnuckleSpacings& spacings);

// Joint i's local position and rotation for i = 0..20.
void ReadHandPose(const Transform* chain, HandPose& out);

// CopyLocalTfm joint by joint from one linked chain into another, with one
// notification from the root: every joint lies below it, so the chain ends
// as after 42 notifications, at a fraction of the cost.
void CopyHandChain(Transform* to, const Transform* from);

}  // namespace qxm::hands
