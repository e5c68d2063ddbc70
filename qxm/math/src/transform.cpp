/*
 * Keeps a tree of nodes, each holding a local rotation, position and scale, a parent pointer and
 * an ordered child list, and answers world-space questions by composing those local values up the
 * parent chain. Local and world setters change the local fields and then call
 * SendTransformChanged, which marks the node and its whole subtree as changed and drops their
 * cached world matrices. The WithoutNotification setters skip that step. Most world queries walk
 * the ancestors on every call. The cached local-to-world matrix and its scale kind are read and
 * filled only through CalculateTransformMatrix and its iterative form. Hierarchy edits keep each
 * child's parent pointer and the parent's child list in step.
 */
#include "qxm/transform.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "qxm/rotation.h"

// The field order is part of the exported class; hosts that read a node by
// address rely on it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct TransformLayout {
  // The fields start one pointer size into the object and follow at their sizes: 16 bytes of
  // rotation, 12 each of position and scale, 64 of matrix, then one byte each for the cached kind,
  // cache flag, changed flag and local kind.
  static_assert(offsetof(Transform, localRotation) == sizeof(void*));
  static_assert(offsetof(Transform, localPosition) == sizeof(void*) + 16);
  static_assert(offsetof(Transform, localScale) == sizeof(void*) + 28);
  static_assert(offsetof(Transform, cachedWorldMatrix) == sizeof(void*) + 40);
  static_assert(offsetof(Transform, cachedWorldType) == sizeof(void*) + 104);
  static_assert(offsetof(Transform, worldCacheValid) == sizeof(void*) + 105);
  static_assert(offsetof(Transform, changedFlag) == sizeof(void*) + 106);
  static_assert(offsetof(Transform, localType) == sizeof(void*) + 107);
  // The child list is pinned at offset 120 whatever the pointer size, and the size check leaves no
  // room after parent, so the list and the parent pointer end the object.
  static_assert(offsetof(Transform, children) == 120);
  static_assert(offsetof(Transform, parent) == 120 + sizeof(Transform::TransformList));
  static_assert(sizeof(Transform) == 120 + sizeof(Transform::TransformList) + sizeof(ImmediatePtr<Transform>));
};
#pragma GCC diagnostic pop

namespace {

// Deepest run of uncached nodes computed in one pass; a longer run hands its
// upper part to the iterative path.
constexpr int kMaxChain = 30;

// Notification masks.
constexpr int kPosition = 1;
constexpr int kRotation = 2;
// kPositionAndRotation is kPosition | kRotation; every mask goes to SendTransformChanged, which
// passes it down the subtree without branching on its bits.
constexpr int kPositionAndRotation = 3;
constexpr int kScale = 11;
constexpr int kSiblingOrder = 32;
constexpr int kParenting = 43;

// A non-uniform kind is never also reported as uniform.
TransformType Adjust(int kind) {
  // Example: UniformScale | NonUniformScale becomes NonUniformScale; other bits such as
  // OddNegativeScale are kept.
  if (kind & NonUniformScale) kind &= ~UniformScale;
  return static_cast<TransformType>(kind);
}

// Conjugate of q, which equals the inverse only when q has unit length, so results built on it
// hold for normalised rotations.
Quaternionf InverseRotation(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }

// A scale component with magnitude at or below 1e-5 maps to 0 instead of a huge or infinite
// factor: ReciprocalOrZero(4) is 0.25, ReciprocalOrZero(1e-6) is 0.
float ReciprocalOrZero(float s) { return std::fabs(s) > 1e-5f ? 1.0f / s : 0.0f; }
float DivideOrZero(float v, float s) { return std::fabs(s) > 1e-5f ? v / s : 0.0f; }

// Rounds values within about 1e-5 of an integer to it, as an editor shows them.
float LookNice(float x) {
  // Reads the biased exponent field: 151 or more means |x| is at least 2^24, and 103 or less means
  // |x| is below 2^-23. Infinities and NaN have exponent 255 and come back unchanged.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t exponent = (bits >> 23) & 0xffu;
  if (exponent >= 151) return x;                      // |x| >= 2^24: already an integer
  if (exponent <= 103) return std::copysign(0.0f, x);  // tiny
  const float a = std::fabs(x);
  const float t = std::trunc(a);
  float r = a;
  // Example: 2.000004 becomes 2 and -2.999996 becomes -3, with copysign restoring the sign, while
  // 2.5 is returned untouched.
  if (a - t < 1e-5f)
    r = t;
  else if (a - t > 0.99999f)
    r = t + 1.0f;
  else
    return x;
  return std::copysign(r, x);
}

float FiniteOrZero(float v) {
  // An all-ones exponent marks infinity or NaN, both replaced by 0; finite values, subnormals
  // included, pass through.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : v;
}

}  // namespace

