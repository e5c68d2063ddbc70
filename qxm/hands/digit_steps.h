// The joint rules of a digit, read by the lanes (digit_lanes.cpp) and by
// the tests' scalar statement of the same solve (tests/qxm_hands/
// digit_oracle.h), and the scalar steps the library itself takes one digit
// at a time: the palm frame, the thumb's first steps, the knuckle pull.
//
// P is the solver's HandPoints (wrist P0 at the origin); a digit with base
// a (1 thumb, 5 index, 9 middle, 13 ring, 17 little) is a .. a+3 and end is
// a+4. Angles are degrees. No allocation; degenerate geometry gives
// identity rotations.
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/hands/limits.h"
#include "qxm/quaternion.h"
#include "qxm/vector.h"

namespace qxm::hands {

// The knuckle (base) joint's range and the thumb's second bone's.
inline constexpr SwingTwistLimits kKnuckleJointLimits{65.0f, 15.0f, 5.0f, 0.8f, 0.8f};
inline constexpr SwingTwistLimits kThumbSecondBoneLimits{30.0f, 30.0f, 30.0f, 0.8f, 0.8f};
// A finger's knuckle rests at its palm bone turned this far about the
// palm's lateral axis.
inline constexpr float kKnuckleRestTiltDegrees = 30.0f;
// The knuckle fan keeps deviations up to these from the fanned direction:
// about the lateral axis (up/down), then about the palm normal (sideways).
inline constexpr float kFanKeepUpDownDegrees = 1.0f;
inline constexpr float kFanKeepSidewaysDegrees = 2.0f;

// The two hinge joints after a digit's base: bend about the digit's plane
// normal kept within rangeDegrees / 2 of restDegrees.
struct HingeRule {
  float restDegrees;
  float rangeDegrees;
};
inline constexpr HingeRule kHingeRules[2] = {{50.0f, 120.0f}, {40.0f, 130.0f}};

// The most a digit is turned back toward its measured direction.
inline constexpr float kFingerPullMaxDegrees = 15.0f;
inline constexpr float kThumbPullMaxDegrees = 30.0f;

// The frame every digit is solved in: palm forward (toward the knuckles)
// and normal; false without knuckles.
bool PalmFrame(uint8_t side, const HandPoints& P, Vector3f& forward, Vector3f& normal);

// Points first .. last (inclusive) rotated about c by q.
void RotateAbout(HandPoints& P, int first, int last, const Vector3f& c, const Quaternionf& q);
// The digit's three bones from base a, summed.
Vector3f DigitSum(const HandPoints& P, int a);

// Removes the component along n of every point m+1 .. end-1 around P[m].
void FlattenDigit(HandPoints& P, int m, int end, const Vector3f& n, const Vector3f& dir);
// The turn of the digit with base a toward target, at most maxDeg.
Quaternionf DigitPullTurn(const Vector3f& target, const HandPoints& P, int a, float maxDeg);

// Thumb rest direction and side vector of the palm frame.
void ThumbRestFrame(uint8_t side, const Vector3f& normal, const Vector3f& forward, Vector3f& restDir,
                    Vector3f& restSide);
// The thumb flattened into the plane its rest frame gives it; returns the
// plane's normal.
Vector3f FlattenThumb(HandPoints& P, const Vector3f& restDir, const Vector3f& restSide);
// The thumb's base joint: its direction within 30 degrees of restDir, the
// rest frame following its turn about forward, its roll within 15 degrees.
void TurnThumbBase(HandPoints& P, const Vector3f& forward, Vector3f& restDir, Vector3f& restSide, Vector3f& n);

}  // namespace qxm::hands
