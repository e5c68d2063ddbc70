// The upper-body records that cross the library boundary by address, so
// their layouts are fixed (static_asserts below), and the skeleton they
// describe.
//
// Body landmark index (every body record and the skeleton):
//   0 shoulder A, 1 elbow A, 2 wrist A, 3 shoulder B, 4 elbow B, 5 wrist B,
//   6 head point, 7 neck, 8 chest, 9 head point, 10 hip, 11 hip,
//   12 hip centre (root), 13 collar A, 14 collar B.
// Side A is the side of the first hand record, side B that of the second.
// Points are camera space: x right, y up, z away from the camera.
#pragma once

#include <cstdint>

#include "qxm/hands/records.h"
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