// Components agreeing within 1e-4 count as uniform, and a uniform value near one gives NoScale, so
// (1.00005, 1, 1) is treated as no scale at all. A uniform negative scale such as (-2, -2, -2) is
// reported as non-uniform with odd negative parity. Otherwise the sign of x*y*z decides parity:
// (1, 1, -1) is odd, (-1, -1, 1) is plain non-uniform.
TransformType ClassifyScale(const Vector3f& s) {
  if (std::fabs(s.x - s.y) < 1e-4f && std::fabs(s.y - s.z) < 1e-4f) {
    if (std::fabs(s.x - 1.0f) < 1e-4f) return NoScale;
    return s.x < 0.0f ? static_cast<TransformType>(NonUniformScale | OddNegativeScale) : UniformScale;
  }
  return s.x * s.y * s.z < 0.0f ? static_cast<TransformType>(NonUniformScale | OddNegativeScale) : NonUniformScale;
}

// ---- construction ----------------------------------------------------------------

Transform::Transform()
    : localRotation(0.0f, 0.0f, 0.0f, 1.0f),
      cachedWorldMatrix(Matrix4x4f::identity),
      cachedWorldType(NoScale),
      worldCacheValid(false),
      changedFlag(true),
      localType(NoScale) {
  // Reset fills position and scale, which the initialiser list leaves to it, and repeats the
  // rotation, kind and flag values.
  Reset();
}

Transform::Transform(const Transform& o) = default;
Transform& Transform::operator=(const Transform& o) = default;
// Unlinks in both directions, so that neither the parent nor a child is left
// holding a pointer to the destroyed node.
Transform::~Transform() {
  if (Transform* p = parent.Get()) p->ClearChild(this);
  // Only children whose parent pointer still names this node are reset; an entry whose child
  // points elsewhere is left alone.
  ClearChildrenParentPointer();
}

// Repairs a node whose fields were written directly: non-finite components become 0, the scale
// kind is recomputed and the rotation renormalised, then the parent link and the child list are
// made to agree.
void Transform::CheckConsistency() {
  for (int i = 0; i < 4; ++i) localRotation[i] = FiniteOrZero(localRotation[i]);
  for (int i = 0; i < 3; ++i) {
    localPosition[i] = FiniteOrZero(localPosition[i]);
    localScale[i] = FiniteOrZero(localScale[i]);
  }
  localType = ClassifyScale(localScale);
  localRotation = NormalizeSafe(localRotation);

  Transform* p = parent.Get();
  // A parent that does not list this node gets it appended last.
  if (p && p->Find(this) == p->end()) p->children.emplace_back(this);

  // Drops null entries and children whose parent pointer names another node; i advances only when
  // the entry is kept, since erase shifts the next entry into slot i.
  for (std::size_t i = 0; i < children.size();) {
    Transform* c = children[i].Get();
    if (!c || c->parent.Get() != this) {
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Removes later copies of the same child, scanning down from the end so erasing skips nothing;
    // example: [A, B, A] becomes [A, B].
    for (std::size_t j = children.size(); j-- > i + 1;) {
      if (children[j].Get() == c) children.erase(children.begin() + static_cast<std::ptrdiff_t>(j));
    }
    ++i;
  }
}

void Transform::SupportedMessagesDidChange(int) {}
const char* Transform::GetName() const { return ""; }
void Transform::SetName(const char*) {}

// ---- hierarchy ----------------------------------------------------------------

Transform* Transform::GetParent() const { return parent.Get(); }
int Transform::GetChildrenCount() const { return static_cast<int>(children.size()); }
// i must lie in 0 to GetChildrenCount() - 1; it indexes the list directly.
Transform* Transform::GetChild(int i) const { return children[static_cast<std::size_t>(i)].Get(); }
Transform::iterator Transform::begin() { return children.begin(); }
Transform::iterator Transform::end() { return children.end(); }
Transform::TransformList& Transform::GetChildrenInternal() { return children; }
ImmediatePtr<Transform>& Transform::GetParentPtrInternal() { return parent; }

Transform::iterator Transform::Find(const Transform* t) {
  return std::find_if(children.begin(), children.end(), [t](const ImmediatePtr<Transform>& e) { return e.Get() == t; });
}

Transform* Transform::GetRoot() {
  Transform* n = this;
  while (Transform* p = n->parent.Get()) n = p;
  return n;
}

// Gives 0 for a root and the list size when the parent does not list this node;
// FindPreviousSibling treats that last value as having no previous sibling.
int Transform::GetOrder() const {
  Transform* p = parent.Get();
  if (!p) return 0;
  const TransformList& list = p->children;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].Get() == this) return static_cast<int>(i);
  return static_cast<int>(list.size());
}

