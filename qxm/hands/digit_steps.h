// The steps a digit is solved in, one digit at a time: the scalar form of
// what digit_lanes.cpp does for five digits at once, and the steps the
// lanes leave to one digit (the thumb's first ones).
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
#include "qxm/transform.h"
#include "qxm/vector.h"

// The knuckle (base) joint's range and the thumb's second bone's.
inline constexpr SwingTwistLimits kKnuckleJointLimits{65.0f, 15.0f, 5.0f, 0.8f, 0.8f};
inline constexpr SwingTwistLimits kThumbSecondBoneLimits{30.0f, 30.0f, 30.0f, 0.8f, 0.8f};

// The frame every digit is solved in: palm forward (toward the knuckles)
// and normal; false without knuckles.
bool PalmFrame(uint8_t side, const HandPoints& P, Vector3f& forward, Vector3f& normal);

// Points first .. last (inclusive) rotated about c by q.
void RotateAbout(HandPoints& P, int first, int last, const Vector3f& c, const Quaternionf& q);
// The digit's three bones from base a, summed.
Vector3f DigitSum(const HandPoints& P, int a);

// Plane normal n and direction dir of the digit with base m; flattens it.
void FingerPlane(HandPoints& P, int m, int end, const Vector3f& lateral, Vector3f& n, Vector3f& dir);
// Removes the component along n of every point m+1 .. end-1 around P[m].
void FlattenDigit(HandPoints& P, int m, int end, const Vector3f& n, const Vector3f& dir);
// Limits the knuckle (base) joint of the finger with base m; turns n with it.
void LimitKnuckleJoint(HandPoints& P, int m, int end, const Vector3f& lateral, const Vector3f& palmNormal,
                       Vector3f& n);
// Limits the two hinge joints after base a: the first to 50 +- 60 degrees,
// the next to 40 +- 65 degrees of bend about n.
void LimitHingeJoints(HandPoints& P, const Vector3f& n, int a, int end);
// Re-applies the bone lengths along the digit's current directions.
void RelengthDigit(const BoneLengths& lengths, int a, HandPoints& P);
// The turn of the digit with base a toward target, at most maxDeg.
Quaternionf DigitPullTurn(const Vector3f& target, const HandPoints& P, int a, float maxDeg);
// Turns the digit about P[a] by DigitPullTurn; returns the turn.
Quaternionf PullDigitToward(const Vector3f& target, HandPoints& P, int a, int end, float maxDeg);
// World positions of joints a .. end-1 and rotations of all but the tip.
void WriteDigitChain(Transform* chain, const HandPoints& P, int a, int end, const Vector3f& n);

// Thumb rest direction and side vector of the palm frame.
void ThumbRestFrame(uint8_t side, const Vector3f& normal, const Vector3f& forward, Vector3f& restDir,
                    Vector3f& restSide);
// The thumb flattened into the plane its rest frame gives it; returns the
// plane's normal.
Vector3f FlattenThumb(HandPoints& P, const Vector3f& restDir, const Vector3f& restSide);
// The thumb's base joint: its direction within 30 degrees of restDir, the
// rest frame following its turn about forward, its roll within 15 degrees.
void TurnThumbBase(HandPoints& P, const Vector3f& forward, Vector3f& restDir, Vector3f& restSide, Vector3f& n);
// TurnThumbBase, then the second bone limited around the rest frame.
void LimitThumbBase(HandPoints& P, const Vector3f& forward, Vector3f& restDir, Vector3f& restSide, Vector3f& n);
