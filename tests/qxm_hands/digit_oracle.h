// The digit solve written one digit at a time from the scalar digit steps:
// the plain statement of what SolveDigits does in lanes, which must match
// it byte for byte.
#pragma once

#include <cstdint>

#include "qxm/hands/hand_state.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

// Solves the finger whose landmarks are end-4 .. end-1; points start ..
// end-1 move with its knuckle (the index finger carries the thumb).
void SolveFinger(const BoneLengths& lengths, HandPoints& P, const Vector3f& normal, const Vector3f& forward, int start,
                 int end, float spreadDeg, Transform* chain);
void SolveThumb(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                const Vector3f& forward, Transform* chain);