Transform* Transform::FindPreviousSibling() {
  Transform* p = parent.Get();
  if (!p) return nullptr;
  const int order = GetOrder();
  if (order <= 0 || order >= p->GetChildrenCount()) return nullptr;
  return p->children[static_cast<std::size_t>(order - 1)].Get();
}

// Only the parent's list changes; the parent pointer is left for the caller, as SetParent does by
// setting it right after.
void Transform::RemoveFromParent() {
  if (Transform* p = parent.Get()) p->ClearChild(this);
}

// Removes only the first entry for t and leaves t's parent pointer as it is.
void Transform::ClearChild(Transform* t) {
  auto it = Find(t);
  if (it != children.end()) children.erase(it);
}

void Transform::ClearChildrenParentPointer() {
  for (auto& entry : children) {
    Transform* c = entry.Get();
    if (c && c->parent.Get() == this) c->parent.Reset();
  }
}

// Returns false when p is this node or one of its descendants, found by walking p's ancestors,
// since linking would form a cycle. The world pose is read before unlinking because those reads
// walk the old chain. Re-parenting to the current parent removes and re-appends the node, so it
// ends up last among its siblings.
bool Transform::SetParent(Transform* p, SetParentOption options) {
  for (Transform* a = p; a; a = a->parent.Get())
    if (a == this) return false;

  const Vector3f worldPosition = GetPosition();
  const Quaternionf worldRotation = GetRotation();
  const Matrix3x3f worldRotationAndScale = GetWorldRotationAndScale();

  RemoveFromParent();
  if (p) p->children.emplace_back(this);
  parent.Set(p);

  if (!(options & NoNotification)) {
    // The locals are recomputed under the new parent so the world pose stays put. Rotation is set
    // first because SetWorldRotationAndScale divides by a world rotation-and-scale that already
    // includes this node's new local rotation.
    if (options & KeepWorldPose) {
      SetRotationSafe(worldRotation);
      localPosition = p ? p->InverseTransformPoint(worldPosition) : worldPosition;
      SendTransformChanged(kPosition);
      SetWorldRotationAndScale(worldRotationAndScale);
      SendTransformChanged(kSiblingOrder);
    } else {
      SendTransformChanged(kParenting);
    }
  }
  // Runs even with NoNotification, so the subtree's cached world matrices are dropped in every
  // case.
  SetCacheDirty();
  return true;
}

void Transform::SetAsFirstSibling() {
  Transform* p = parent.Get();
  if (!p || p->children.size() < 2) return;
  auto it = p->Find(this);
  if (it == p->children.end() || it == p->children.begin()) return;
  // std::rotate moves this entry to the front and shifts the earlier ones back by one: [A, B, C]
  // with C becomes [C, A, B].
  std::rotate(p->children.begin(), it, it + 1);
  SendTransformChanged(kSiblingOrder);
}

void Transform::SetAsLastSibling() {
  Transform* p = parent.Get();
  if (!p || p->children.size() < 2) return;
  auto it = p->Find(this);
  if (it == p->children.end() || it + 1 == p->children.end()) return;
  // Moves this entry to the end: [A, B, C] with A becomes [B, C, A].
  std::rotate(it, it + 1, p->children.end());
  SendTransformChanged(kSiblingOrder);
}

// Out-of-range indices clamp: i <= 0 goes first, i >= count - 1 goes last. In between, erasing
// then inserting at i leaves the node at exactly index i: [A, B, C, D] with B and i = 2 gives [A,
// C, B, D].
void Transform::SetSiblingIndex(int i) {
  Transform* p = parent.Get();
  if (!p || p->children.size() < 2) return;
  const int count = p->GetChildrenCount();
  if (i <= 0) {
    SetAsFirstSibling();
    return;
  }
  if (i >= count - 1) {
    SetAsLastSibling();
    return;
  }
  auto it = p->Find(this);
  if (it == p->children.end()) return;
  p->children.erase(it);
  p->children.emplace(p->children.begin() + i, this);
  SendTransformChanged(kSiblingOrder);
}

// Null t moves the node to the front, and the node never moves after itself or one of its
// descendants. t is looked up after the erase, so positions come from the shortened list; a t that
// is not a sibling sends the node to the end. Example: [A, B, C, D] with A after C gives [B, C, A,
// D].
void Transform::MoveAfter(Transform* t) {
  if (!t) {
    SetAsFirstSibling();
    return;
  }
  for (Transform* a = t; a; a = a->parent.Get())
    if (a == this) return;
  Transform* p = parent.Get();
  if (!p || p->children.size() < 2) return;
  auto it = p->Find(this);
  if (it == p->children.end()) return;
  p->children.erase(it);
  auto after = p->Find(t);
  if (after == p->children.end())
    p->children.emplace_back(this);
  else
    p->children.emplace(after + 1, this);
  SendTransformChanged(kSiblingOrder);
}

