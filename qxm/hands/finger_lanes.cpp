#include "finger_lanes.h"

#include <xmmintrin.h>

#include <cmath>
#include <utility>

#include "qxm/hands/solver.h"
#include "qxm/quaternion.h"
#include "qxm/rotation.h"

namespace {

// Lane l of every value below belongs to finger l (index, middle, ring,
// little). Only element-wise IEEE operations are used on whole lanes; the
// compiler may not reorder them, so each lane computes what the scalar
// expression written the same way computes.
using F4 = float __attribute__((vector_size(16)));
using M4 = int __attribute__((vector_size(16)));

constexpr int kLanes = 4;
constexpr float kEps = 1e-6f;

F4 Splat(float v) { return F4{v, v, v, v}; }
F4 Sqrt(F4 v) { return reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v))); }
// std::fabs: the sign bit cleared.
F4 Abs(F4 v) {
  constexpr int kMagnitude = 0x7fffffff;
  return reinterpret_cast<F4>(reinterpret_cast<M4>(v) & M4{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}
F4 Select(M4 mask, F4 yes, F4 no) {
  return reinterpret_cast<F4>((reinterpret_cast<M4>(yes) & mask) | (reinterpret_cast<M4>(no) & ~mask));
}

struct V4 {
  F4 x, y, z;
};
struct Q4 {
  F4 x, y, z, w;
};

V4 Splat(const Vector3f& v) { return {Splat(v.x), Splat(v.y), Splat(v.z)}; }
Vector3f Lane(const V4& v, int l) { return Vector3f(v.x[l], v.y[l], v.z[l]); }
Quaternionf Lane(const Q4& q, int l) { return Quaternionf(q.x[l], q.y[l], q.z[l], q.w[l]); }
void SetLane(V4& v, int l, const Vector3f& s) {
  v.x[l] = s.x;
  v.y[l] = s.y;
  v.z[l] = s.z;
}
void SetLane(Q4& q, int l, const Quaternionf& s) {
  q.x[l] = s.x;
  q.y[l] = s.y;
  q.z[l] = s.z;
  q.w[l] = s.w;
}
V4 Select(M4 mask, const V4& yes, const V4& no) {
  return {Select(mask, yes.x, no.x), Select(mask, yes.y, no.y), Select(mask, yes.z, no.z)};
}

V4 operator+(const V4& a, const V4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V4 operator-(const V4& a, const V4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V4 operator-(const V4& a) { return {-a.x, -a.y, -a.z}; }
V4 operator*(const V4& a, F4 s) { return {a.x * s, a.y * s, a.z * s}; }
V4 operator/(const V4& a, F4 s) { return {a.x / s, a.y / s, a.z / s}; }
F4 Dot(const V4& a, const V4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V4 Cross(const V4& a, const V4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
F4 Magnitude(const V4& v) { return Sqrt(Dot(v, v)); }

// UnitOrZero: v / |v| when |v| > 1e-5, else zero.
V4 UnitOrZero(const V4& v) {
  const F4 m = Magnitude(v);
  return Select(m > Splat(1e-5f), v / m, V4{});
}

// QuatRotate, written as the scalar one.
V4 Rotate(const Q4& q, const V4& v) {
  const F4 two = Splat(2.0f);
  const F4 one = Splat(1.0f);
  const F4 x2 = q.x * two, y2 = q.y * two, z2 = q.z * two;
  const F4 xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  const F4 xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  const F4 wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  return {(one - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
          (xy + wz) * v.x + (one - (xx + zz)) * v.y + (yz - wx) * v.z,
          (xz - wy) * v.x + (yz + wx) * v.y + (one - (xx + yy)) * v.z};
}

// QuatProduct a*b.
Q4 Product(const Q4& a, const Q4& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// p = c + q(p - c) for the points of offsets first .. 3 in every lane.
void RotateAbout(V4 (&p)[4], int first, const V4& c, const Q4& q) {
  for (int k = first; k < 4; ++k) p[k] = c + Rotate(q, p[k] - c);
}

// RotationToQuat's positive-trace case for the matrix m(r, c) = mRC, and
// the trace; a lane whose trace is not positive needs the scalar function.
Q4 TraceQuat(F4 m00, F4 m11, F4 m22, F4 m21, F4 m12, F4 m02, F4 m20, F4 m10, F4 m01, F4& tr) {
  tr = m00 + m11 + m22;
  F4 s = Sqrt(tr + Splat(1.0f));
  Q4 q;
  q.w = s * Splat(0.5f);
  s = Splat(0.5f) / s;
  q.x = (m21 - m12) * s;
  q.y = (m02 - m20) * s;
  q.z = (m10 - m01) * s;
  const F4 len = Sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// QuatBetween through the from-to matrix of the general case. Lanes with a
// short vector or parallel directions are the identity there too; opposite
// directions and non-positive traces go through the scalar function.
Q4 Between(const V4& from, const V4& to) {
  const F4 fl = Magnitude(from);
  const F4 tl = Magnitude(to);
  const V4 f = from / fl;
  const V4 t = to / tl;
  const F4 e = Dot(f, t);
  const V4 v = Cross(f, t);
  const F4 h = (Splat(1.0f) - e) / Dot(v, v);
  // Row-major from-to matrix; m(r, c) = a[3r + c].
  const F4 a0 = e + h * v.x * v.x;
  const F4 a1 = h * v.x * v.y - v.z;
  const F4 a2 = h * v.x * v.z + v.y;
  const F4 a3 = h * v.x * v.y + v.z;
  const F4 a4 = e + h * v.y * v.y;
  const F4 a5 = h * v.y * v.z - v.x;
  const F4 a6 = h * v.x * v.z - v.y;
  const F4 a7 = h * v.y * v.z + v.x;
  const F4 a8 = e + h * v.z * v.z;
  F4 tr;
  Q4 q = TraceQuat(a0, a4, a8, a7, a5, a2, a6, a3, a1, tr);

  for (int l = 0; l < kLanes; ++l) {
    const double el = static_cast<double>(e[l]);
    if (fl[l] < 1e-5f || tl[l] < 1e-5f || el > 0.999999) {
      SetLane(q, l, Quaternionf::identity());
    } else if (el < -0.999999 || !(tr[l] > 0.0f)) {
      SetLane(q, l, QuatBetween(Lane(from, l), Lane(to, l)));
    }
  }
  return q;
}

// QuatFromForwardUp through the basis matrix (columns x, y, z); the
// identity where it fails, as the chain writer starts from it.
Q4 LookRotation(const V4& forward, const V4& up) {
  const F4 fl = Magnitude(forward);
  const V4 z = forward / fl;
  const V4 xRaw = Cross(up, z);
  const F4 xl = Magnitude(xRaw);
  const V4 x = xRaw / xl;
  const V4 y = Cross(z, x);
  const F4 yLength2 = Dot(y, y);
  F4 tr;
  Q4 q = TraceQuat(x.x, y.y, z.z, y.z, z.y, z.x, x.z, x.y, y.x, tr);

  for (int l = 0; l < kLanes; ++l) {
    if (fl[l] < 1e-5f || xl[l] < 1e-5f || !(std::fabs(yLength2[l] - 1.0f) < 1e-6f)) {
      SetLane(q, l, Quaternionf::identity());
    } else if (!(tr[l] > 0.0f)) {
      Quaternionf r = Quaternionf::identity();
      QuatFromForwardUp(Lane(forward, l), Lane(up, l), r);
      SetLane(q, l, r);
    }
  }
  return q;
}

// QuatTwistAboutAxis(zero, b, c, d, kEps).
Q4 Twist(const V4& b, const V4& c, const V4& d) {
  const V4 n = UnitOrZero(b);
  const V4 pc = c - n * Dot(c, n);
  const F4 pcl = Magnitude(pc);
  const V4 pd = d - n * Dot(d, n);
  const F4 pdl = Magnitude(pd);
  const V4 uc = Select(pcl > Splat(1e-5f), pc / pcl, V4{});
  const V4 ud = Select(pdl > Splat(1e-5f), pd / pdl, V4{});
  const F4 cosine = Dot(uc, ud);
  Q4 q = Between(uc, ud);
  for (int l = 0; l < kLanes; ++l) {
    if (pcl[l] < kEps || pdl[l] < kEps) {
      SetLane(q, l, Quaternionf::identity());
    } else if (!(cosine[l] >= kEps - 1.0f)) {
      SetLane(q, l, QuatTwistAboutAxis(Vector3f::zero, Lane(b, l), Lane(c, l), Lane(d, l), kEps));
    }
  }
  return q;
}

// The angle steps call the C runtime per lane, through the scalar functions.
Q4 ShrinkAngle(const Q4& q, float degrees) {
  Q4 r;
  for (int l = 0; l < kLanes; ++l) SetLane(r, l, QuatShrinkAngle(Lane(q, l), degrees));
  return r;
}
Q4 LimitAngle(const Q4& q, F4 maxDegrees) {
  Q4 r;
  for (int l = 0; l < kLanes; ++l) SetLane(r, l, QuatLimitAngle(Lane(q, l), maxDegrees[l]));
  return r;
}

// AxisAngleDegrees about a lane axis: the sine and cosine are the same in
// every lane.
Q4 AxisAngle(const V4& axis, float degrees) {
  const float radians = QuatDegToRad(degrees);
  const F4 s = Splat(std::sin(radians * 0.5f));
  const V4 u = UnitOrZero(axis);
  return {u.x * s, u.y * s, u.z * s, Splat(std::cos(radians * 0.5f))};
}

// LimitSwingTwist's correction for bone (d, s) against rest (R, N).
Q4 LimitSwingTwist(const V4& d, const V4& s, V4 R, V4 N, const SwingTwistLimits& limits) {
  const Q4 align = Between(d, R);
  const V4 alignedSide = Rotate(align, s);
  const Q4 twist = LimitAngle(Twist(R, N, alignedSide), Splat(std::fabs(limits.twistMax)));
  N = Rotate(twist, N);

  F4 flexMax = Splat(limits.flexMax);
  F4 sideMax = Splat(limits.sideMax);
  if (limits.twistMax > 0.0f) {
    F4 k;
    for (int l = 0; l < kLanes; ++l) k[l] = RotationAngle(Lane(twist, l)) / limits.twistMax;
    flexMax = flexMax * (Splat(1.0f) - Splat(1.0f - limits.flexScale) * (k * k));
    sideMax = sideMax * (Splat(1.0f) - Splat(1.0f - limits.sideScale) * (k * k));
  }

  const V4 bendAxis = Cross(R, N);
  const Q4 bend = LimitAngle(Twist(bendAxis, R, d), Abs(flexMax));
  R = Rotate(bend, R);
  N = Rotate(bend, N);

  const Q4 sideways = LimitAngle(Twist(N, R, d), Abs(sideMax));
  R = Rotate(sideways, R);

  const Q4 toLimit = Between(d, R);
  const V4 movedSide = Rotate(toLimit, s);
  const Q4 roll = Twist(R, movedSide, N);
  return Product(roll, toLimit);
}

Q4 Splat(const Quaternionf& q) { return {Splat(q.x), Splat(q.y), Splat(q.z), Splat(q.w)}; }
Q4 Inverse(const Q4& q) { return {-q.x, -q.y, -q.z, q.w}; }

// The nodes above the wrist joint, the root first; false when there are
// more than the room here.
constexpr int kMaxAbove = 16;
bool NodesAbove(const Transform& wrist, const Transform* (&above)[kMaxAbove + 1], int& count) {
  count = 0;
  for (const Transform* a = &wrist; a != nullptr; a = a->GetParent()) {
    if (count == kMaxAbove + 1) return false;
    above[count++] = a;
  }
  for (int i = 0; i < count / 2; ++i) std::swap(above[i], above[count - 1 - i]);
  return true;
}

// Each finger joint's SetPosition(p) and, but for the tip, SetRotation(q),
// in lanes: the local position is the point taken through every node from
// the root down (InverseTransformPoint), the local rotation the normalised
// q relative to the parent's world rotation built from the parent upwards
// (GetRotation), on the locals this pass wrote. False (nothing written)
// when the chain is not linked as a hand chain or a node on the way has a
// scale, where the scalar setters take over.
bool WriteFingerChains(Transform* chain, const int (&base)[kLanes], const V4 (&p)[4], const Q4 (&rotation)[3]) {
  const Transform* above[kMaxAbove + 1];
  int count = 0;
  if (!NodesAbove(chain[0], above, count)) return false;
  for (int i = 0; i < count; ++i) {
    if (above[i]->GetLocalTransformType() != NoScale) return false;
  }
  for (int l = 0; l < kLanes; ++l) {
    for (int o = 0; o < 4; ++o) {
      const Transform& joint = chain[base[l] + o];
      if (joint.GetParent() != (o == 0 ? &chain[0] : &chain[base[l] + o - 1])) return false;
      if (o < 3 && joint.GetLocalTransformType() != NoScale) return false;
    }
  }

  const Quaternionf wristRotation = chain[0].GetRotation();
  V4 position[4];
  Q4 local[3];
  for (int o = 0; o < 4; ++o) {
    V4 v = p[o];
    for (int i = 0; i < count; ++i) {
      v = Rotate(Inverse(Splat(above[i]->GetLocalRotation())), v - Splat(above[i]->GetLocalPosition()));
    }
    for (int j = 0; j < o; ++j) v = Rotate(Inverse(local[j]), v - position[j]);
    position[o] = v;
    if (o == 3) break;

    Q4 parent = Splat(wristRotation);
    if (o > 0) {
      parent = local[o - 1];
      for (int j = o - 2; j >= 0; --j) parent = Product(local[j], parent);
      for (int i = count - 1; i >= 0; --i) parent = Product(Splat(above[i]->GetLocalRotation()), parent);
    }
    const Q4 q = Product(Inverse(parent), rotation[o]);
    const F4 m = Sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    local[o] = {q.x / m, q.y / m, q.z / m, q.w / m};
  }

  for (int l = 0; l < kLanes; ++l) {
    for (int o = 0; o < 4; ++o) {
      Transform& joint = chain[base[l] + o];
      joint.SetLocalPositionWithoutNotification(Lane(position[o], l));
      if (o < 3) joint.SetLocalRotationWithoutNotification(Lane(local[o], l));
    }
    // What the setters' notifications would have marked: the finger's joints.
    chain[base[l]].SendTransformChanged(3);
  }
  return true;
}

}  // namespace

void SolveFourFingers(const BoneLengths& lengths, HandPoints& P, const Vector3f& normal, const Vector3f& forward,
                      float fan, Transform* chain) {
  constexpr int kBase[kLanes] = {5, 9, 13, 17};
  const float spreads[kLanes] = {1.5f * fan, 0.5f * fan, -0.5f * fan, -1.5f * fan};

  // p[o] lane l: landmark kBase[l] + o.
  V4 p[4];
  F4 length[4];
  V4 target;
  for (int l = 0; l < kLanes; ++l) {
    for (int o = 0; o < 4; ++o) {
      SetLane(p[o], l, P[kBase[l] + o]);
      length[o][l] = lengths[kBase[l] + o];
    }
    SetLane(target, l, QuatRotate(AxisAngleDegrees(normal, spreads[l]), forward));
  }
  const V4 wrist = Splat(P[0]);
  const Vector3f lateralOne = ::Cross(normal, forward);
  const V4 lateral = Splat(lateralOne);
  const V4 palmNormal = Splat(normal);

  // Knuckle fan: small deviations (1 degree up/down, 2 sideways) are kept.
  const V4 k = p[0] - wrist;
  const Q4 r1 = ShrinkAngle(Twist(lateral, k, target), 1.0f);
  const V4 k1 = Rotate(r1, k);
  const Q4 r2 = ShrinkAngle(Twist(palmNormal, k1, target), 2.0f);
  const Q4 r = Product(r2, r1);
  const M4 moves = Abs(r.w) < Splat(0.99999f);
  const V4 delta = Rotate(r, p[0]) - p[0];
  for (int o = 0; o < 4; ++o) p[o] = Select(moves, p[o] + delta, p[o]);
  if (moves[0]) {
    // The thumb hangs beside the index knuckle and moves with it.
    const Vector3f indexDelta = Lane(delta, 0);
    for (int i = 1; i < 5; ++i) P[i] += indexDelta;
  }

  // FingerPlane: the digit's direction and plane normal; flattened into it.
  V4 sum{};
  for (int o = 1; o < 4; ++o) sum = sum + (p[o] - p[0]);
  V4 dir = UnitOrZero(sum);
  V4 normalSum{};
  for (int j = 1; j < 4; ++j) {
    for (int o = j + 1; o < 4; ++o) normalSum = normalSum + Cross(p[j] - p[0], p[o] - p[0]);
  }
  V4 n = UnitOrZero(UnitOrZero(normalSum) + lateral);
  {
    // ProjectOnPlaneKeepLength(dir, n).
    const F4 length0 = Magnitude(n);
    n = Select(length0 < Splat(1e-6f), n, UnitOrZero(Cross(Cross(dir, n), dir)) * length0);
  }
  {
    // FlattenDigit.
    const V4 side = UnitOrZero(Cross(dir, n));
    for (int o = 1; o < 4; ++o) {
      const V4 v = p[o] - p[0];
      p[o] = p[0] + side * Dot(v, side) + dir * Dot(v, dir);
    }
  }
  n = Select(Dot(n, lateral) < Splat(0.0f), -n, n);
  V4 measured = (p[1] - p[0]) + (p[2] - p[0]) + (p[3] - p[0]);

  {
    // LimitKnuckleJoint.
    const V4 palmBone = p[0] - wrist;
    const V4 bone = p[1] - p[0];
    const Quaternionf q30 = AxisAngleDegrees(lateralOne, 30.0f);
    const Q4 q30s{Splat(q30.x), Splat(q30.y), Splat(q30.z), Splat(q30.w)};
    const Q4 q = LimitSwingTwist(bone, Cross(bone, n), Rotate(q30s, palmBone), Rotate(q30s, palmNormal),
                                 kKnuckleJointLimits);
    n = Rotate(q, n);
    RotateAbout(p, 1, p[0], q);
  }
  // LimitHingeJoints: 50 +- 60 degrees, then 40 +- 65 degrees of bend about n.
  for (int j = 2; j < 4; ++j) {
    const bool first = j == 2;
    const float restDeg = first ? 50.0f : 40.0f;
    const float range = first ? 120.0f : 130.0f;
    const V4 prev = p[j - 1] - p[j - 2];
    const V4 cur = p[j] - p[j - 1];
    const V4 rest = Rotate(AxisAngle(n, restDeg), prev);
    const Q4 q = ShrinkAngle(Twist(n, cur, rest), range / 2.0f);
    RotateAbout(p, j, p[j - 1], q);
  }
  {
    // RelengthDigit.
    const V4 u0 = UnitOrZero(p[0] - wrist);
    const V4 u1 = UnitOrZero(p[1] - p[0]);
    const V4 u2 = UnitOrZero(p[2] - p[1]);
    const V4 u3 = UnitOrZero(p[3] - p[2]);
    p[0] = wrist + u0 * length[0];
    p[1] = p[0] + u1 * length[1];
    p[2] = p[1] + u2 * length[2];
    p[3] = p[2] + u3 * length[3];
  }
  {
    // PullDigitToward(measured, 15 degrees).
    const V4 digit = (p[1] - p[0]) + (p[2] - p[0]) + (p[3] - p[0]);
    const Q4 q = LimitAngle(Between(digit, measured), Splat(15.0f));
    RotateAbout(p, 1, p[0], q);
    n = Rotate(q, n);
  }

  for (int l = 0; l < kLanes; ++l) {
    for (int o = 0; o < 4; ++o) P[kBase[l] + o] = Lane(p[o], l);
  }
  if (chain == nullptr) return;

  // WriteDigitChain: local x from the child back to the joint, z along -n.
  Q4 rotation[3];
  for (int o = 0; o < 3; ++o) rotation[o] = LookRotation(-n, Cross(p[o] - p[o + 1], n));
  if (!WriteFingerChains(chain, kBase, p, rotation)) {
    for (int l = 0; l < kLanes; ++l) {
      for (int o = 0; o < 4; ++o) {
        Transform& joint = chain[kBase[l] + o];
        joint.SetPosition(P[kBase[l] + o]);
        if (o < 3) joint.SetRotation(Lane(rotation[o], l));
      }
    }
  }
}
