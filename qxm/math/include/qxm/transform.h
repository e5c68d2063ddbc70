// Transform: the scene-graph node of the solvers. Local rotation, position and
// scale relative to an optional parent, an ordered child list (the sibling
// order), a cached local-to-world matrix and a change flag. There is no
// message system: a notification only invalidates caches and raises change
// flags down the subtree.
//
// Parent and child references are plain pointers. Destroying a node unlinks
// it from its parent and children; nothing else keeps references valid (a
// host may mark one stale, see ImmediatePtr). Angles of the Euler
// functions are degrees, those of the RotateAround family radians.
#pragma once

#include <cstdint>
#include <vector>

#include "qxm/matrix.h"
#include "qxm/quaternion.h"
#include "qxm/vector.h"

// Scale kind, a bit set. OddNegativeScale never appears alone.
enum TransformType : std::uint8_t {
  NoScale = 0,
  UniformScale = 1,
  NonUniformScale = 2,
  OddNegativeScale = 4,
};

enum SetParentOption : int {
  KeepWorldPose = 1,   // world position, rotation and scale survive
  NoNotification = 8,  // no pose adjustment and no notification
};
constexpr SetParentOption operator|(SetParentOption a, SetParentOption b) {
  return static_cast<SetParentOption>(static_cast<int>(a) | static_cast<int>(b));
}

// A reference of two pointer-sized words: the target and a second word the
// library writes (a copy of the target or zero) but never reads. A reference
// whose first word has bit 0 set is stale: every access sees null and clears
// both words on the spot.
template <class T>
class ImmediatePtr {
 public:
  ImmediatePtr() noexcept = default;
  ImmediatePtr(T* p) noexcept  // NOLINT: implicit like a raw pointer
      : target_(reinterpret_cast<std::uintptr_t>(p)), shadow_(target_) {}

  T* Get() const noexcept {
    if (target_ & 1u) {
      target_ = 0;
      shadow_ = 0;
    }
    return reinterpret_cast<T*>(target_);
  }
  void Set(T* p) noexcept {
    target_ = reinterpret_cast<std::uintptr_t>(p);
    shadow_ = target_;
  }
  void Reset() noexcept {
    target_ = 0;
    shadow_ = 0;
  }
  T* operator->() const noexcept { return Get(); }
  T& operator*() const noexcept { return *Get(); }
  operator T*() const noexcept { return Get(); }  // NOLINT: reads like a raw pointer

  // Raw access to the first word, for code that marks references stale.
  std::uintptr_t RawWord() const noexcept { return target_; }
  void SetRawWord(std::uintptr_t word) noexcept {
    target_ = word;
    shadow_ = 0;
  }

 private:
  mutable std::uintptr_t target_ = 0;
  mutable std::uintptr_t shadow_ = 0;
};

static_assert(sizeof(ImmediatePtr<int>) == 2 * sizeof(void*));

class QXM_API Transform {
 public:
  using TransformList = std::vector<ImmediatePtr<Transform>>;
  using iterator = TransformList::iterator;

  Transform();  // a root without children, in the Reset state
  // Copies every field, the child list (same pointers) and the parent
  // reference; the copy is not entered in the parent's child list.
  Transform(const Transform& o);
  Transform& operator=(const Transform& o);
  // Leaves the parent's child list and clears the parent reference of each
  // child that names this node.
  virtual ~Transform();

  // Zeroes non-finite components, normalises the rotation and repairs the
  // parent/child lists around this node.
  virtual void CheckConsistency();
  virtual void SupportedMessagesDidChange(int mask);
  virtual const char* GetName() const;  // ""
  virtual void SetName(const char* name);

  // ---- hierarchy ----
  Transform* GetParent() const;
  int GetChildrenCount() const;
  Transform* GetChild(int i) const;  // no range check; null for a stale entry
  iterator begin();
  iterator end();
  TransformList& GetChildrenInternal();
  ImmediatePtr<Transform>& GetParentPtrInternal();
  iterator Find(const Transform* t);
  Transform* GetRoot();
  int GetOrder() const;  // index in the parent's list; 0 for a root
  Transform* FindPreviousSibling();
  void RemoveFromParent();  // leaves this node's parent reference unchanged
  void ClearChild(Transform* t);
  void ClearChildrenParentPointer();
  // False (nothing changed) when p is this node or one of its descendants.
  bool SetParent(Transform* p, SetParentOption options = KeepWorldPose);
  void SetAsFirstSibling();
  void SetAsLastSibling();
  void SetSiblingIndex(int i);
  void MoveAfter(Transform* t);
  static bool IsSealedClass();