bool Transform::IsSealedClass() { return true; }

// ---- local state ----------------------------------------------------------------

Vector3f Transform::GetLocalPosition() const { return localPosition; }
Quaternionf Transform::GetLocalRotation() const { return localRotation; }
Vector3f Transform::GetLocalScale() const { return localScale; }

void Transform::SetLocalPosition(const Vector3f& v) {
  localPosition = v;
  SendTransformChanged(kPosition);
}
void Transform::SetLocalRotation(const Quaternionf& q) {
  localRotation = Normalize(q);
  SendTransformChanged(kRotation);
}
void Transform::SetLocalRotationSafe(const Quaternionf& q) { SetLocalRotation(NormalizeSafe(q)); }
void Transform::SetLocalScale(const Vector3f& s) {
  localScale = s;
  localType = ClassifyScale(s);
  SendTransformChanged(kScale);
}
// The rotation is stored as passed, without the normalising that SetLocalRotation applies.
void Transform::SetLocalPositionAndRotation(const Vector3f& p, const Quaternionf& q) {
  localPosition = p;
  localRotation = q;
  SendTransformChanged(kPositionAndRotation);
}
// A single notification with the kScale mask covers all three fields.
void Transform::SetLocalTRS(const Vector3f& p, const Quaternionf& q, const Vector3f& s) {
  localRotation = NormalizeSafe(q);
  localPosition = p;
  localScale = s;
  localType = ClassifyScale(s);
  SendTransformChanged(kScale);
}
// These three store without clearing the cache, so CalculateTransformMatrix can keep returning the
// old world matrix until SendTransformChanged or SetCacheDirty reaches this node.
void Transform::SetLocalPositionWithoutNotification(const Vector3f& v) { localPosition = v; }
void Transform::SetLocalRotationWithoutNotification(const Quaternionf& q) { localRotation = q; }
void Transform::SetLocalScaleWithoutNotification(const Vector3f& s) {
  localScale = s;
  localType = ClassifyScale(s);
}
// Copies position and rotation only; scale and kind stay as they were.
void Transform::CopyLocalTfm(const Transform& o) {
  localPosition = o.localPosition;
  SendTransformChanged(kPosition);
  localRotation = Normalize(o.localRotation);
  SendTransformChanged(kRotation);
}
void Transform::Reset() {
  // Literal values: static nodes elsewhere may be constructed before any
  // named constant of this library.
  localRotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
  localPosition = Vector3f(0.0f, 0.0f, 0.0f);
  localScale = Vector3f(1.0f, 1.0f, 1.0f);
  localType = NoScale;
  worldCacheValid = false;
  changedFlag = true;
}
void Transform::RecalculateTransformType() { localType = ClassifyScale(localScale); }

void Transform::SetLocalEulerAngles(const Vector3f& degrees) {
  // Each angle becomes half of itself in radians, since a unit quaternion about one axis holds the
  // sine and cosine of the half angle.
  const float hx = degrees.x * 0.017453294f * 0.5f;
  const float hy = degrees.y * 0.017453294f * 0.5f;
  const float hz = degrees.z * 0.017453294f * 0.5f;
  const Quaternionf qx(std::sin(hx), 0.0f, 0.0f, std::cos(hx));
  const Quaternionf qy(0.0f, std::sin(hy), 0.0f, std::cos(hy));
  const Quaternionf qz(0.0f, 0.0f, std::sin(hz), std::cos(hz));
  // Composed as qy * qx * qz, the YXZ order that GetLocalEulerAngles reads back through
  // RotationToEulerYXZ.
  SetLocalRotationSafe(QuatProduct(QuatProduct(qy, qx), qz));
}

Vector3f Transform::GetLocalEulerAngles() {
  Matrix3x3f m;
  QuatToRotation3x3(NormalizeSafe(localRotation), m);
  Vector3f e;
  RotationToEulerYXZ(m, e);
  // Turns the radians back into degrees.
  return e * 57.295776f;
}

// Rotation is left alone; only scale and position are rounded.
void Transform::MakeEditorValuesLookNice() {
  for (int i = 0; i < 3; ++i) localScale[i] = LookNice(localScale[i]);
  for (int i = 0; i < 3; ++i) localPosition[i] = LookNice(localPosition[i]);
}

bool Transform::GetChangedFlag() const { return changedFlag; }
void Transform::SetChangedFlag(bool v) { changedFlag = v; }
void Transform::SetDirty() {}
int Transform::CalculateSupportedMessages() { return 0; }

