// World poses of a set of joints (a skeleton, a hand chain) while a solve
// turns and places them. A joint's world rotation and position are the
// Transform's own (its walk to the root, the same values bit for bit), kept
// until the joint or one of its ancestors in the set changes. The setters
// are Transform's setters (the same formulas on the same values) without
// their notifications: the locals are written at once, and Flush (or the
// destructor) notifies once for each changed joint below no other changed
// one, which marks what the setters' own notifications would have marked.
//
// Between making the cache and Flush, the joints and their ancestors change
// only through it (a parent outside the set is read when the cache is made).
// A set with a scale that is not exactly 1 anywhere on its way to the root,
// or with more than kMaxJoints joints, goes to the Transform calls
// themselves, notifications included.
#pragma once

#include <cstdint>

#include "qxm/quaternion.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

class PoseCache {
 public:
  static constexpr int kMaxJoints = 21;

  PoseCache(Transform* joints, int count);
  PoseCache(const PoseCache&) = delete;
  PoseCache& operator=(const PoseCache&) = delete;
  ~PoseCache() { Flush(); }

  Transform* Joints() const { return joints_; }
  // True when every call goes to the Transform calls (see above).
  bool Direct() const { return direct_; }

  Quaternionf Rotation(int j);
  Vector3f Position(int j);
  Vector3f Axis(int j, const Vector3f& axis) { return QuatRotate(Rotation(j), axis); }

  // As Transform's setters of the same names.
  void SetRotation(int j, const Quaternionf& q);
  void SetPosition(int j, const Vector3f& p);
  void SetLocalRotation(int j, const Quaternionf& q);
  void SetLocalPosition(int j, const Vector3f& p);
  // World rotation = q applied after the joint's current one (TurnWorld).
  void Turn(int j, const Quaternionf& q) { SetRotation(j, QuatProduct(q, Rotation(j))); }

  // Joint j's locals were written past the cache (without notification).
  void LocalsChanged(int j);
  void Flush();

 private:
  enum class Above : std::uint8_t { kInSet, kOutside, kNone };
  static constexpr std::uint8_t kRotationKnown = 1;
  static constexpr std::uint8_t kPositionKnown = 2;

  void Forget(int j);

  Transform* joints_;
  int count_;
  bool direct_ = false;
  bool anyChanged_ = false;
  Above above_[kMaxJoints] = {};
  std::int8_t parent_[kMaxJoints] = {};
  std::int8_t firstChild_[kMaxJoints] = {};
  std::int8_t nextSibling_[kMaxJoints] = {};
  std::uint8_t valid_[kMaxJoints] = {};
  bool changed_[kMaxJoints] = {};
  Quaternionf rotation_[kMaxJoints];
  Vector3f position_[kMaxJoints];
  // The world rotation of the parent outside the set, for kOutside joints.
  Quaternionf outerRotation_[kMaxJoints];
};
