#include "hand_fixtures.h"

#include <cmath>

#include "qxm/hands/limits.h"

namespace {

struct Digit {
  Vector3f base;     // first landmark of the digit, wrist at the origin
  float bones[3];    // lengths of the three bones after the base
  Vector3f heading;  // straight direction of the digit
};

// Palm in the x-y plane, fingers along +y, palm facing -z, thumb at -x.
// Built on first use: fixtures may be made during static initialisation.
const Digit* Digits() {
  static const Digit digits[5] = {
    {{-0.025f, 0.025f, -0.005f}, {0.035f, 0.030f, 0.025f}, {-0.55f, 0.80f, -0.25f}},
    {{-0.022f, 0.085f, 0.0f}, {0.040f, 0.025f, 0.020f}, {-0.08f, 1.0f, 0.0f}},
    {{0.0f, 0.090f, 0.0f}, {0.045f, 0.028f, 0.022f}, {0.0f, 1.0f, 0.0f}},
    {{0.019f, 0.085f, 0.0f}, {0.042f, 0.026f, 0.021f}, {0.07f, 1.0f, 0.0f}},
    {{0.036f, 0.075f, 0.0f}, {0.032f, 0.020f, 0.018f}, {0.15f, 1.0f, 0.0f}},
  };
  return digits;
}

// Bends in degrees at the three joints of each digit (toward the palm).
struct ShapeBends {
  float digit[5][3];
};

ShapeBends BendsOf(HandShape shape) {
  switch (shape) {
    case HandShape::Open:
      return {{{5, 5, 5}, {4, 3, 2}, {3, 3, 2}, {4, 3, 2}, {6, 4, 3}}};
    case HandShape::Fist:
      return {{{35, 45, 35}, {80, 95, 60}, {85, 95, 60}, {85, 90, 60}, {80, 90, 55}}};
    case HandShape::Pinch:
      return {{{30, 30, 20}, {45, 55, 35}, {15, 10, 5}, {20, 15, 10}, {25, 20, 10}}};
    case HandShape::Bunched:
      return {{{10, 10, 10}, {20, 20, 10}, {20, 20, 10}, {20, 20, 10}, {20, 20, 10}}};
    case HandShape::Overbent:
      return {{{60, 80, 70}, {-40, 140, 130}, {95, -35, 120}, {30, 150, -40}, {100, 130, 130}}};
  }
  return {};
}

}  // namespace

HandPoints MakeHand(HandShape shape, bool mirrored) {
  const ShapeBends bends = BendsOf(shape);
  HandPoints local;
  local[0] = Vector3f(0.0f, 0.0f, 0.0f);
  for (int d = 0; d < 5; ++d) {
    const Digit& digit = Digits()[d];
    const int b = 4 * d + 1;
    // A bunched hand: knuckles close together, fingers parallel, so the
    // solver's knuckle fan and spacing restore have work to do.
    const bool bunched = shape == HandShape::Bunched && d > 0;
    local[b] = bunched ? Vector3f(digit.base.x * 0.25f, digit.base.y, digit.base.z) : digit.base;
    const Vector3f heading = UnitOrZero(bunched ? Vector3f(0.0f, 1.0f, 0.0f) : digit.heading);
    // Curl about the axis across the digit, toward the palm (-z).
    const Vector3f across = UnitOrZero(Cross(heading, Vector3f(0.0f, 0.0f, -1.0f)));
    float bend = 0.0f;
    for (int k = 0; k < 3; ++k) {
      bend += bends.digit[d][k];
      const Vector3f dir = QuatRotate(AxisAngleDegrees(across, -bend), heading);
      local[b + k + 1] = local[b + k] + dir * digit.bones[k];
    }
  }
  // Seen by a camera: tilted and placed in front of it.
  const Quaternionf pose = QuatProduct(AxisAngleDegrees(Vector3f(0.0f, 0.0f, 1.0f), 20.0f),
                                       AxisAngleDegrees(Vector3f(1.0f, 0.0f, 0.0f), -35.0f));
  HandPoints out;
  for (int i = 0; i < kHandJoints; ++i) out[i] = QuatRotate(pose, local[i]) + Vector3f(0.12f, -0.08f, 0.65f);
  return mirrored ? Mirrored(out) : out;
}

HandPoints Translated(const HandPoints& h, const Vector3f& offset) {
  HandPoints out;
  for (int i = 0; i < kHandJoints; ++i) out[i] = h[i] + offset;
  return out;
}

HandPoints Mirrored(const HandPoints& h) {
  HandPoints out;
  for (int i = 0; i < kHandJoints; ++i) out[i] = Vector3f(-h[i].x, h[i].y, h[i].z);
  return out;
}

float SignedAngle(const Vector3f& a, const Vector3f& b, const Vector3f& n) {
  return std::atan2(Dot(Cross(a, b), UnitOrZero(n)), Dot(a, b)) * 57.29578f;
}

float TripleProduct(const Vector3f& a, const Vector3f& b, const Vector3f& c) { return Dot(Cross(a, b), c); }