// Clears the cache and raises the changed flag on this node and, depth first, on every descendant.
// The mask reaches each child with bit 1 added and is not otherwise read here.
void Transform::SendTransformChanged(int mask) {
  worldCacheValid = false;
  changedFlag = true;
  for (auto& entry : children)
    if (Transform* c = entry.Get()) c->SendTransformChanged(mask | 1);
}

// Same effect on state as SendTransformChanged, with no mask to pass on.
void Transform::SetCacheDirty() {
  worldCacheValid = false;
  changedFlag = true;
  for (auto& entry : children)
    if (Transform* c = entry.Get()) c->SetCacheDirty();
}

// ---- world queries ----------------------------------------------------------------

Vector3f Transform::GetPosition() const {
  // Applies each ancestor's scale, then rotation, then translation, nearest first: local (1, 0, 0)
  // under a parent with scale 2, no rotation and position (0, 5, 0) gives (2, 5, 0). The cache is
  // neither read nor filled.
  Vector3f p = localPosition;
  for (const Transform* a = parent.Get(); a; a = a->parent.Get())
    p = QuatRotate(a->localRotation, ::Scale(a->localScale, p)) + a->localPosition;
  return p;
}

Quaternionf Transform::GetRotation() const {
  Quaternionf q = localRotation;
  // Ancestor rotations go on the left, so the root's rotation is outermost; scale plays no part.
  for (const Transform* a = parent.Get(); a; a = a->parent.Get()) q = QuatProduct(a->localRotation, q);
  return q;
}

void Transform::GetPositionAndRotation(Vector3f& p, Quaternionf& q) const {
  p = GetPosition();
  q = GetRotation();
}

TransformType Transform::GetPositionAndRotationWithTransformType(Vector3f& p, Quaternionf& q) const {
  int kind = localType;
  for (const Transform* a = parent.Get(); a; a = a->parent.Get()) kind = CombineTransformType(kind, a->localType);
  GetPositionAndRotation(p, q);
  return Adjust(kind);
}

Vector3f Transform::Forward() const { return QuatRotate(GetRotation(), Vector3f::zAxis); }
Vector3f Transform::Right() const { return QuatRotate(GetRotation(), Vector3f::xAxis); }
Vector3f Transform::Up() const { return QuatRotate(GetRotation(), Vector3f::yAxis); }

// Unlike GetPosition, starts with this node's own scale, rotation and translation, so v is read in
// this node's local frame.
Vector3f Transform::TransformPoint(const Vector3f& v) const {
  Vector3f p = v;
  for (const Transform* n = this; n; n = n->parent.Get())
    p = QuatRotate(n->localRotation, ::Scale(n->localScale, p)) + n->localPosition;
  return p;
}

// Undoes the ancestors first by recursion, then this node's translation, rotation and scale in
// reverse order. Division is skipped for NoScale, and a scale component within 1e-5 of zero yields
// 0 on that axis.
Vector3f Transform::InverseTransformPoint(const Vector3f& v) const {
  Vector3f p = v;
  if (const Transform* a = parent.Get()) p = a->InverseTransformPoint(p);
  Vector3f r = QuatRotate(InverseRotation(localRotation), p - localPosition);
  if (localType != NoScale)
    r = Vector3f(DivideOrZero(r.x, localScale.x), DivideOrZero(r.y, localScale.y), DivideOrZero(r.z, localScale.z));
  return r;
}

// Directions ignore scale and translation.
Vector3f Transform::TransformDirection(const Vector3f& v) const { return QuatRotate(GetRotation(), v); }
Vector3f Transform::InverseTransformDirection(const Vector3f& v) const {
  return QuatRotate(InverseRotation(GetRotation()), v);
}

// Recurses to the root; each level is the rotation matrix of localRotation scaled by localScale,
// with the parent's product on the left.
Matrix3x3f Transform::GetWorldRotationAndScale() const {
  Matrix3x3f local;
  QuatToRotation3x3(localRotation, local);
  local.Scale(localScale);
  if (const Transform* a = parent.Get()) return a->GetWorldRotationAndScale() * local;
  return local;
}

// Multiplying by the transposed world rotation, which is its inverse, strips the rotation and
// leaves the scale, including any skew from non-uniform scale under a rotated parent.
Matrix3x3f Transform::GetWorldScale() const {
  Matrix3x3f r;
  QuatToRotation3x3(GetRotation(), r);
  r.Transpose();
  return r * GetWorldRotationAndScale();
}

Vector3f Transform::GetWorldScaleLossy() const {
  const Matrix3x3f s = GetWorldScale();
  // Keeps the diagonal and drops the off-diagonal terms.
  return Vector3f(s.Get(0, 0), s.Get(1, 1), s.Get(2, 2));
}

