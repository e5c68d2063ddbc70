// The digit solve written one digit at a time: the plain statement of what
// SolveDigits does in lanes, which must match it byte for byte. The steps
// only this statement takes live here; the library's own scalar steps and
// the joint rules both forms read are digit_steps.h.
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/quaternion.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

// Plane normal n and direction dir of the digit with base m; flattens it.
void FingerPlane(HandPoints& P, int m, int end, const Vector3f& lateral, Vector3f& n, Vector3f& dir);
// Limits the knuckle (base) joint of the finger with base m; turns n with it.
void LimitKnuckleJoint(HandPoints& P, int m, int end, const Vector3f& lateral, const Vector3f& palmNormal,
                       Vector3f& n);
// Limits the two hinge joints after base a by kHingeRules: the first to
// 50 +- 60 degrees, the next to 40 +- 65 degrees of bend about n.
void LimitHingeJoints(HandPoints& P, const Vector3f& n, int a, int end);
// Re-applies the bone lengths along the digit's current directions.
void RelengthDigit(const qxm::hands::BoneLengths& lengths, int a, HandPoints& P);
// Turns the digit about P[a] by DigitPullTurn; returns the turn.
Quaternionf PullDigitToward(const Vector3f& target, HandPoints& P, int a, int end, float maxDeg);
// World positions of joints a .. end-1 and rotations of all but the tip.
void WriteDigitChain(Transform* chain, const HandPoints& P, int a, int end, const Vector3f& n);
// TurnThumbBase, then the second bone limited around the rest frame.
void LimitThumbBase(HandPoints& P, const Vector3f& forward, Vector3f& restDir, Vector3f& restSide, Vector3f& n);

// Solves the finger whose landmarks are end-4 .. end-1; points start ..
// end-1 move with its knuckle (the index finger carries the thumb).
void SolveFinger(const qxm::hands::BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                 const Vector3f& forward, int start, int end, float spreadDeg, Transform* chain);
void SolveThumb(uint8_t side, const qxm::hands::BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                const Vector3f& forward, Transform* chain);