  // ---- local state ----
  Vector3f GetLocalPosition() const;
  Quaternionf GetLocalRotation() const;
  Vector3f GetLocalScale() const;
  void SetLocalPosition(const Vector3f& v);
  void SetLocalRotation(const Quaternionf& q);  // q / |q|, no zero guard
  void SetLocalRotationSafe(const Quaternionf& q);
  void SetLocalScale(const Vector3f& s);
  void SetLocalPositionAndRotation(const Vector3f& p, const Quaternionf& q);
  void SetLocalTRS(const Vector3f& p, const Quaternionf& q, const Vector3f& s);
  void SetLocalPositionWithoutNotification(const Vector3f& v);
  void SetLocalRotationWithoutNotification(const Quaternionf& q);
  void SetLocalScaleWithoutNotification(const Vector3f& s);
  void CopyLocalTfm(const Transform& o);
  void Reset();
  void RecalculateTransformType();
  void SetLocalEulerAngles(const Vector3f& degrees);
  Vector3f GetLocalEulerAngles();  // degrees in about [-0.0057, 360)
  void MakeEditorValuesLookNice();
  bool GetChangedFlag() const;
  void SetChangedFlag(bool v);
  void SetDirty();
  int CalculateSupportedMessages();
  // Invalidates this node's cache, raises changedFlag, and notifies the
  // children with mask | 1.
  void SendTransformChanged(int mask);
  void SetCacheDirty();

  // ---- world queries ----
  Vector3f GetPosition() const;
  Quaternionf GetRotation() const;
  void GetPositionAndRotation(Vector3f& p, Quaternionf& q) const;
  TransformType GetPositionAndRotationWithTransformType(Vector3f& p, Quaternionf& q) const;
  Vector3f Forward() const;
  Vector3f Right() const;
  Vector3f Up() const;
  Vector3f TransformPoint(const Vector3f& v) const;
  Vector3f InverseTransformPoint(const Vector3f& v) const;
  Vector3f TransformDirection(const Vector3f& v) const;
  Vector3f InverseTransformDirection(const Vector3f& v) const;
  Matrix3x3f GetWorldRotationAndScale() const;
  Matrix3x3f GetWorldScale() const;
  Vector3f GetWorldScaleLossy() const;
  Matrix4x4f GetLocalToWorldMatrix();
  Matrix4x4f GetWorldToLocalMatrix() const;
  Matrix4x4f GetLocalToWorldMatrixNoScale() const;
  Matrix4x4f& GetLocalToWorldMatrixNoScale(Matrix4x4f& out) const;
  Matrix4x4f GetWorldToLocalMatrixNoScale() const;
  Matrix4x4f& GetWorldToLocalMatrixNoScale(Matrix4x4f& out) const;
  // World matrix through the cache (30-level chain rule).
  TransformType CalculateTransformMatrix(Matrix4x4f& out);
  TransformType CalculateTransformMatrixDisableScale(Matrix4x4f& out) const;
  TransformType CalculateTransformMatrixScaleDelta(Matrix4x4f& out);
  TransformType CalculateTransformMatrixDisableNonUniformScale(Matrix4x4f& m, Matrix4x4f& scaleOnly,
                                                               float& uniformScale) const;
  Vector3f TransformPointWithLocalOffset(const Vector3f& world, const Vector3f& offset) const;

  // ---- world setters ----
  void SetPosition(const Vector3f& v);
  void SetPosition(float px, float py, float pz);
  void AugPosition(const Vector3f& d);
  void SetPositionWithLocalOffset(const Vector3f& world, const Vector3f& offset);
  void SetRotation(const Quaternionf& q);
  void SetRotationSafe(const Quaternionf& q);
  void SetPositionAndRotation(const Vector3f& v, const Quaternionf& q);
  void SetPositionAndRotationSafe(const Vector3f& v, const Quaternionf& q);
  void SetWorldRotationAndScale(const Matrix3x3f& m);
  void LookAt(const Vector3f& target, const Vector3f& up);
  void RotateAround(const Vector3f& worldAxis, float radians);
  void RotateAroundSafe(const Vector3f& worldAxis, float radians);
  void RotateAroundLocal(const Vector3f& parentAxis, float radians);
  void RotateAroundLocalSafe(const Vector3f& parentAxis, float radians);
  void SetPositionWithoutNotification(const Vector3f& v);
  void SetRotationWithoutNotification(const Quaternionf& q);
  void SetPositionAndRotationWithoutNotification(const Vector3f& v, const Quaternionf& q);
  void SetPositionAndRotationSafeWithoutNotification(const Vector3f& v, const Quaternionf& q);

 private:
  friend struct TransformLayout;

  TransformType CalculateLocalTransformMatrix(Matrix4x4f& out) const;
  TransformType CalculateTransformMatrixIterative(Matrix4x4f& out);

  Quaternionf localRotation;
  Vector3f localPosition;
  Vector3f localScale;
  Matrix4x4f cachedWorldMatrix;
  TransformType cachedWorldType;
  bool worldCacheValid;
  bool changedFlag;
  TransformType localType;
  TransformList children;
  ImmediatePtr<Transform> parent;
};

// Scale kind of a scale (x, y, z) alone.
TransformType ClassifyScale(const Vector3f& s);
// Folds an ancestor's kind into a chain's kind: bit 4 is the parity of the
// negative-scale nodes, other bits are ORed.
inline int CombineTransformType(int k, int a) { return (k | a) ^ (k & a & 4); }

// World rotation = q applied after the joint's current world rotation.
inline void TurnWorld(Transform& joint, const Quaternionf& q) {
  joint.SetRotation(QuatProduct(q, joint.GetRotation()));
}