Matrix4x4f Transform::GetLocalToWorldMatrix() {
  Matrix4x4f m;
  CalculateTransformMatrix(m);
  return m;
}

// Inverse translation and rotation come first, then the reciprocal scale; the parent's inverse
// goes on the right so it acts on a point first. Near-zero scale components give 0 rather than
// infinity.
Matrix4x4f Transform::GetWorldToLocalMatrix() const {
  Matrix4x4f w;
  w.SetTRInverse(localPosition, localRotation);
  if (localType != NoScale) {
    Matrix4x4f s;
    s.SetScale(Vector3f(ReciprocalOrZero(localScale.x), ReciprocalOrZero(localScale.y), ReciprocalOrZero(localScale.z)));
    w = s * w;
  }
  if (const Transform* a = parent.Get()) w = w * a->GetWorldToLocalMatrix();
  return w;
}

Matrix4x4f Transform::GetLocalToWorldMatrixNoScale() const {
  Matrix4x4f m;
  return GetLocalToWorldMatrixNoScale(m);
}
// World position and rotation only, so the result carries no scale.
Matrix4x4f& Transform::GetLocalToWorldMatrixNoScale(Matrix4x4f& out) const {
  Vector3f p;
  Quaternionf q;
  GetPositionAndRotation(p, q);
  return out.SetTR(p, q);
}
Matrix4x4f Transform::GetWorldToLocalMatrixNoScale() const {
  Matrix4x4f m;
  return GetWorldToLocalMatrixNoScale(m);
}
Matrix4x4f& Transform::GetWorldToLocalMatrixNoScale(Matrix4x4f& out) const {
  Vector3f p;
  Quaternionf q;
  GetPositionAndRotation(p, q);
  return out.SetTRInverse(p, q);
}

// Scales elements 0-3 of data by x, 4-7 by y and 8-11 by z, then SetPosition writes the
// translation. For NoScale the scaling is skipped, so a scale within 1e-4 of one acts as exactly
// one.
TransformType Transform::CalculateLocalTransformMatrix(Matrix4x4f& out) const {
  QuatToRotation4x4(localRotation, out);
  if (localType != NoScale) {
    for (int r = 0; r < 4; ++r) {
      out.data[r] *= localScale.x;
      out.data[r + 4] *= localScale.y;
      out.data[r + 8] *= localScale.z;
    }
  }
  out.SetPosition(localPosition);
  return localType;
}

TransformType Transform::CalculateTransformMatrix(Matrix4x4f& out) {
  if (worldCacheValid) {
    out = cachedWorldMatrix;
    return cachedWorldType;
  }

  // The run of uncached nodes from this one upwards, at most kMaxChain
  // ancestors deep; a deeper uncached ancestor is computed iteratively first.
  Transform* chain[kMaxChain + 1];
  // chain holds this node plus up to kMaxChain uncached ancestors, 31 entries at most, and the
  // loop stops once it is full.
  int count = 0;
  chain[count++] = this;
  Transform* a = parent.Get();
  while (a && !a->worldCacheValid && count <= kMaxChain) {
    chain[count++] = a;
    a = a->parent.Get();
  }
  // An uncached ancestor above a full chain is computed first, so the top of the chain can read
  // its parent's cached matrix.
  if (a && !a->worldCacheValid) {
    Matrix4x4f scratch;
    a->CalculateTransformMatrixIterative(scratch);
  }

  int kind = 0;
  // Runs top-down so each parent's cache is valid before its child reads it; every node in the
  // chain ends up cached, not only this one.
  for (int i = count - 1; i >= 0; --i) {
    Transform* n = chain[i];
    Matrix4x4f local;
    n->CalculateLocalTransformMatrix(local);
    if (Transform* p = n->parent.Get()) {
      n->cachedWorldMatrix = p->cachedWorldMatrix * local;
      kind = kind | p->cachedWorldType | n->localType;
    } else {
      n->cachedWorldMatrix = local;
      kind |= n->localType;
    }
    if (kind & OddNegativeScale) {
      // ORing loses the parity of negative scales; count them again.
      int odd = 0;
      // Example: parent and child both with odd negative scale OR to odd, but the XOR over the
      // chain gives even, so the bit is cleared.
      for (const Transform* b = n; b; b = b->parent.Get()) odd ^= b->localType & OddNegativeScale;
      kind = (kind & ~OddNegativeScale) | odd;
    }
    n->cachedWorldType = Adjust(kind);
    n->worldCacheValid = true;
  }
  out = cachedWorldMatrix;
  return cachedWorldType;
}

