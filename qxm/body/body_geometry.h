// Small steps every body solver file uses (library-internal).
#pragma once

#include "qxm/quaternion.h"
#include "qxm/rotation.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

namespace qxm::body {

// QuatFromForwardUp starting from the identity, so a degenerate pair of
// vectors gives the identity rotation.
inline Quaternionf LookRotation(const Vector3f& forward, const Vector3f& up) {
  Quaternionf q = Quaternionf::identity();
  QuatFromForwardUp(forward, up, q);
  return q;
}

}  // namespace qxm::body
