// The hand records that cross the library boundary by address, so their
// layouts are fixed (static_asserts below).
//
// Landmark numbering (every record here): 0 wrist; 1-4 thumb (base to tip);
// 5-8 index, 9-12 middle, 13-16 ring, 17-20 little (knuckle to tip). The
// parent of landmark j is 0 for j = 1, 5, 9, 13, 17 and j - 1 otherwise; bone
// j runs from parent(j) to j. Positions are camera-space units.
#pragma once

#include <cstddef>

#include "qxm/quaternion.h"
#include "qxm/vector.h"

constexpr int kHandJoints = 21;

// Parent landmark of landmark j (j = 1..20); -1 for the wrist.
constexpr int HandParent(int j) { return j == 0 ? -1 : ((j - 1) % 4 == 0 ? 0 : j - 1); }

// 21 landmark positions, element i = landmark i.
struct HandPoints {
  Vector3f p[kHandJoints];

  Vector3f& operator[](int i) { return p[i]; }
  const Vector3f& operator[](int i) const { return p[i]; }
};

// Local position, then local rotation (x, y, z, w), relative to the parent.
struct JointPose {
  Vector3f position;
  Quaternionf rotation;
};

// Element i = joint i of a hand chain.
struct HandPose {
  JointPose joints[kHandJoints];

  JointPose& operator[](int i) { return joints[i]; }
  const JointPose& operator[](int i) const { return joints[i]; }
};

static_assert(sizeof(HandPoints) == 252);
static_assert(sizeof(JointPose) == 28 && offsetof(JointPose, rotation) == 12);
static_assert(sizeof(HandPose) == 588);