// Multiplies local matrices upward, each new factor on the left, until a cached ancestor or the
// root. Only this node's cache is filled; ancestors stay uncached. The return value is the
// combined kind before Adjust, while the cached kind has Adjust applied.
TransformType Transform::CalculateTransformMatrixIterative(Matrix4x4f& out) {
  if (worldCacheValid) {
    out = cachedWorldMatrix;
    return cachedWorldType;
  }
  Matrix4x4f m;
  int kind = CalculateLocalTransformMatrix(m);
  for (Transform* a = parent.Get(); a; a = a->parent.Get()) {
    if (a->worldCacheValid) {
      m = a->cachedWorldMatrix * m;
      kind = CombineTransformType(kind, a->cachedWorldType);
      break;
    }
    Matrix4x4f local;
    a->CalculateLocalTransformMatrix(local);
    m = local * m;
    kind = CombineTransformType(kind, a->localType);
  }
  cachedWorldMatrix = m;
  cachedWorldType = Adjust(kind);
  worldCacheValid = true;
  out = m;
  return static_cast<TransformType>(kind);
}

// World translation and rotation only, with the combined kind returned so the caller knows what
// scale was left out.
TransformType Transform::CalculateTransformMatrixDisableScale(Matrix4x4f& out) const {
  Vector3f p;
  Quaternionf q;
  const TransformType kind = GetPositionAndRotationWithTransformType(p, q);
  out.SetTR(p, q);
  return kind;
}

// Multiplying the world matrix by the inverse of its scale-free pose leaves only the scale part,
// expressed in this node's frame; translation is then zeroed. Without uniform or non-uniform scale
// the result is the identity.
TransformType Transform::CalculateTransformMatrixScaleDelta(Matrix4x4f& out) {
  Matrix4x4f m;
  const TransformType kind = CalculateTransformMatrix(m);
  if (kind & (UniformScale | NonUniformScale)) {
    Matrix4x4f inverse;
    GetWorldToLocalMatrixNoScale(inverse);
    out = inverse * m;
  } else {
    out = Matrix4x4f::identity;
  }
  out.SetPosition(Vector3f(0.0f, 0.0f, 0.0f));
  return kind;
}

// Recomputes the world matrix without the cache. u multiplies the x components up the chain, the
// total factor when no level is non-uniform: scales 2 and 3 give 6. With non-uniform scale, m gets
// only world position and rotation, scaleOnly the remaining scale and uniformScale 1; otherwise m
// is the full matrix and scaleOnly the identity.
TransformType Transform::CalculateTransformMatrixDisableNonUniformScale(Matrix4x4f& m, Matrix4x4f& scaleOnly,
                                                                        float& uniformScale) const {
  Matrix4x4f world;
  int kind = CalculateLocalTransformMatrix(world);
  float u = localScale.x;
  for (const Transform* a = parent.Get(); a; a = a->parent.Get()) {
    Matrix4x4f local;
    a->CalculateLocalTransformMatrix(local);
    world = local * world;
    u *= a->localScale.x;
    kind = CombineTransformType(kind, a->localType);
  }
  if (kind & NonUniformScale) {
    Matrix4x4f inverse;
    GetWorldToLocalMatrixNoScale(inverse);
    scaleOnly = inverse * world;
    scaleOnly.SetPosition(Vector3f(0.0f, 0.0f, 0.0f));
    GetLocalToWorldMatrixNoScale(m);
    uniformScale = 1.0f;
  } else {
    scaleOnly = Matrix4x4f::identity;
    m = world;
    uniformScale = u;
  }
  return Adjust(kind);
}

// The position that would put the local point offset at world: TransformPoint(offset) minus
// GetPosition is the rotated, scaled offset. Example: no rotation, scale 1, offset (1, 0, 0) and
// world (5, 0, 0) give (4, 0, 0).
Vector3f Transform::TransformPointWithLocalOffset(const Vector3f& world, const Vector3f& offset) const {
  return world - TransformPoint(offset) + GetPosition();
}

// ---- world setters ----------------------------------------------------------------

void Transform::SetPosition(const Vector3f& v) {
  SetPositionWithoutNotification(v);
  SendTransformChanged(kPosition);
}
void Transform::SetPosition(float px, float py, float pz) { SetPosition(Vector3f(px, py, pz)); }
void Transform::AugPosition(const Vector3f& d) { SetPosition(GetPosition() + d); }
void Transform::SetPositionWithLocalOffset(const Vector3f& world, const Vector3f& offset) {
  SetPosition(TransformPointWithLocalOffset(world, offset));
}

