// The 21-landmark hand solver: rebuilds a hand with given bone lengths,
// derives the palm frame, fans the knuckles, limits every digit joint to a
// natural range, restores the knuckle spacing and poses a hand chain.
//
// All work happens on one HandPoints array P in the solver's space, wrist P0
// at the origin. Angles are degrees. A chain argument is a 21-joint chain of
// a HandSlot (shape in hand_state.h); it may be null, then only P is solved.
// No allocation, no errors: degenerate geometry gives identity rotations.
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/quaternion.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

// Solves `input` (only differences of its points are used) into P and the
// chain; returns the wrist rotation (identity when no palm frame exists;
// then P holds the rebuilt landmarks and the chain is left untouched).
// Spacings may be null; zero or negative spacings skip the knuckle restore.
Quaternionf SolveHand(const HandSlot& slot, const BoneLengths& lengths, const KnuckleSpacings* spacings,
                      const HandPoints& input, HandPoints& P, Transform* chain);

// SolveHand, then the whole hand turned so that its orientation is
// reachable from `forearm` (its world rotation). `relative` receives the
// wrist rotation relative to the forearm.
void SolveHandWithWrist(const HandSlot& slot, Quaternionf& relative, const Transform& forearm,
                        const BoneLengths& lengths, const KnuckleSpacings* spacings, const HandPoints& input,
                        HandPoints& P, Transform* chain);

// ---- the solver's steps (exposed for the frame pipeline and tests) --------

// P keeps the input's bone directions with the given lengths, wrist at 0.
void RebuildWithLengths(const BoneLengths& lengths, const HandPoints& input, HandPoints& P);
// Palm forward (toward the knuckles) and normal; false without knuckles.
bool PalmFrame(uint8_t side, const HandPoints& P, Vector3f& forward, Vector3f& normal);
// Solves the finger whose landmarks are end-4 .. end-1; points start ..
// end-1 move with its knuckle.
void SolveFinger(const BoneLengths& lengths, HandPoints& P, const Vector3f& normal, const Vector3f& forward, int start,
                 int end, float spreadDeg, Transform* chain);
void SolveThumb(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                const Vector3f& forward, Transform* chain);
// Restores the measured knuckle spacing around the middle knuckle.
void AdjustKnuckles(const BoneLengths& lengths, const KnuckleSpacings& spacings, HandPoints& P, Transform* chain);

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
// Turns the digit about P[a] toward target by at most maxDeg; returns the turn.
Quaternionf PullDigitToward(const Vector3f& target, HandPoints& P, int a, int end, float maxDeg);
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
// The digit's three bones from base a, summed.
Vector3f DigitSum(const HandPoints& P, int a);
// World positions of joints a .. end-1 and rotations of all but the tip.
void WriteDigitChain(Transform* chain, const HandPoints& P, int a, int end, const Vector3f& n);
