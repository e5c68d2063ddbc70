// Rotations for QXM's tests: the one source of random rotations and
// directions (seeded by the caller, so every run draws the same cases) and
// rotations given in degrees.
#pragma once

#include <random>

#include "qxm/quaternion.h"
#include "qxm/vector.h"

namespace qxm_test {

constexpr float kPi = 3.1415927f;

// Rotation by `degrees` about `axis` (made unit first).
inline Quaternionf AxisDegrees(const Vector3f& axis, float degrees) {
  return QuatFromAxisAngle(UnitOrZero(axis), degrees / 180.0f * kPi);
}

// Uniformly distributed over all rotations (four normal deviates, normalised).
inline Quaternionf RandomRotation(std::mt19937& rng) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  const float x = n(rng);
  const float y = n(rng);
  const float z = n(rng);
  const float w = n(rng);
  return Normalize(Quaternionf(x, y, z, w));
}

// Uniformly distributed unit vector.
inline Vector3f RandomDirection(std::mt19937& rng) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  const float x = n(rng);
  const float y = n(rng);
  const float z = n(rng);
  return UnitOrZero(Vector3f(x, y, z));
}

}  // namespace qxm_test