void Transform::SetRotation(const Quaternionf& q) {
  const Transform* p = parent.Get();
  // The inverse of the parent's world rotation on the left brings q into the parent's frame.
  localRotation = Normalize(p ? QuatProduct(InverseRotation(p->GetRotation()), q) : q);
  SendTransformChanged(kRotation);
}
void Transform::SetRotationSafe(const Quaternionf& q) {
  const Transform* p = parent.Get();
  SetLocalRotation(NormalizeSafe(p ? QuatProduct(InverseRotation(p->GetRotation()), q) : q));
}
void Transform::SetPositionAndRotation(const Vector3f& v, const Quaternionf& q) {
  SetPositionAndRotationWithoutNotification(v, q);
  SendTransformChanged(kPositionAndRotation);
}
void Transform::SetPositionAndRotationSafe(const Vector3f& v, const Quaternionf& q) {
  SetPositionAndRotationSafeWithoutNotification(v, q);
  SendTransformChanged(kPositionAndRotation);
}

// With localScale at one, GetWorldRotationAndScale returns the parent's product times this node's
// rotation only; its inverse times m leaves the local scale, of which only the diagonal is kept.
// Rotation is not changed here.
void Transform::SetWorldRotationAndScale(const Matrix3x3f& m) {
  localScale = Vector3f(1.0f, 1.0f, 1.0f);
  Matrix3x3f inverse = GetWorldRotationAndScale();
  inverse.Invert();
  const Matrix3x3f x = inverse * m;
  localScale = Vector3f(x.Get(0, 0), x.Get(1, 1), x.Get(2, 2));
  localType = ClassifyScale(localScale);
  SendTransformChanged(kScale);
}

void Transform::LookAt(const Vector3f& target, const Vector3f& up) {
  const Vector3f d = target - GetPosition();
  Quaternionf q;
  // If QuatFromForwardUp fails, falls back to the rotation taking +z to the direction. A target
  // within 1e-5 of the position, or a NaN distance, leaves the rotation unchanged.
  if (!QuatFromForwardUp(d, up, q)) {
    const float len = d.magnitude();
    if (!(len > 1e-5f)) return;
    Matrix3x3f m;
    m.SetFromToRotation(Vector3f::zAxis, d / len);
    RotationToQuat(m, q);
  }
  SetRotationSafe(q);
}

void Transform::RotateAround(const Vector3f& worldAxis, float radians) {
  // The axis is brought into this node's frame and the delta multiplied on the right, which turns
  // the node about the world axis.
  const Quaternionf delta = QuatFromAxisAngle(UnitOrZero(InverseTransformDirection(worldAxis)), radians);
  localRotation = Normalize(QuatProduct(localRotation, delta));
  SendTransformChanged(kRotation);
}
void Transform::RotateAroundSafe(const Vector3f& worldAxis, float radians) {
  const Vector3f axis = InverseTransformDirection(worldAxis);
  // Returns unchanged when the converted axis has squared length at or below 1e-5.
  if (!(SqrMagnitude(axis) > 1e-5f)) return;
  const Quaternionf delta = QuatFromAxisAngle(axis / axis.magnitude(), radians);
  localRotation = Normalize(QuatProduct(localRotation, delta));
  SendTransformChanged(kRotation);
}
void Transform::RotateAroundLocal(const Vector3f& parentAxis, float radians) {
  // The axis is taken in the parent's frame and the delta multiplied on the left.
  const Quaternionf delta = QuatFromAxisAngle(UnitOrZero(parentAxis), radians);
  localRotation = Normalize(QuatProduct(delta, localRotation));
  SendTransformChanged(kRotation);
}
void Transform::RotateAroundLocalSafe(const Vector3f& parentAxis, float radians) {
  if (!(SqrMagnitude(parentAxis) > 1e-5f)) return;
  const Quaternionf delta = QuatFromAxisAngle(parentAxis / parentAxis.magnitude(), radians);
  localRotation = Normalize(QuatProduct(delta, localRotation));
  SendTransformChanged(kRotation);
}

void Transform::SetPositionWithoutNotification(const Vector3f& v) {
  const Transform* p = parent.Get();
  // Only the parent's inverse is applied, so the world point becomes this node's local position.
  localPosition = p ? p->InverseTransformPoint(v) : v;
}
void Transform::SetRotationWithoutNotification(const Quaternionf& q) {
  const Transform* p = parent.Get();
  localRotation = p ? QuatProduct(InverseRotation(p->GetRotation()), q) : q;
}
void Transform::SetPositionAndRotationWithoutNotification(const Vector3f& v, const Quaternionf& q) {
  SetPositionWithoutNotification(v);
  SetRotationWithoutNotification(q);
}
void Transform::SetPositionAndRotationSafeWithoutNotification(const Vector3f& v, const Quaternionf& q) {
  SetPositionWithoutNotification(v);
  const Transform* p = parent.Get();
  // Unlike the plain variant, the resulting rotation is normalised.
  localRotation = NormalizeSafe(p ? QuatProduct(InverseRotation(p->GetRotation()), q) : q);
}
