// Realistic hands for the solver tests: 21 landmarks in camera space
// (metres, z away from the camera), built from bone lengths and joint bends.
#pragma once

#include "qxm/hands/hand_state.h"

enum class HandShape { Open, Fist, Pinch, Overbent, Bunched };

struct HandFixture {
  const char* name;
  HandShape shape;
};

inline constexpr HandFixture kHandFixtures[] = {
    {"open", HandShape::Open},
    {"fist", HandShape::Fist},
    {"pinch", HandShape::Pinch},
    {"overbent", HandShape::Overbent},
    {"bunched", HandShape::Bunched},
};

// A side-0 hand, or its mirror image in x = 0 (a side-1 hand) when mirrored.
HandPoints MakeHand(HandShape shape, bool mirrored);

// Every point plus offset.
HandPoints Translated(const HandPoints& h, const Vector3f& offset);
// Every x negated.
HandPoints Mirrored(const HandPoints& h);
// (a x b) . c: its sign tells a hand from its mirror image.
float TripleProduct(const Vector3f& a, const Vector3f& b, const Vector3f& c);

// Signed bend in degrees from bone a to bone b about axis n.
float SignedAngle(const Vector3f& a, const Vector3f& b, const Vector3f& n);
