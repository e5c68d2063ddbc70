/*
 * Caches world rotations and positions for a fixed array of joints and defers change notifications
 * while they are edited. The constructor records each joint's parent index within the array and
 * builds child lists, which are used to invalidate whole subtrees. Setters write locals without
 * notification, clear the cached values of the joint and its descendants, and mark the joint
 * changed; Flush then sends the notifications. If the count is out of range, or any joint or
 * outside ancestor has a non-unit local scale, every call passes straight to the Transform
 * instead.
 */
#include "qxm/pose_cache.h"

namespace {

bool UnitScale(const Transform& t) {
  const Vector3f s = t.GetLocalScale();
  return s.x == 1.0f && s.y == 1.0f && s.z == 1.0f;
}

}  // namespace

PoseCache::PoseCache(Transform* joints, int count) : joints_(joints), count_(count) {
  if (count < 0 || count > kMaxJoints) {
    direct_ = true;
    return;
  }
  for (int j = 0; j < count; ++j) firstChild_[j] = nextSibling_[j] = -1;
  // Walking from the last joint down and prepending to each parent's list leaves every child list
  // in ascending index order.
  for (int j = count - 1; j >= 0; --j) {
    if (!UnitScale(joints[j])) direct_ = true;
    const Transform* p = joints[j].GetParent();
    parent_[j] = -1;
    if (p == nullptr) {
      above_[j] = Above::kNone;
    } else if (p >= joints && p < joints + count) {
      above_[j] = Above::kInSet;
      parent_[j] = static_cast<std::int8_t>(p - joints);
      nextSibling_[j] = firstChild_[parent_[j]];
      firstChild_[parent_[j]] = static_cast<std::int8_t>(j);
    } else {
      above_[j] = Above::kOutside;
      for (const Transform* a = p; a != nullptr; a = a->GetParent()) {
        if (!UnitScale(*a)) direct_ = true;
      }
      // The outside parent's world rotation is captured once here, and no method in this file
      // refreshes it.
      outerRotation_[j] = p->GetRotation();
    }
  }
}

Quaternionf PoseCache::Rotation(int j) {
  if (direct_) return joints_[j].GetRotation();
  if (!(valid_[j] & kRotationKnown)) {
    rotation_[j] = joints_[j].GetRotation();
    valid_[j] |= kRotationKnown;
  }
  return rotation_[j];
}

Vector3f PoseCache::Position(int j) {
  if (direct_) return joints_[j].GetPosition();
  if (!(valid_[j] & kPositionKnown)) {
    position_[j] = joints_[j].GetPosition();
    valid_[j] |= kPositionKnown;
  }
  return position_[j];
}

// Whatever is known of a joint depends on its ancestors' locals, so what a
// joint forgets its descendants forget too.
void PoseCache::Forget(int j) {
  valid_[j] = 0;
  for (int c = firstChild_[j]; c >= 0; c = nextSibling_[c]) Forget(c);
}

void PoseCache::LocalsChanged(int j) {
  if (direct_) {
    joints_[j].SendTransformChanged(3);
    return;
  }
  Forget(j);
  changed_[j] = true;
  anyChanged_ = true;
}

void PoseCache::SetRotation(int j, const Quaternionf& q) {
  if (direct_) return joints_[j].SetRotation(q);
  Quaternionf local = q;
  // Converts the requested world rotation to a local one by removing the parent's world rotation:
  // local = conj(parent) * q.
  switch (above_[j]) {
    case Above::kNone: break;
    case Above::kOutside: local = QuatProduct(Conjugate(outerRotation_[j]), q); break;
    case Above::kInSet: local = QuatProduct(Conjugate(Rotation(parent_[j])), q); break;
  }
  joints_[j].SetLocalRotationWithoutNotification(Normalize(local));
  LocalsChanged(j);
}

void PoseCache::SetPosition(int j, const Vector3f& p) {
  if (direct_) return joints_[j].SetPosition(p);
  joints_[j].SetPositionWithoutNotification(p);
  LocalsChanged(j);
}

void PoseCache::SetLocalRotation(int j, const Quaternionf& q) {
  if (direct_) return joints_[j].SetLocalRotation(q);
  joints_[j].SetLocalRotationWithoutNotification(Normalize(q));
  LocalsChanged(j);
}

void PoseCache::SetLocalPosition(int j, const Vector3f& p) {
  if (direct_) return joints_[j].SetLocalPosition(p);
  joints_[j].SetLocalPositionWithoutNotification(p);
  LocalsChanged(j);
}

void PoseCache::Flush() {
  if (!anyChanged_) return;
  anyChanged_ = false;
  for (int j = 0; j < count_; ++j) {
    if (!changed_[j]) continue;
    bool below = false;
    // A joint is skipped when any in-set ancestor also changed; for a chain 0→1→2 with joints 1
    // and 2 changed, only joint 1 is notified.
    for (int a = parent_[j]; a >= 0 && !below; a = parent_[a]) below = changed_[a];
    if (!below) joints_[j].SendTransformChanged(3);
  }
  for (int j = 0; j < count_; ++j) changed_[j] = false;
}
