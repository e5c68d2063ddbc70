// QXM's lanes: the math the digit lanes need on eight floats at a time,
// and the four-float steps the smoothing chains take on three axes at once.
// Each function is its scalar twin (named beside it) applied lane by lane,
// bit for bit.
//
// Every float operation is the one the scalar function performs, on the
// same operands in the same order. A branch of the scalar code is taken per
// lane by selecting between both results; a lane that leaves the common
// path (a degenerate or opposite direction) goes through the scalar
// function itself, and acos, sin and cos come from the C runtime lane by
// lane (libraries differ in their last bits). Only lanes 0 .. kUsedLanes-1
// are filled with care and read back; the others only fill the registers.
//
// Two forms of the registers, chosen at compile time: SSE registers where
// the target has SSE2, plain float arrays elsewhere (or with
// LUMACAST_QXM_SCALAR_LANES defined, so both forms are tested on one
// machine). Element-wise IEEE operations are the same in both.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

#include "qxm/hands/limits.h"
#include "qxm/quaternion.h"
#include "qxm/rotation.h"
#include "qxm/transform.h"
#include "qxm/vector.h"

#if defined(__SSE2__) && !defined(LUMACAST_QXM_SCALAR_LANES)
#define QXM_LANES_SSE 1
#include <emmintrin.h>
// The small operations on registers are forced inline; called, they would
// pass every value through memory. (Kept defined for the lane code of the
// files that include this.)
#define QXM_LANE_OP [[gnu::always_inline]] inline
#else
#define QXM_LANES_SSE 0
// Forced inline, the unrolled loops of the plain form only slow the build.
#define QXM_LANE_OP inline
#endif

