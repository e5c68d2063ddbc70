#include "digit_lanes.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "qxm/hands/solver.h"
#include "qxm/quaternion.h"
#include "qxm/rotation.h"

namespace {

// Lane l of every value below belongs to digit l (index, middle, ring,
// little, thumb); lanes 5 to 7 only fill the second register and are never
// read. Only element-wise IEEE operations are used on whole lanes; the
// compiler may not reorder them, so each lane computes what the scalar
// expression written the same way computes.
using F4 = float __attribute__((vector_size(16)));
using M4 = int __attribute__((vector_size(16)));

// Eight lanes in two SSE registers: the baseline has no wider ones, and two
// independent halves cost little more than one on a latency-bound chain.
// The small operations on them are forced inline; called, they would pass
// every value through memory.
struct F {
  F4 lo, hi;
  float operator[](int l) const { return l < 4 ? lo[l] : hi[l - 4]; }
};
struct M {
  M4 lo, hi;
  int operator[](int l) const { return l < 4 ? lo[l] : hi[l - 4]; }
};

constexpr int kFingers = 4;
constexpr int kDigits = 5;
constexpr int kThumb = 4;
constexpr float kEps = 1e-6f;

[[gnu::always_inline]] inline void Put(F& v, int l, float s) {
  if (l < 4) {
    v.lo[l] = s;
  } else {
    v.hi[l - 4] = s;
  }
}

[[gnu::always_inline]] inline F operator+(F a, F b) { return {a.lo + b.lo, a.hi + b.hi}; }
[[gnu::always_inline]] inline F operator-(F a, F b) { return {a.lo - b.lo, a.hi - b.hi}; }
[[gnu::always_inline]] inline F operator*(F a, F b) { return {a.lo * b.lo, a.hi * b.hi}; }
[[gnu::always_inline]] inline F operator/(F a, F b) { return {a.lo / b.lo, a.hi / b.hi}; }
[[gnu::always_inline]] inline F operator-(F a) { return {-a.lo, -a.hi}; }
[[gnu::always_inline]] inline M operator<(F a, F b) { return {a.lo < b.lo, a.hi < b.hi}; }
[[gnu::always_inline]] inline M operator>(F a, F b) { return {a.lo > b.lo, a.hi > b.hi}; }
[[gnu::always_inline]] inline M operator>=(F a, F b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
[[gnu::always_inline]] inline M operator~(M a) { return {~a.lo, ~a.hi}; }

[[gnu::always_inline]] inline F Splat(float v) { return {F4{v, v, v, v}, F4{v, v, v, v}}; }
[[gnu::always_inline]] inline F4 Sqrt(F4 v) { return reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v))); }
[[gnu::always_inline]] inline F Sqrt(F v) { return {Sqrt(v.lo), Sqrt(v.hi)}; }
// std::fabs: the sign bit cleared.
[[gnu::always_inline]] inline F4 Abs(F4 v) {
  constexpr int kMagnitude = 0x7fffffff;
  return reinterpret_cast<F4>(reinterpret_cast<M4>(v) & M4{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}
[[gnu::always_inline]] inline F Abs(F v) { return {Abs(v.lo), Abs(v.hi)}; }
[[gnu::always_inline]] inline F4 Select(M4 mask, F4 yes, F4 no) {
  return reinterpret_cast<F4>((reinterpret_cast<M4>(yes) & mask) | (reinterpret_cast<M4>(no) & ~mask));
}
[[gnu::always_inline]] inline F Select(M mask, F yes, F no) {
  return {Select(mask.lo, yes.lo, no.lo), Select(mask.hi, yes.hi, no.hi)};
}

// Whether every lane of a digit is set.
bool AllOf(M mask) {
  for (int l = 0; l < kDigits; ++l) {
    if (!mask[l]) return false;
  }
  return true;
}

// Lanes 0 .. count-1 set, the others clear.
M FirstLanes(int count) {
  M mask{};
  for (int l = 0; l < 8; ++l) {
    if (l < 4) {
      mask.lo[l] = l < count ? -1 : 0;
    } else {
      mask.hi[l - 4] = l < count ? -1 : 0;
    }
  }
  return mask;
}

struct V {
  F x, y, z;
};
struct Q {
  F x, y, z, w;
};

[[gnu::always_inline]] inline V Splat(const Vector3f& v) { return {Splat(v.x), Splat(v.y), Splat(v.z)}; }
[[gnu::always_inline]] inline Q Splat(const Quaternionf& q) { return {Splat(q.x), Splat(q.y), Splat(q.z), Splat(q.w)}; }
[[gnu::always_inline]] inline Vector3f Lane(const V& v, int l) { return Vector3f(v.x[l], v.y[l], v.z[l]); }
[[gnu::always_inline]] inline Quaternionf Lane(const Q& q, int l) {
  return Quaternionf(q.x[l], q.y[l], q.z[l], q.w[l]);
}
[[gnu::always_inline]] inline void SetLane(V& v, int l, const Vector3f& s) {
  Put(v.x, l, s.x);
  Put(v.y, l, s.y);
  Put(v.z, l, s.z);
}
[[gnu::always_inline]] inline void SetLane(Q& q, int l, const Quaternionf& s) {
  Put(q.x, l, s.x);
  Put(q.y, l, s.y);
  Put(q.z, l, s.z);
  Put(q.w, l, s.w);
}
[[gnu::always_inline]] inline V Select(M mask, const V& yes, const V& no) {
  return {Select(mask, yes.x, no.x), Select(mask, yes.y, no.y), Select(mask, yes.z, no.z)};
}

[[gnu::always_inline]] inline V operator+(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
[[gnu::always_inline]] inline V operator-(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
[[gnu::always_inline]] inline V operator-(const V& a) { return {-a.x, -a.y, -a.z}; }
[[gnu::always_inline]] inline V operator*(const V& a, F s) { return {a.x * s, a.y * s, a.z * s}; }
[[gnu::always_inline]] inline V operator/(const V& a, F s) { return {a.x / s, a.y / s, a.z / s}; }
[[gnu::always_inline]] inline F Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
[[gnu::always_inline]] inline V Cross(const V& a, const V& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
[[gnu::always_inline]] inline F Magnitude(const V& v) { return Sqrt(Dot(v, v)); }

// UnitOrZero: v / |v| when |v| > 1e-5, else zero.
[[gnu::always_inline]] inline V UnitOrZero(const V& v) {
  const F m = Magnitude(v);
  return Select(m > Splat(1e-5f), v / m, V{});
}

// QuatRotate, written as the scalar one.
[[gnu::always_inline]] inline V Rotate(const Q& q, const V& v) {
  const F two = Splat(2.0f);
  const F one = Splat(1.0f);
  const F x2 = q.x * two, y2 = q.y * two, z2 = q.z * two;
  const F xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  const F xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  const F wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  return {(one - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
          (xy + wz) * v.x + (one - (xx + zz)) * v.y + (yz - wx) * v.z,
          (xz - wy) * v.x + (yz + wx) * v.y + (one - (xx + yy)) * v.z};
}

// QuatProduct a*b.
[[gnu::always_inline]] inline Q Product(const Q& a, const Q& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
[[gnu::always_inline]] inline Q Inverse(const Q& q) { return {-q.x, -q.y, -q.z, q.w}; }

// p = c + q(p - c) for the points of offsets first .. 3 in every lane.
void RotateAbout(V (&p)[4], int first, const V& c, const Q& q) {
  for (int k = first; k < 4; ++k) p[k] = c + Rotate(q, p[k] - c);
}

// Sum of the digit's three bones from its base, as the pull measures it.
[[gnu::always_inline]] inline V DigitSum(const V (&p)[4]) { return (p[1] - p[0]) + (p[2] - p[0]) + (p[3] - p[0]); }

// RotationToQuat of the matrix m(r, c) = mRC. A lane whose trace is not
// positive takes the case of its largest diagonal entry i (then j, k follow
// it round), with that case's operands chosen per lane, so every lane
// computes what the scalar function computes.
Q MatrixQuat(F m00, F m11, F m22, F m21, F m12, F m02, F m20, F m10, F m01) {
  const F tr = m00 + m11 + m22;
  F s = Sqrt(tr + Splat(1.0f));
  Q q;
  q.w = s * Splat(0.5f);
  s = Splat(0.5f) / s;
  q.x = (m21 - m12) * s;
  q.y = (m02 - m20) * s;
  q.z = (m10 - m01) * s;

  const M positive = tr > Splat(0.0f);
  if (!AllOf(positive)) {
    const M one = m11 > m00;                  // i = 1, else 0
    const M two = m22 > Select(one, m11, m00);  // i = 2
    const auto pick = [&](F i0, F i1, F i2) { return Select(two, i2, Select(one, i1, i0)); };
    const F mii = pick(m00, m11, m22);
    const F mjj = pick(m11, m22, m00);
    const F mkk = pick(m22, m00, m11);
    F t = Sqrt(mii - mjj - mkk + Splat(1.0f));
    const F half = t * Splat(0.5f);
    t = Splat(0.5f) / t;
    const F w = pick(m21 - m12, m02 - m20, m10 - m01) * t;
    const F jv = pick(m10 + m01, m21 + m12, m02 + m20) * t;
    const F kv = pick(m20 + m02, m01 + m10, m12 + m21) * t;
    q.x = Select(positive, q.x, pick(half, kv, jv));
    q.y = Select(positive, q.y, pick(jv, half, kv));
    q.z = Select(positive, q.z, pick(kv, jv, half));
    q.w = Select(positive, q.w, w);
  }
  const F len = Sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// QuatBetween through the from-to matrix of the general case. Lanes with a
// short vector or parallel directions are the identity there too; opposite
// directions go through the scalar function.
Q Between(const V& from, const V& to) {
  const F fl = Magnitude(from);
  const F tl = Magnitude(to);
  const V f = from / fl;
  const V t = to / tl;
  const F e = Dot(f, t);
  const V v = Cross(f, t);
  const F h = (Splat(1.0f) - e) / Dot(v, v);
  // Row-major from-to matrix; m(r, c) = a[3r + c].
  const F a0 = e + h * v.x * v.x;
  const F a1 = h * v.x * v.y - v.z;
  const F a2 = h * v.x * v.z + v.y;
  const F a3 = h * v.x * v.y + v.z;
  const F a4 = e + h * v.y * v.y;
  const F a5 = h * v.y * v.z - v.x;
  const F a6 = h * v.x * v.z - v.y;
  const F a7 = h * v.y * v.z + v.x;
  const F a8 = e + h * v.z * v.z;
  Q q = MatrixQuat(a0, a4, a8, a7, a5, a2, a6, a3, a1);

  for (int l = 0; l < kDigits; ++l) {
    const double el = static_cast<double>(e[l]);
    if (fl[l] < 1e-5f || tl[l] < 1e-5f || el > 0.999999) {
      SetLane(q, l, Quaternionf::identity());
    } else if (el < -0.999999) {
      SetLane(q, l, QuatBetween(Lane(from, l), Lane(to, l)));
    }
  }
  return q;
}

// QuatFromForwardUp through the basis matrix (columns x, y, z); the
// identity where it fails, as the chain writer starts from it.
Q LookRotation(const V& forward, const V& up) {
  const F fl = Magnitude(forward);
  const V z = forward / fl;
  const V xRaw = Cross(up, z);
  const F xl = Magnitude(xRaw);
  const V x = xRaw / xl;
  const V y = Cross(z, x);
  const F yLength2 = Dot(y, y);
  Q q = MatrixQuat(x.x, y.y, z.z, y.z, z.y, z.x, x.z, x.y, y.x);

  for (int l = 0; l < kDigits; ++l) {
    if (fl[l] < 1e-5f || xl[l] < 1e-5f || !(std::fabs(yLength2[l] - 1.0f) < 1e-6f)) {
      SetLane(q, l, Quaternionf::identity());
    }
  }
  return q;
}

// QuatTwistAboutAxis(zero, b, c, d, kEps).
Q Twist(const V& b, const V& c, const V& d) {
  const V n = UnitOrZero(b);
  const V pc = c - n * Dot(c, n);
  const F pcl = Magnitude(pc);
  const V pd = d - n * Dot(d, n);
  const F pdl = Magnitude(pd);
  const V uc = Select(pcl > Splat(1e-5f), pc / pcl, V{});
  const V ud = Select(pdl > Splat(1e-5f), pd / pdl, V{});
  const F cosine = Dot(uc, ud);
  Q q = Between(uc, ud);
  for (int l = 0; l < kDigits; ++l) {
    if (pcl[l] < kEps || pdl[l] < kEps) {
      SetLane(q, l, Quaternionf::identity());
    } else if (!(cosine[l] >= kEps - 1.0f)) {
      SetLane(q, l, QuatTwistAboutAxis(Vector3f::zero, Lane(b, l), Lane(c, l), Lane(d, l), kEps));
    }
  }
  return q;
}

// AxisHalfAngle with the sine and cosine of h per lane from the C runtime
// (libraries differ in their last bits, and each platform repeats its own),
// in the lanes of `mask`; the others keep `otherwise`.
Q AxisHalfAngle(M mask, const V& axis, F h, const Q& otherwise) {
  const V a = UnitOrZero(axis);
  Q r = otherwise;
  for (int l = 0; l < kDigits; ++l) {
    if (!mask[l]) continue;
    const float s = std::sin(h[l]);
    SetLane(r, l, Quaternionf(a.x[l] * s, a.y[l] * s, a.z[l] * s, std::cos(h[l])));
  }
  return r;
}

// 2 acos(c) in degrees per lane, c clamped into -1 .. 1.
F TurnDegrees(F c) {
  F theta{};
  for (int l = 0; l < kDigits; ++l) Put(theta, l, 2.0f * std::acos(std::clamp(c[l], -1.0f, 1.0f)) * kQuatRadToDeg);
  return theta;
}

// Half the angle in radians, as the scalar angle steps form it.
[[gnu::always_inline]] inline F HalfRadians(F degrees) {
  return degrees / Splat(360.0f) * Splat(2.0f) * Splat(3.1415927f) * Splat(0.5f);
}

// QuatShrinkAngle.
Q ShrinkAngle(const Q& q, float degrees) {
  const M negative = q.w < Splat(0.0f);
  const F s = Select(negative, Splat(-1.0f), Splat(1.0f));
  const F theta = TurnDegrees(Abs(q.w));
  const V axis = UnitOrZero(V{s * q.x, s * q.y, s * q.z});
  const F d = Splat(std::fabs(degrees));
  const F h = HalfRadians(theta - d);
  const Q identity = Splat(Quaternionf::identity());
  return AxisHalfAngle(~(d >= theta), axis, h, identity);
}

// QuatLimitAngle.
Q LimitAngle(const Q& q, F maxDegrees) {
  const M negative = q.w < Splat(0.0f);
  const Q p = {Select(negative, -q.x, q.x), Select(negative, -q.y, q.y), Select(negative, -q.z, q.z),
               Select(negative, -q.w, q.w)};
  const F theta = TurnDegrees(p.w);
  const F d = Abs(maxDegrees);
  const F h = HalfRadians(d);
  return AxisHalfAngle(~(d >= theta), UnitOrZero(V{p.x, p.y, p.z}), h, p);
}

// AxisAngleDegrees about a lane axis: the sine and cosine are the same in
// every lane.
Q AxisAngle(const V& axis, float degrees) {
  const float radians = QuatDegToRad(degrees);
  const F s = Splat(std::sin(radians * 0.5f));
  const V u = UnitOrZero(axis);
  return {u.x * s, u.y * s, u.z * s, Splat(std::cos(radians * 0.5f))};
}

// SwingTwistLimits per lane, with the differences LimitSwingTwist forms.
struct LaneLimits {
  F flexMax, sideMax, twistMax, absTwistMax, flexLeft, sideLeft;  // *Left: 1 - scale
};

LaneLimits MakeLaneLimits(const SwingTwistLimits (&digit)[kDigits]) {
  LaneLimits out{};
  for (int l = 0; l < kDigits; ++l) {
    const SwingTwistLimits& s = digit[l];
    Put(out.flexMax, l, s.flexMax);
    Put(out.sideMax, l, s.sideMax);
    Put(out.twistMax, l, s.twistMax);
    Put(out.absTwistMax, l, std::fabs(s.twistMax));
    Put(out.flexLeft, l, 1.0f - s.flexScale);
    Put(out.sideLeft, l, 1.0f - s.sideScale);
  }
  return out;
}

// LimitSwingTwist's correction for bone (d, s) against rest (R, N), for
// limits whose twistMax is positive in every lane.
Q LimitSwingTwist(const V& d, const V& s, V R, V N, const LaneLimits& limits) {
  const Q align = Between(d, R);
  const V alignedSide = Rotate(align, s);
  const Q twist = LimitAngle(Twist(R, N, alignedSide), limits.absTwistMax);
  N = Rotate(twist, N);

  F k{};
  for (int l = 0; l < kDigits; ++l) Put(k, l, RotationAngle(Lane(twist, l)) / limits.twistMax[l]);
  const F flexMax = limits.flexMax * (Splat(1.0f) - limits.flexLeft * (k * k));
  const F sideMax = limits.sideMax * (Splat(1.0f) - limits.sideLeft * (k * k));

  const V bendAxis = Cross(R, N);
  const Q bend = LimitAngle(Twist(bendAxis, R, d), Abs(flexMax));
  R = Rotate(bend, R);
  N = Rotate(bend, N);

  const Q sideways = LimitAngle(Twist(N, R, d), Abs(sideMax));
  R = Rotate(sideways, R);

  const Q toLimit = Between(d, R);
  const V movedSide = Rotate(toLimit, s);
  const Q roll = Twist(R, movedSide, N);
  return Product(roll, toLimit);
}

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

// Each digit joint's SetPosition(p) and, but for the tip, SetRotation(q),
// in lanes: the local position is the point taken through every node from
// the root down (InverseTransformPoint), the local rotation the normalised
// q relative to the parent's world rotation built from the parent upwards
// (GetRotation), on the locals this pass wrote. False (nothing written)
// when the chain is not linked as a hand chain or a node on the way has a
// scale, where the scalar setters take over.
bool WriteDigitChains(Transform* chain, const int (&base)[kDigits], const V (&p)[4], const Q (&rotation)[3]) {
  const Transform* above[kMaxAbove + 1];
  int count = 0;
  if (!NodesAbove(chain[0], above, count)) return false;
  for (int i = 0; i < count; ++i) {
    if (ClassifyScale(above[i]->GetLocalScale()) != NoScale) return false;
  }
  for (int l = 0; l < kDigits; ++l) {
    for (int o = 0; o < 4; ++o) {
      const Transform& joint = chain[base[l] + o];
      if (joint.GetParent() != (o == 0 ? &chain[0] : &chain[base[l] + o - 1])) return false;
      if (o < 3 && ClassifyScale(joint.GetLocalScale()) != NoScale) return false;
    }
  }

  const Quaternionf wristRotation = chain[0].GetRotation();
  V position[4];
  Q local[3];
  for (int o = 0; o < 4; ++o) {
    V v = p[o];
    for (int i = 0; i < count; ++i) {
      v = Rotate(Inverse(Splat(above[i]->GetLocalRotation())), v - Splat(above[i]->GetLocalPosition()));
    }
    for (int j = 0; j < o; ++j) v = Rotate(Inverse(local[j]), v - position[j]);
    position[o] = v;
    if (o == 3) break;

    Q parent = Splat(wristRotation);
    if (o > 0) {
      parent = local[o - 1];
      for (int j = o - 2; j >= 0; --j) parent = Product(local[j], parent);
      for (int i = count - 1; i >= 0; --i) parent = Product(Splat(above[i]->GetLocalRotation()), parent);
    }
    const Q q = Product(Inverse(parent), rotation[o]);
    const F m = Sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    local[o] = {q.x / m, q.y / m, q.z / m, q.w / m};
  }

  for (int l = 0; l < kDigits; ++l) {
    for (int o = 0; o < 4; ++o) {
      Transform& joint = chain[base[l] + o];
      joint.SetLocalPositionWithoutNotification(Lane(position[o], l));
      if (o < 3) joint.SetLocalRotationWithoutNotification(Lane(local[o], l));
    }
    // What the setters' notifications would have marked: the digit's joints.
    chain[base[l]].SendTransformChanged(3);
  }
  return true;
}

// RelengthDigit in the lanes of `mask`.
void Relength(M mask, const V& wrist, const F (&length)[4], V (&p)[4]) {
  const V u0 = UnitOrZero(p[0] - wrist);
  const V u1 = UnitOrZero(p[1] - p[0]);
  const V u2 = UnitOrZero(p[2] - p[1]);
  const V u3 = UnitOrZero(p[3] - p[2]);
  V q[4];
  q[0] = wrist + u0 * length[0];
  q[1] = q[0] + u1 * length[1];
  q[2] = q[1] + u2 * length[2];
  q[3] = q[2] + u3 * length[3];
  for (int o = 0; o < 4; ++o) p[o] = Select(mask, q[o], p[o]);
}

static_assert(kKnuckleJointLimits.twistMax > 0.0f && kThumbSecondBoneLimits.twistMax > 0.0f);

}  // namespace

void SolveDigits(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                 const Vector3f& forward, float fan, Transform* chain) {
  constexpr int kBase[kDigits] = {5, 9, 13, 17, 1};
  const float spreads[kFingers] = {1.5f * fan, 0.5f * fan, -0.5f * fan, -1.5f * fan};

  // The thumb's rest frame needs only the palm; it overlaps the fingers'
  // first steps.
  Vector3f restDir;
  Vector3f restSide;
  ThumbRestFrame(side, normal, forward, restDir, restSide);

  // p[o] lane l: landmark kBase[l] + o. Until the thumb joins, its lanes
  // repeat the index finger.
  V p[4];
  F length[4];
  V target;
  Vector3f fingerTarget[kFingers];
  for (int l = 0; l < kFingers; ++l) fingerTarget[l] = QuatRotate(AxisAngleDegrees(normal, spreads[l]), forward);
  for (int l = 0; l < 8; ++l) {
    const int d = l < kFingers ? l : 0;
    for (int o = 0; o < 4; ++o) {
      SetLane(p[o], l, P[kBase[d] + o]);
      Put(length[o], l, lengths[kBase[l < kDigits ? l : kThumb] + o]);
    }
    SetLane(target, l, fingerTarget[d]);
  }
  const V wrist = Splat(P[0]);
  const Vector3f lateralOne = ::Cross(normal, forward);
  const V lateral = Splat(lateralOne);
  const V palmNormal = Splat(normal);

  // Knuckle fan: small deviations (1 degree up/down, 2 sideways) are kept.
  const V k = p[0] - wrist;
  const Q r1 = ShrinkAngle(Twist(lateral, k, target), 1.0f);
  const V k1 = Rotate(r1, k);
  const Q r2 = ShrinkAngle(Twist(palmNormal, k1, target), 2.0f);
  const Q r = Product(r2, r1);
  const M moves = Abs(r.w) < Splat(0.99999f);
  const V delta = Rotate(r, p[0]) - p[0];
  for (int o = 0; o < 4; ++o) p[o] = Select(moves, p[o] + delta, p[o]);
  if (moves[0]) {
    // The thumb hangs beside the index knuckle and moves with it.
    const Vector3f indexDelta = Lane(delta, 0);
    for (int i = 1; i < 5; ++i) P[i] += indexDelta;
  }

  // FingerPlane: the digit's direction and plane normal; flattened into it.
  V sum{};
  for (int o = 1; o < 4; ++o) sum = sum + (p[o] - p[0]);
  V dir = UnitOrZero(sum);
  V normalSum{};
  for (int j = 1; j < 4; ++j) {
    for (int o = j + 1; o < 4; ++o) normalSum = normalSum + Cross(p[j] - p[0], p[o] - p[0]);
  }
  V n = UnitOrZero(UnitOrZero(normalSum) + lateral);
  {
    // ProjectOnPlaneKeepLength(dir, n).
    const F length0 = Magnitude(n);
    n = Select(length0 < Splat(1e-6f), n, UnitOrZero(Cross(Cross(dir, n), dir)) * length0);
  }
  {
    // FlattenDigit.
    const V across = UnitOrZero(Cross(dir, n));
    for (int o = 1; o < 4; ++o) {
      const V v = p[o] - p[0];
      p[o] = p[0] + across * Dot(v, across) + dir * Dot(v, dir);
    }
  }
  n = Select(Dot(n, lateral) < Splat(0.0f), -n, n);

  // The thumb's own first steps; then it takes its lanes.
  Vector3f thumbNormal = FlattenThumb(P, restDir, restSide);
  const Vector3f thumbMeasured = DigitSum(P, 1);
  TurnThumbBase(P, forward, restDir, restSide, thumbNormal);
  for (int l = kThumb; l < 8; ++l) {
    for (int o = 0; o < 4; ++o) SetLane(p[o], l, P[1 + o]);
    SetLane(n, l, thumbNormal);
  }
  V measured = DigitSum(p);
  for (int l = kThumb; l < 8; ++l) SetLane(measured, l, thumbMeasured);

  {
    // The fingers' knuckle joint (LimitKnuckleJoint), the thumb's second
    // bone; the rest frame of a finger is its palm bone turned 30 degrees
    // about the lateral axis.
    const Q q30 = Splat(AxisAngleDegrees(lateralOne, 30.0f));
    V restDirection = Rotate(q30, p[0] - wrist);
    V restNormal = Rotate(q30, palmNormal);
    const Vector3f thumbRestNormal = ::Cross(restDir, restSide);
    for (int l = kThumb; l < 8; ++l) {
      SetLane(restDirection, l, restDir);
      SetLane(restNormal, l, thumbRestNormal);
    }
    static const LaneLimits limits = MakeLaneLimits(
        {kKnuckleJointLimits, kKnuckleJointLimits, kKnuckleJointLimits, kKnuckleJointLimits, kThumbSecondBoneLimits});
    const V bone = p[1] - p[0];
    const Q q = LimitSwingTwist(bone, Cross(bone, n), restDirection, restNormal, limits);
    n = Rotate(q, n);
    RotateAbout(p, 1, p[0], q);
  }
  // LimitHingeJoints: 50 +- 60 degrees, then 40 +- 65 degrees of bend about n.
  for (int j = 2; j < 4; ++j) {
    const bool first = j == 2;
    const float restDeg = first ? 50.0f : 40.0f;
    const float range = first ? 120.0f : 130.0f;
    const V prev = p[j - 1] - p[j - 2];
    const V cur = p[j] - p[j - 1];
    const V rest = Rotate(AxisAngle(n, restDeg), prev);
    const Q q = ShrinkAngle(Twist(n, cur, rest), range / 2.0f);
    RotateAbout(p, j, p[j - 1], q);
  }
  // A finger is relengthed before it is pulled toward its measured
  // direction (15 degrees at most), the thumb after (30 degrees).
  const M fingers = FirstLanes(kFingers);
  Relength(fingers, wrist, length, p);
  {
    F maxPull = Splat(15.0f);
    Put(maxPull, kThumb, 30.0f);
    const Q q = LimitAngle(Between(DigitSum(p), measured), maxPull);
    RotateAbout(p, 1, p[0], q);
    n = Rotate(q, n);
  }
  Relength(~fingers, wrist, length, p);

  for (int l = 0; l < kDigits; ++l) {
    for (int o = 0; o < 4; ++o) P[kBase[l] + o] = Lane(p[o], l);
  }
  if (chain == nullptr) return;

  // WriteDigitChain: local x from the child back to the joint, z along -n.
  Q rotation[3];
  for (int o = 0; o < 3; ++o) rotation[o] = LookRotation(-n, Cross(p[o] - p[o + 1], n));
  if (!WriteDigitChains(chain, kBase, p, rotation)) {
    for (int l = 0; l < kDigits; ++l) {
      for (int o = 0; o < 4; ++o) {
        Transform& joint = chain[kBase[l] + o];
        joint.SetPosition(P[kBase[l] + o]);
        if (o < 3) joint.SetRotation(Lane(rotation[o], l));
      }
    }
  }
}