namespace qxm::hands::lane_math {
// The forms differ in layout: each has its own names, so objects of both
// never mix in one program.
#if QXM_LANES_SSE
inline namespace sse {
#else
inline namespace scalar {
#endif

constexpr int kLanes = 8;
constexpr int kUsedLanes = 5;

// The registers' form: F4 and M4 hold four floats and four lane masks (all
// bits set or clear). The rest of this header, and the smoothing chains'
// three axes side by side, are written on them.
#if QXM_LANES_SSE

// GCC's vector types: element-wise operators, a float operand standing for
// itself in every lane, comparisons giving masks.
using F4 = float __attribute__((vector_size(16)));
using M4 = int __attribute__((vector_size(16)));

QXM_LANE_OP F4 Splat4(float v) { return F4{v, v, v, v}; }
QXM_LANE_OP F4 Sqrt(F4 v) { return reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v))); }
// std::fabs: the sign bit cleared.
QXM_LANE_OP F4 Abs(F4 v) {
  constexpr int kMagnitude = 0x7fffffff;
  return reinterpret_cast<F4>(reinterpret_cast<M4>(v) & M4{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}
QXM_LANE_OP F4 Select(M4 mask, F4 yes, F4 no) {
  return reinterpret_cast<F4>((reinterpret_cast<M4>(yes) & mask) | (reinterpret_cast<M4>(no) & ~mask));
}

#else

// One float per lane; each operator is the loop the SSE form does in its
// register.
struct F4 {
  float v[4];
  float operator[](int l) const { return v[l]; }
  float& operator[](int l) { return v[l]; }
};
struct M4 {
  int v[4];
  int operator[](int l) const { return v[l]; }
  int& operator[](int l) { return v[l]; }
};

QXM_LANE_OP F4 Splat4(float v) { return F4{v, v, v, v}; }

template <typename Op>
QXM_LANE_OP F4 Each(F4 a, F4 b, Op op) {
  F4 r;
  for (int l = 0; l < 4; ++l) r.v[l] = op(a.v[l], b.v[l]);
  return r;
}
template <typename Op>
QXM_LANE_OP M4 Compare(F4 a, F4 b, Op op) {
  M4 r;
  for (int l = 0; l < 4; ++l) r.v[l] = op(a.v[l], b.v[l]) ? -1 : 0;
  return r;
}

// Each operator also takes a float on either side, as the vector types do.
#define QXM_LANE_ARITHMETIC(op)                                                                       \
  QXM_LANE_OP F4 operator op(F4 a, F4 b) { return Each(a, b, [](float x, float y) { return x op y; }); } \
  QXM_LANE_OP F4 operator op(F4 a, float b) { return a op Splat4(b); }                                  \
  QXM_LANE_OP F4 operator op(float a, F4 b) { return Splat4(a) op b; }
#define QXM_LANE_COMPARISON(op)                                                                          \
  QXM_LANE_OP M4 operator op(F4 a, F4 b) { return Compare(a, b, [](float x, float y) { return x op y; }); } \
  QXM_LANE_OP M4 operator op(F4 a, float b) { return a op Splat4(b); }                                     \
  QXM_LANE_OP M4 operator op(float a, F4 b) { return Splat4(a) op b; }
QXM_LANE_ARITHMETIC(+)
QXM_LANE_ARITHMETIC(-)
QXM_LANE_ARITHMETIC(*)
QXM_LANE_ARITHMETIC(/)
QXM_LANE_COMPARISON(<)
QXM_LANE_COMPARISON(>)
QXM_LANE_COMPARISON(>=)
#undef QXM_LANE_ARITHMETIC
#undef QXM_LANE_COMPARISON

QXM_LANE_OP F4 operator-(F4 a) { return Each(a, a, [](float x, float) { return -x; }); }
QXM_LANE_OP M4 operator~(M4 a) {
  for (int l = 0; l < 4; ++l) a.v[l] = ~a.v[l];
  return a;
}

QXM_LANE_OP F4 Sqrt(F4 v) { return Each(v, v, [](float x, float) { return std::sqrt(x); }); }
QXM_LANE_OP F4 Abs(F4 v) { return Each(v, v, [](float x, float) { return std::fabs(x); }); }
QXM_LANE_OP F4 Select(M4 mask, F4 yes, F4 no) {
  for (int l = 0; l < 4; ++l) yes.v[l] = mask.v[l] ? yes.v[l] : no.v[l];
  return yes;
}

#endif

// Three values in lanes 0 .. 2; lane 3 repeats lane 0, so it computes
// nothing the others do not.
QXM_LANE_OP F4 Three(float a, float b, float c) { return F4{a, b, c, a}; }

// The scalar clamp the smoothing chains use, and its lanes.
inline float Clamp(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}
QXM_LANE_OP F4 Clamp(F4 v, F4 lo, F4 hi) { return Select(v < lo, lo, Select(v > hi, hi, v)); }

// Eight lanes in two halves: the SSE baseline has no wider registers, and
// two independent halves cost little more than one on a latency-bound
// chain.
struct F {
  F4 lo, hi;
  float operator[](int l) const { return l < 4 ? lo[l] : hi[l - 4]; }
};
struct M {
  M4 lo, hi;
  int operator[](int l) const { return l < 4 ? lo[l] : hi[l - 4]; }
};

QXM_LANE_OP void Put(F& v, int l, float s) {
  if (l < 4) {
    v.lo[l] = s;
  } else {
    v.hi[l - 4] = s;
  }
}

QXM_LANE_OP F operator+(F a, F b) { return {a.lo + b.lo, a.hi + b.hi}; }
QXM_LANE_OP F operator-(F a, F b) { return {a.lo - b.lo, a.hi - b.hi}; }
QXM_LANE_OP F operator*(F a, F b) { return {a.lo * b.lo, a.hi * b.hi}; }
QXM_LANE_OP F operator/(F a, F b) { return {a.lo / b.lo, a.hi / b.hi}; }
QXM_LANE_OP F operator-(F a) { return {-a.lo, -a.hi}; }
QXM_LANE_OP M operator<(F a, F b) { return {a.lo < b.lo, a.hi < b.hi}; }
QXM_LANE_OP M operator>(F a, F b) { return {a.lo > b.lo, a.hi > b.hi}; }
QXM_LANE_OP M operator>=(F a, F b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
QXM_LANE_OP M operator~(M a) { return {~a.lo, ~a.hi}; }

QXM_LANE_OP F Splat(float v) { return {Splat4(v), Splat4(v)}; }
QXM_LANE_OP F Sqrt(F v) { return {Sqrt(v.lo), Sqrt(v.hi)}; }
QXM_LANE_OP F Abs(F v) { return {Abs(v.lo), Abs(v.hi)}; }
QXM_LANE_OP F Select(M mask, F yes, F no) {
  return {Select(mask.lo, yes.lo, no.lo), Select(mask.hi, yes.hi, no.hi)};
}

// Lanes 0 .. count-1 set, the others clear.
inline M FirstLanes(int count) {
  M mask{};
  for (int l = 0; l < kLanes; ++l) {
    if (l < 4) {
      mask.lo[l] = l < count ? -1 : 0;
    } else {
      mask.hi[l - 4] = l < count ? -1 : 0;
    }
  }
  return mask;
}

// Whether every used lane is set.
inline bool AllOf(M mask) {
  for (int l = 0; l < kUsedLanes; ++l) {
    if (!mask[l]) return false;
  }
  return true;
}

struct V {
  F x, y, z;
};
struct Q {
  F x, y, z, w;
};

QXM_LANE_OP V Splat(const Vector3f& v) { return {Splat(v.x), Splat(v.y), Splat(v.z)}; }
QXM_LANE_OP Q Splat(const Quaternionf& q) { return {Splat(q.x), Splat(q.y), Splat(q.z), Splat(q.w)}; }
QXM_LANE_OP Vector3f Lane(const V& v, int l) { return Vector3f(v.x[l], v.y[l], v.z[l]); }
QXM_LANE_OP Quaternionf Lane(const Q& q, int l) {
  return Quaternionf(q.x[l], q.y[l], q.z[l], q.w[l]);
}
QXM_LANE_OP void SetLane(V& v, int l, const Vector3f& s) {
  Put(v.x, l, s.x);
  Put(v.y, l, s.y);
  Put(v.z, l, s.z);
}
QXM_LANE_OP void SetLane(Q& q, int l, const Quaternionf& s) {
  Put(q.x, l, s.x);
  Put(q.y, l, s.y);
  Put(q.z, l, s.z);
  Put(q.w, l, s.w);
}
QXM_LANE_OP V Select(M mask, const V& yes, const V& no) {
  return {Select(mask, yes.x, no.x), Select(mask, yes.y, no.y), Select(mask, yes.z, no.z)};
}

QXM_LANE_OP V operator+(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
QXM_LANE_OP V operator-(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
QXM_LANE_OP V operator-(const V& a) { return {-a.x, -a.y, -a.z}; }
QXM_LANE_OP V operator*(const V& a, F s) { return {a.x * s, a.y * s, a.z * s}; }
QXM_LANE_OP V operator/(const V& a, F s) { return {a.x / s, a.y / s, a.z / s}; }
// Dot.
QXM_LANE_OP F Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Cross.
QXM_LANE_OP V Cross(const V& a, const V& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Magnitude.
QXM_LANE_OP F Magnitude(const V& v) { return Sqrt(Dot(v, v)); }

// UnitOrZero: v / |v| when |v| > 1e-5, else zero.
QXM_LANE_OP V UnitOrZero(const V& v) {
  const F m = Magnitude(v);
  return Select(m > Splat(1e-5f), v / m, V{});
}

// ProjectOnPlaneKeepLength(n, v): v made perpendicular to n, keeping |v|.
QXM_LANE_OP V ProjectOnPlaneKeepLength(const V& n, const V& v) {
  const F length = Magnitude(v);
  return Select(length < Splat(1e-6f), v, UnitOrZero(Cross(Cross(n, v), n)) * length);
}

// QuatRotate.
QXM_LANE_OP V Rotate(const Q& q, const V& v) {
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
QXM_LANE_OP Q Product(const Q& a, const Q& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Inverse of a unit quaternion.
QXM_LANE_OP Q Inverse(const Q& q) { return {-q.x, -q.y, -q.z, q.w}; }

// RotationToQuat of the matrix m(r, c) = mRC. A lane whose trace is not
// positive takes the case of its largest diagonal entry i (then j, k follow
// it round), with that case's operands chosen per lane.
inline Q MatrixQuat(F m00, F m11, F m22, F m21, F m12, F m02, F m20, F m10, F m01) {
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
    const M one = m11 > m00;                    // i = 1, else 0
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

// QuatBetween, through the from-to matrix of the general case. Lanes with a
// short vector or parallel directions are the identity there too; opposite
// directions go through the scalar function.
inline Q Between(const V& from, const V& to) {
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

  for (int l = 0; l < kUsedLanes; ++l) {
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
// identity where it fails (the scalar function leaves its output alone
// there, and the chain writer starts from the identity).
inline Q LookRotation(const V& forward, const V& up) {
  const F fl = Magnitude(forward);
  const V z = forward / fl;
  const V xRaw = Cross(up, z);
  const F xl = Magnitude(xRaw);
  const V x = xRaw / xl;
  const V y = Cross(z, x);
  const F yLength2 = Dot(y, y);
  Q q = MatrixQuat(x.x, y.y, z.z, y.z, z.y, z.x, x.z, x.y, y.x);

  for (int l = 0; l < kUsedLanes; ++l) {
    if (fl[l] < 1e-5f || xl[l] < 1e-5f || !(std::fabs(yLength2[l] - 1.0f) < 1e-6f)) {
      SetLane(q, l, Quaternionf::identity());
    }
  }
  return q;
}

// The tolerance every twist of the hand solver passes.
constexpr float kTwistEps = 1e-6f;

// QuatTwistAboutAxis(zero, b, c, d, kTwistEps).
inline Q Twist(const V& b, const V& c, const V& d) {
  const V n = UnitOrZero(b);
  const V pc = c - n * Dot(c, n);
  const F pcl = Magnitude(pc);
  const V pd = d - n * Dot(d, n);
  const F pdl = Magnitude(pd);
  const V uc = Select(pcl > Splat(1e-5f), pc / pcl, V{});
  const V ud = Select(pdl > Splat(1e-5f), pd / pdl, V{});
  const F cosine = Dot(uc, ud);
  Q q = Between(uc, ud);
  for (int l = 0; l < kUsedLanes; ++l) {
    if (pcl[l] < kTwistEps || pdl[l] < kTwistEps) {
      SetLane(q, l, Quaternionf::identity());
    } else if (!(cosine[l] >= kTwistEps - 1.0f)) {
      SetLane(q, l, QuatTwistAboutAxis(Vector3f::zero, Lane(b, l), Lane(c, l), Lane(d, l), kTwistEps));
    }
  }
  return q;
}

// AxisHalfAngle with the sine and cosine of h per lane from the C runtime
// (libraries differ in their last bits, and each platform repeats its own),
// in the lanes of `mask`; the others keep `otherwise`.
inline Q AxisHalfAngle(M mask, const V& axis, F h, const Q& otherwise) {
  const V a = UnitOrZero(axis);
  Q r = otherwise;
  for (int l = 0; l < kUsedLanes; ++l) {
    if (!mask[l]) continue;
    const float s = std::sin(h[l]);
    SetLane(r, l, Quaternionf(a.x[l] * s, a.y[l] * s, a.z[l] * s, std::cos(h[l])));
  }
  return r;
}

// 2 acos(c) in degrees per lane, c clamped into -1 .. 1.
inline F TurnDegrees(F c) {
  F theta{};
  for (int l = 0; l < kUsedLanes; ++l) {
    Put(theta, l, 2.0f * std::acos(std::clamp(c[l], -1.0f, 1.0f)) * kQuatRadToDeg);
  }
  return theta;
}

// Half the angle in radians, as the scalar angle steps form it.
QXM_LANE_OP F HalfRadians(F degrees) {
  return degrees / Splat(360.0f) * Splat(2.0f) * Splat(3.1415927f) * Splat(0.5f);
}

// QuatShrinkAngle.
inline Q ShrinkAngle(const Q& q, float degrees) {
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
inline Q LimitAngle(const Q& q, F maxDegrees) {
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
inline Q AxisAngle(const V& axis, float degrees) {
  const float radians = QuatDegToRad(degrees);
  const F s = Splat(std::sin(radians * 0.5f));
  const V u = UnitOrZero(axis);
  return {u.x * s, u.y * s, u.z * s, Splat(std::cos(radians * 0.5f))};
}

// SwingTwistLimits per lane, with the differences LimitSwingTwist forms.
struct LaneLimits {
  F flexMax, sideMax, twistMax, absTwistMax, flexLeft, sideLeft;  // *Left: 1 - scale
};

inline LaneLimits MakeLaneLimits(const SwingTwistLimits (&lane)[kUsedLanes]) {
  LaneLimits out{};
  for (int l = 0; l < kUsedLanes; ++l) {
    const SwingTwistLimits& s = lane[l];
    Put(out.flexMax, l, s.flexMax);
    Put(out.sideMax, l, s.sideMax);
    Put(out.twistMax, l, s.twistMax);
    Put(out.absTwistMax, l, std::fabs(s.twistMax));
    Put(out.flexLeft, l, 1.0f - s.flexScale);
    Put(out.sideLeft, l, 1.0f - s.sideScale);
  }
  return out;
}

// LimitSwingTwist's correction for bone {d, s} against rest {R, N}, for
// limits whose twistMax is positive in every lane.
inline Q LimitSwingTwist(const V& d, const V& s, V R, V N, const LaneLimits& limits) {
  const Q align = Between(d, R);
  const V alignedSide = Rotate(align, s);
  const Q twist = LimitAngle(Twist(R, N, alignedSide), limits.absTwistMax);
  N = Rotate(twist, N);

  F k{};
  for (int l = 0; l < kUsedLanes; ++l) Put(k, l, RotationAngle(Lane(twist, l)) / limits.twistMax[l]);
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

// The nodes above `joint`, the root first; false when there are more than
// the room here.
constexpr int kMaxAbove = 16;
inline bool NodesAbove(const Transform& joint, const Transform* (&above)[kMaxAbove + 1], int& count) {
  count = 0;
  for (const Transform* a = &joint; a != nullptr; a = a->GetParent()) {
    if (count == kMaxAbove + 1) return false;
    above[count++] = a;
  }
  for (int i = 0; i < count / 2; ++i) std::swap(above[i], above[count - 1 - i]);
  return true;
}

// Transform::SetPosition(p[o]) and, but for the last, SetRotation(q[o]) on
// the four joints chain[base[l]] .. chain[base[l] + 3] of every used lane l,
// each joint the child of the one before and the first the child of
// chain[0], in lanes: the local position is the point taken through every
// node from the root down (InverseTransformPoint), the local rotation the
// normalised q relative to the parent's world rotation built from the
// parent upwards (GetRotation), on the locals this pass wrote. The writes
// notify nothing: that is the caller's. False (nothing written) when the
// chain is not linked so or a node on the way has a scale, where the scalar
// setters are the way.
inline bool SetDigitPoses(Transform* chain, const int (&base)[kUsedLanes], const V (&p)[4], const Q (&rotation)[3]) {
  const Transform* above[kMaxAbove + 1];
  int count = 0;
  if (!NodesAbove(chain[0], above, count)) return false;
  for (int i = 0; i < count; ++i) {
    if (ClassifyScale(above[i]->GetLocalScale()) != NoScale) return false;
  }
  for (int l = 0; l < kUsedLanes; ++l) {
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

  for (int l = 0; l < kUsedLanes; ++l) {
    for (int o = 0; o < 4; ++o) {
      Transform& joint = chain[base[l] + o];
      joint.SetLocalPositionWithoutNotification(Lane(position[o], l));
      if (o < 3) joint.SetLocalRotationWithoutNotification(Lane(local[o], l));
    }
  }
  return true;
}

}  // namespace sse / scalar
}  // namespace qxm::hands::lane_math

#undef QXM_LANES_SSE
