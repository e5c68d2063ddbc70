// Each function of the lanes' math against its scalar twin, byte for
// byte, over random operands and the degenerate ones that take the scalar
// branches (short, parallel, opposite, NaN): a divergence names the
// function. Every case runs in every used lane.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "digit_steps.h"
#include "lane_math.h"
#include "qxm/hands/limits.h"
#include "qxm/rotation.h"
#include "test_rotations.h"

using namespace qxm::hands;

namespace {

namespace lm = lane_math;
using lm::kLanes;
using lm::kUsedLanes;

// NaN operands check that a lane and the scalar twin both give NaN together; SameBits treats any
// two NaNs as equal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Vectors of assorted lengths, including ones below the 1e-5 and 1e-6
// cut-offs, zero and NaN.
std::vector<Vector3f> Vectors(std::mt19937& rng, int count) {
  // The fixed vectors come first so every count includes them: zero, unit, length 2, length 3e-6
  // (between the 1e-6 and 1e-5 cut-offs), length about 7.07e-7 (below both) and one with a NaN x.
  std::vector<Vector3f> v = {Vector3f::zero, Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, -2.0f, 0.0f),
                             Vector3f(3e-6f, 0.0f, 0.0f), Vector3f(0.0f, 5e-7f, 5e-7f), Vector3f(kNaN, 1.0f, 0.0f)};
  // The random lengths are 10 to a uniform power in [-6, 2), so the exponents, not the lengths,
  // are spread evenly.
  std::uniform_real_distribution<float> scale(-6.0f, 2.0f);
  while (static_cast<int>(v.size()) < count) {
    v.push_back(qxm_test::RandomDirection(rng) * std::pow(10.0f, scale(rng)));
  }
  return v;
}

// Pairs: random ones, and a vector with itself scaled, reversed, nearly
// reversed, nearly parallel, zero or NaN.
std::vector<std::array<Vector3f, 2>> Pairs(std::mt19937& rng) {
  const std::vector<Vector3f> v = Vectors(rng, 60);
  std::vector<std::array<Vector3f, 2>> pairs;
  // Consecutive vectors form the random pairs, 59 of them from 60 vectors.
  for (size_t i = 0; i + 1 < v.size(); ++i) pairs.push_back({v[i], v[i + 1]});
  for (const Vector3f& a : v) {
    // across is perpendicular to a and about 1e-4 of its length, because |(0.3, 0.5, -0.8)| is
    // about 0.99. So -a + across is nearly opposite a, and a + across is nearly parallel to it.
    const Vector3f across = Cross(a, Vector3f(0.3f, 0.5f, -0.8f)) * 1e-4f;
    for (const Vector3f& b : {a * 2.5f, -a, -a + across, a + across, Vector3f::zero, Vector3f(0.0f, kNaN, 0.0f)}) {
      pairs.push_back({a, b});
    }
  }
  return pairs;
}

std::vector<Quaternionf> Rotations(std::mt19937& rng) {
  // The fixed rotations are the identity, its negation, a half turn about x, a tiny turn, a turn
  // with negative w, and one with a NaN component. The random ones follow.
  std::vector<Quaternionf> q = {Quaternionf::identity(), Quaternionf(0.0f, 0.0f, 0.0f, -1.0f),
                                Quaternionf(1.0f, 0.0f, 0.0f, 0.0f), Normalize(Quaternionf(1e-4f, 0.0f, 0.0f, 1.0f)),
                                Normalize(Quaternionf(0.0f, 0.3f, 0.0f, -0.95f)), Quaternionf(kNaN, 0.0f, 0.0f, 1.0f)};
  for (int i = 0; i < 60; ++i) q.push_back(qxm_test::RandomRotation(rng));
  return q;
}

// Same bits, component by component. Which operand's NaN a product of two
// NaNs keeps follows the compiler's operand order, so NaN matches NaN.
template <typename T>
bool SameBits(const T& a, const T& b) {
  // The type must be made of whole floats, so a Vector3f is compared as 3 floats and a Quaternionf
  // as 4.
  static_assert(sizeof a % sizeof(float) == 0);
  float x[sizeof a / sizeof(float)];
  float y[sizeof a / sizeof(float)];
  std::memcpy(x, &a, sizeof a);
  std::memcpy(y, &b, sizeof b);
  for (size_t i = 0; i < sizeof a / sizeof(float); ++i) {
    if (std::isnan(x[i]) && std::isnan(y[i])) continue;
    // memcmp compares raw bits. So +0 and -0 differ, and a NaN against a number fails.
    if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) return false;
  }
  return true;
}

// Runs the cases kUsedLanes at a time (each case in lane i % kUsedLanes,
// the spare lanes repeating lane 0) and compares every used lane with the
// scalar function on its case.
template <typename Case, typename Result>
void ExpectLanesAreScalar(const std::vector<Case>& cases,
                          const std::function<void(const Case (&)[kLanes], Result (&)[kLanes])>& lanes,
                          const std::function<Result(const Case&, int lane)>& scalar) {
  ASSERT_FALSE(cases.empty());
  // Each pass shifts which lane a case lands in, so every case runs once in every used lane. With
  // kUsedLanes = 5, shift 2 and first 10, lanes 0 to 4 take cases 12, 13, 14, 10 and 11.
  for (int shift = 0; shift < kUsedLanes; ++shift) {
    for (size_t first = 0; first < cases.size(); first += kUsedLanes) {
      Case batch[kLanes];
      size_t index[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        // Spare lanes take the case at first. The final % cases.size() wraps a short last batch
        // back to the start of the list instead of reading past its end.
        index[l] = (first + static_cast<size_t>(l < kUsedLanes ? (l + shift) % kUsedLanes : 0)) % cases.size();
        batch[l] = cases[index[l]];
      }
      Result got[kLanes];
      lanes(batch, got);
      for (int l = 0; l < kUsedLanes; ++l) {
        // Only the used lanes are checked. The scalar twin gets the lane index so that tests with
        // per-lane parameters (limits) can pick the same one.
        EXPECT_TRUE(SameBits(got[l], scalar(batch[l], l))) << "case " << index[l] << " in lane " << l;
      }
    }
  }
}

template <typename Case>
lm::V LaneVectors(const Case (&batch)[kLanes], int which) {
  lm::V v;
  // Lane l gets entry which of batch[l], so entry 0 of every case fills one lane vector and entry
  // 1 fills another.
  for (int l = 0; l < kLanes; ++l) SetLane(v, l, batch[l][which]);
  return v;
}

template <typename Case>
lm::Q LaneRotations(const Case (&batch)[kLanes], int which) {
  lm::Q q;
  for (int l = 0; l < kLanes; ++l) SetLane(q, l, batch[l][which]);
  return q;
}

template <typename T, typename Lanes>
void Unpack(const Lanes& v, T (&out)[kLanes]) {
  // Every lane is read back, spare ones too, although only the used lanes are compared.
  for (int l = 0; l < kLanes; ++l) out[l] = Lane(v, l);
}

using Pair = std::array<Vector3f, 2>;
using Triple = std::array<Vector3f, 3>;
using Quad = std::array<Vector3f, 4>;
using RotationPair = std::array<Quaternionf, 2>;

// The four-lane steps the smoothing chains are written in, each against
// the scalar operation on every lane, with a float on either side where
// the chains use one: zeros of both signs, subnormals, infinities and NaN
// among random operands.
TEST(LaneMath, FourLaneStepsAreTheScalarOperations) {
  // The fixed floats are signed zeros, ±1, 1e-7, a subnormal (-4e-39), 3e38 (near the float limit,
  // so sums and products overflow), both infinities and NaN. Random values then fill the list to
  // 64, with magnitudes 10 to a power in [-8, 4) and a random sign.
  std::mt19937 rng(29);
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 1e-7f, -4e-39f, 3e38f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), kNaN};
  std::uniform_real_distribution<float> exponent(-8.0f, 4.0f);
  std::uniform_int_distribution<int> sign(0, 1);
  while (values.size() < 64) values.push_back((sign(rng) ? -1.0f : 1.0f) * std::pow(10.0f, exponent(rng)));

  // Function pointers: GCC's vector type would lose its attribute as a
  // template argument.
  using Binary = float (*)(float, float);
  using LaneBinary = lm::F4 (*)(lm::F4, lm::F4);
  struct Op {
    const char* name;
    LaneBinary lanes;
    Binary scalar;
  };
  // Each row pairs a four-lane expression with the same expression on plain floats. The Select
  // rows check that a mask picks lane by lane as the ternary does, including how comparisons with
  // NaN fall.
  const Op ops[] = {
      {"a + b", [](lm::F4 a, lm::F4 b) { return a + b; }, [](float a, float b) { return a + b; }},
      {"a - b", [](lm::F4 a, lm::F4 b) { return a - b; }, [](float a, float b) { return a - b; }},
      {"a * b", [](lm::F4 a, lm::F4 b) { return a * b; }, [](float a, float b) { return a * b; }},
      {"a / b", [](lm::F4 a, lm::F4 b) { return a / b; }, [](float a, float b) { return a / b; }},
      {"a * 0.4f", [](lm::F4 a, lm::F4) { return a * 0.4f; }, [](float a, float) { return a * 0.4f; }},
      {"0.6f - b", [](lm::F4, lm::F4 b) { return 0.6f - b; }, [](float, float b) { return 0.6f - b; }},
      {"a / 5.0f", [](lm::F4 a, lm::F4) { return a / 5.0f; }, [](float a, float) { return a / 5.0f; }},
      {"1e-4f + b", [](lm::F4, lm::F4 b) { return 1e-4f + b; }, [](float, float b) { return 1e-4f + b; }},
      {"-a", [](lm::F4 a, lm::F4) { return -a; }, [](float a, float) { return -a; }},
      {"Abs(a)", [](lm::F4 a, lm::F4) { return lm::Abs(a); }, [](float a, float) { return std::fabs(a); }},
      {"Sqrt(a)", [](lm::F4 a, lm::F4) { return lm::Sqrt(a); }, [](float a, float) { return std::sqrt(a); }},
      {"a < b ? a : b", [](lm::F4 a, lm::F4 b) { return lm::Select(a < b, a, b); },
       [](float a, float b) { return a < b ? a : b; }},
      {"a > b ? a : b", [](lm::F4 a, lm::F4 b) { return lm::Select(a > b, a, b); },
       [](float a, float b) { return a > b ? a : b; }},
      {"a >= b ? a : b", [](lm::F4 a, lm::F4 b) { return lm::Select(a >= b, a, b); },
       [](float a, float b) { return a >= b ? a : b; }},
      {"a > 1e-7f ? a : b", [](lm::F4 a, lm::F4 b) { return lm::Select(a > 1e-7f, a, b); },
       [](float a, float b) { return a > 1e-7f ? a : b; }},
      {"not a < b ? a : b", [](lm::F4 a, lm::F4 b) { return lm::Select(~(a < b), a, b); },
       [](float a, float b) { return !(a < b) ? a : b; }},
      {"Clamp(a, b - 0.6f, b + 0.6f)",
       [](lm::F4 a, lm::F4 b) { return lm::Clamp(a, b - 0.6f, b + 0.6f); },
       [](float a, float b) { return lm::Clamp(a, b - 0.6f, b + 0.6f); }},
      {"Clamp(a, -|b|, |b|)", [](lm::F4 a, lm::F4 b) { return lm::Clamp(a, -lm::Abs(b), lm::Abs(b)); },
       [](float a, float b) { return lm::Clamp(a, -std::fabs(b), std::fabs(b)); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    for (size_t i = 0; i < values.size(); ++i) {
      // Lanes 0 .. 2 as the chains fill them by Three, lane 3 repeating 0.
      const float a[3] = {values[i], values[(i + 1) % values.size()], values[(i + 2) % values.size()]};
      // b uses different strides over the list (7, 5, 3) than a, so each a value meets many
      // different b values, not only its neighbours.
      const float b[3] = {values[(i * 7 + 3) % values.size()], values[(i * 5 + 1) % values.size()],
                          values[(i * 3 + 2) % values.size()]};
      // Lane 3 is filled as lane 0 by Three, so it is compared against a[0] and b[0] through l %
      // 3.
      const lm::F4 got = op.lanes(lm::Three(a[0], a[1], a[2]), lm::Three(b[0], b[1], b[2]));
      for (int l = 0; l < 4; ++l) {
        const float want = op.scalar(a[l % 3], b[l % 3]);
        EXPECT_TRUE(SameBits(got[l], want)) << a[l % 3] << ", " << b[l % 3] << " in lane " << l;
      }
    }
  }
  // Splat4 fills all four lanes.
  for (float v : values) {
    const lm::F4 s = lm::Splat4(v);
    for (int l = 0; l < 4; ++l) EXPECT_TRUE(SameBits(s[l], v));
  }
}

TEST(LaneMath, VectorStepsAreUnitOrZeroProjectOnPlaneKeepLengthCrossMagnitudeAndDot) {
  std::mt19937 rng(3);
  const std::vector<Pair> pairs = Pairs(rng);
  // Each vector step is compared on the same list of pairs, so the scalar branches for short,
  // parallel and NaN inputs are reached in every lane.
  ExpectLanesAreScalar<Pair, Vector3f>(
      pairs, [](const Pair(&b)[kLanes], Vector3f(&out)[kLanes]) { Unpack(UnitOrZero(LaneVectors(b, 0)), out); },
      [](const Pair& c, int) { return UnitOrZero(c[0]); });
  ExpectLanesAreScalar<Pair, Vector3f>(
      pairs,
      [](const Pair(&b)[kLanes], Vector3f(&out)[kLanes]) {
        Unpack(ProjectOnPlaneKeepLength(LaneVectors(b, 0), LaneVectors(b, 1)), out);
      },
      [](const Pair& c, int) {
        // The scalar form changes its second argument in place and returns whether it did. The
        // result compared is v as it is left, so a lane must also leave a too-short vector
        // unchanged.
        Vector3f v = c[1];
        ProjectOnPlaneKeepLength(c[0], v);
        return v;
      });
  ExpectLanesAreScalar<Pair, Vector3f>(
      pairs,
      [](const Pair(&b)[kLanes], Vector3f(&out)[kLanes]) { Unpack(Cross(LaneVectors(b, 0), LaneVectors(b, 1)), out); },
      [](const Pair& c, int) { return Cross(c[0], c[1]); });
  ExpectLanesAreScalar<Pair, Vector3f>(
      pairs,
      [](const Pair(&b)[kLanes], Vector3f(&out)[kLanes]) {
        // Magnitude and Dot are packed into one vector with z = 0, so a single bitwise comparison
        // covers both scalar results.
        const lm::F m = Magnitude(LaneVectors(b, 0));
        const lm::F d = Dot(LaneVectors(b, 0), LaneVectors(b, 1));
        for (int l = 0; l < kLanes; ++l) out[l] = Vector3f(m[l], d[l], 0.0f);
      },
      [](const Pair& c, int) { return Vector3f(Magnitude(c[0]), Dot(c[0], c[1]), 0.0f); });
}

TEST(LaneMath, RotateAndProductAreQuatRotateAndQuatProduct) {
  std::mt19937 rng(5);
  const std::vector<Quaternionf> q = Rotations(rng);
  // As many vectors as rotations are drawn, so each rotation gets a vector to turn.
  const std::vector<Vector3f> v = Vectors(rng, static_cast<int>(q.size()));
  std::vector<std::pair<Quaternionf, Vector3f>> rotated;
  std::vector<RotationPair> products;
  for (size_t i = 0; i < q.size(); ++i) {
    rotated.push_back({q[i], v[i]});
    // The second factor is taken at (i * 7 + 3) % size. With 66 rotations, 7 shares no factor with
    // 66, so every rotation appears once as a partner.
    products.push_back({q[i], q[(i * 7 + 3) % q.size()]});
  }
  using Rotated = std::pair<Quaternionf, Vector3f>;
  ExpectLanesAreScalar<Rotated, Vector3f>(
      rotated,
      [](const Rotated(&b)[kLanes], Vector3f(&out)[kLanes]) {
        lm::Q r;
        lm::V p;
        for (int l = 0; l < kLanes; ++l) {
          SetLane(r, l, b[l].first);
          SetLane(p, l, b[l].second);
        }
        Unpack(Rotate(r, p), out);
      },
      [](const Rotated& c, int) { return QuatRotate(c.first, c.second); });
  ExpectLanesAreScalar<RotationPair, Quaternionf>(
      products,
      [](const RotationPair(&b)[kLanes], Quaternionf(&out)[kLanes]) {
        Unpack(Product(LaneRotations(b, 0), LaneRotations(b, 1)), out);
      },
      [](const RotationPair& c, int) { return QuatProduct(c[0], c[1]); });
}

TEST(LaneMath, MatrixQuatIsRotationToQuat) {
  std::mt19937 rng(7);
  std::vector<std::array<float, 9>> matrices;  // row order
  for (const Quaternionf& q : Rotations(rng)) {
    // Each test rotation becomes a matrix read out row by row, so the matrix-to-quaternion step
    // starts from matrices the library itself produced.
    Matrix3x3f m;
    QuatToRotation3x3(q, m);
    std::array<float, 9> rows;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) rows[3 * r + c] = m.Get(r, c);
    }
    matrices.push_back(rows);
  }
  // Half turns: the trace is -1, each diagonal entry in turn the largest.
  matrices.push_back({1, 0, 0, 0, -1, 0, 0, 0, -1});
  matrices.push_back({-1, 0, 0, 0, 1, 0, 0, 0, -1});
  matrices.push_back({-1, 0, 0, 0, -1, 0, 0, 0, 1});
  using Rows = std::array<float, 9>;
  ExpectLanesAreScalar<Rows, Quaternionf>(
      matrices,
      [](const Rows(&b)[kLanes], Quaternionf(&out)[kLanes]) {
        lm::F m[9];
        for (int l = 0; l < kLanes; ++l) {
          for (int i = 0; i < 9; ++i) Put(m[i], l, b[l][i]);
        }
        // m(r, c) = m[3r + c].
        Unpack(lm::MatrixQuat(m[0], m[4], m[8], m[7], m[5], m[2], m[6], m[3], m[1]), out);
      },
      [](const Rows& r, int) {
        Quaternionf q;
        RotationToQuat(Matrix3x3f(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]), q);
        return q;
      });
}

TEST(LaneMath, BetweenIsQuatBetween) {
  std::mt19937 rng(11);
  ExpectLanesAreScalar<Pair, Quaternionf>(
      Pairs(rng),
      [](const Pair(&b)[kLanes], Quaternionf(&out)[kLanes]) {
        // Between is run on the full pair list, which includes opposite and nearly opposite
        // vectors, where the axis is not defined by their cross product.
        Unpack(Between(LaneVectors(b, 0), LaneVectors(b, 1)), out);
      },
      [](const Pair& c, int) { return QuatBetween(c[0], c[1]); });
}

TEST(LaneMath, LookRotationIsQuatFromForwardUpStartingFromIdentity) {
  std::mt19937 rng(13);
  ExpectLanesAreScalar<Pair, Quaternionf>(
      Pairs(rng),
      [](const Pair(&b)[kLanes], Quaternionf(&out)[kLanes]) {
        Unpack(LookRotation(LaneVectors(b, 0), LaneVectors(b, 1)), out);
      },
      [](const Pair& c, int) {
        // q is seeded with the identity before the call, and the lane form is held to the result
        // of that seeded call for every pair, the degenerate ones included.
        Quaternionf q = Quaternionf::identity();
        QuatFromForwardUp(c[0], c[1], q);
        return q;
      });
}

TEST(LaneMath, TwistIsQuatTwistAboutAxis) {
  std::mt19937 rng(17);
  std::vector<Triple> triples;
  for (const Pair& p : Pairs(rng)) {
    // Each pair yields three layouts: a random unit vector in the first slot, the same vector in
    // the last slot, and a case whose second operand is the first scaled by 3.
    const Vector3f axis = qxm_test::RandomDirection(rng);
    triples.push_back({axis, p[0], p[1]});
    triples.push_back({p[0], p[1], axis});
    triples.push_back({p[0], p[0] * 3.0f, p[1]});  // c along the axis
  }
  ExpectLanesAreScalar<Triple, Quaternionf>(
      triples,
      [](const Triple(&b)[kLanes], Quaternionf(&out)[kLanes]) {
        Unpack(Twist(LaneVectors(b, 0), LaneVectors(b, 1), LaneVectors(b, 2)), out);
      },
      [](const Triple& c, int) { return QuatTwistAboutAxis(Vector3f::zero, c[0], c[1], c[2], 1e-6f); });
}

TEST(LaneMath, AngleStepsAreQuatShrinkAngleQuatLimitAngleAndAxisAngleDegrees) {
  std::mt19937 rng(19);
  const std::vector<Quaternionf> rotations = Rotations(rng);
  // The angles cover zero, a small one, the 15 and 65 degree sizes, a negative one and one past
  // 180.
  for (float degrees : {0.0f, 1.0f, 15.0f, 65.0f, -30.0f, 200.0f}) {
    SCOPED_TRACE(degrees);
    ExpectLanesAreScalar<Quaternionf, Quaternionf>(
        rotations,
        [degrees](const Quaternionf(&b)[kLanes], Quaternionf(&out)[kLanes]) {
          lm::Q q;
          for (int l = 0; l < kLanes; ++l) SetLane(q, l, b[l]);
          Unpack(ShrinkAngle(q, degrees), out);
        },
        [degrees](const Quaternionf& q, int) { return QuatShrinkAngle(q, degrees); });
    // The limit differs per lane in the solver (the thumb's pull).
    const auto limit = [degrees](int lane) { return lane % 2 ? degrees : 0.5f * degrees + 3.0f; };
    ExpectLanesAreScalar<Quaternionf, Quaternionf>(
        rotations,
        [limit](const Quaternionf(&b)[kLanes], Quaternionf(&out)[kLanes]) {
          lm::Q q;
          lm::F maxDegrees;
          for (int l = 0; l < kLanes; ++l) {
            SetLane(q, l, b[l]);
            Put(maxDegrees, l, limit(l));
          }
          Unpack(LimitAngle(q, maxDegrees), out);
        },
        [limit](const Quaternionf& q, int lane) { return QuatLimitAngle(q, limit(lane)); });
    ExpectLanesAreScalar<Quaternionf, Quaternionf>(
        rotations,
        [degrees](const Quaternionf(&b)[kLanes], Quaternionf(&out)[kLanes]) {
          lm::V axis;
          // The axis is the rotation's vector part, so the identity gives a zero axis and the NaN
          // rotation a NaN one.
          for (int l = 0; l < kLanes; ++l) SetLane(axis, l, Vector3f(b[l].x, b[l].y, b[l].z));
          Unpack(AxisAngle(axis, degrees), out);
        },
        [degrees](const Quaternionf& q, int) { return AxisAngleDegrees(Vector3f(q.x, q.y, q.z), degrees); });
  }
}

TEST(LaneMath, LimitSwingTwistIsLimitSwingTwist) {
  // The solver's limits, the thumb's in the last lane.
  const SwingTwistLimits limits[kUsedLanes] = {kKnuckleJointLimits, kKnuckleJointLimits, kKnuckleJointLimits,
                                               kKnuckleJointLimits, kThumbSecondBoneLimits};
  const lm::LaneLimits laneLimits = lm::MakeLaneLimits(limits);
  std::mt19937 rng(23);
  std::vector<Quad> frames;
  const std::vector<Vector3f> v = Vectors(rng, 80);
  for (size_t i = 0; i + 3 < v.size(); ++i) {
    const Vector3f rest = qxm_test::RandomDirection(rng);
    const Vector3f restNormal = Cross(rest, qxm_test::RandomDirection(rng));
    // Bones near their rest frame (within and beyond the limits) and anywhere.
    const Quaternionf near = AxisAngleDegrees(qxm_test::RandomDirection(rng), 20.0f * static_cast<float>(i % 5));
    frames.push_back({QuatRotate(near, rest), QuatRotate(near, restNormal), rest, restNormal});
    frames.push_back({v[i], v[i + 1], v[i + 2], v[i + 3]});
    // This bone points straight against its rest direction, the case where the swing has no unique
    // axis.
    frames.push_back({-rest, restNormal, rest, restNormal});
  }
  ExpectLanesAreScalar<Quad, Quaternionf>(
      frames,
      [&laneLimits](const Quad(&b)[kLanes], Quaternionf(&out)[kLanes]) {
        Unpack(LimitSwingTwist(LaneVectors(b, 0), LaneVectors(b, 1), LaneVectors(b, 2), LaneVectors(b, 3), laneLimits),
               out);
      },
      [&limits](const Quad& c, int lane) {
        // The scalar LimitSwingTwist takes BoneFrames and may change them. Only its returned
        // rotation is compared, using the lane's own limit set.
        BoneFrame bone{c[0], c[1]};
        BoneFrame rest{c[2], c[3]};
        return LimitSwingTwist(bone, rest, limits[lane]);
      });
}

// SetDigitPoses against SetPosition and SetRotation joint by joint, on a
// hand chain at the root and under a turned forearm; under a scaled one it
// declines and writes nothing.
TEST(LaneMath, SetDigitPosesIsSetPositionAndSetRotation) {
  // Lanes 0 to 3 write the digits based at joints 5, 9, 13 and 17, and lane 4 writes the digit
  // based at joint 1. This is the same lane order as the limits test.
  constexpr int kBase[kUsedLanes] = {5, 9, 13, 17, 1};
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> coordinate(-0.2f, 0.2f);
  // Mount 0 keeps the chain at the root. Mount 1 parents it to a moved and turned forearm. Mount 2
  // also scales that forearm by 2, where the call is expected to decline.
  for (int mount = 0; mount < 3; ++mount) {
    for (int round = 0; round < 8; ++round) {
      const std::string where = "mount " + std::to_string(mount) + ", round " + std::to_string(round);
      auto scalarSlot = std::make_unique<HandSlot>(0);
      auto laneSlot = std::make_unique<HandSlot>(0);
      Transform scalarForearm;
      Transform laneForearm;
      const Quaternionf wrist = qxm_test::RandomRotation(rng);
      // Both slots get the same forearm, parenting and wrist rotation, so the two chains differ
      // only in how the digits are written.
      for (auto [slot, forearm] : {std::pair{scalarSlot.get(), &scalarForearm}, std::pair{laneSlot.get(), &laneForearm}}) {
        if (mount > 0) {
          forearm->SetPosition(Vector3f(0.3f, -0.1f, 1.2f));
          forearm->SetRotation(Normalize(Quaternionf(0.2f, -0.5f, 0.1f, 0.8f)));
          if (mount == 2) forearm->SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
          slot->outputChain[0].SetParent(forearm, KeepWorldPose);
        }
        slot->outputChain[0].SetRotation(wrist);
      }

      // Each digit gets four positions and three rotations: the tip takes a position only, since
      // tips keep an identity local rotation.
      lm::V p[4];
      lm::Q rotation[3];
      for (int l = 0; l < kLanes; ++l) {
        for (int o = 0; o < 4; ++o) {
          SetLane(p[o], l, Vector3f(coordinate(rng), coordinate(rng), coordinate(rng)));
          if (o < 3) SetLane(rotation[o], l, qxm_test::RandomRotation(rng));
        }
      }
      Transform* chain = laneSlot->outputChain;
      // The return value reports whether anything was written. It is expected false only under the
      // scaled forearm.
      const bool written = lm::SetDigitPoses(chain, kBase, p, rotation);
      EXPECT_EQ(written, mount < 2) << where;
      if (written) {
        for (int l = 0; l < kUsedLanes; ++l) {
          for (int o = 0; o < 4; ++o) {
            // The reference sets the world position and then the world rotation of base + o, joint
            // by joint and lane by lane.
            Transform& joint = scalarSlot->outputChain[kBase[l] + o];
            joint.SetPosition(Lane(p[o], l));
            if (o < 3) joint.SetRotation(Lane(rotation[o], l));
          }
        }
      }
      // All 21 joints are compared, including the wrist and any joint not written. After a
      // declined call, the lane chain must therefore match the untouched reference bit for bit,
      // and so must the changed flags.
      for (int j = 0; j < kHandJoints; ++j) {
        const Transform& a = scalarSlot->outputChain[j];
        const Transform& b = chain[j];
        EXPECT_TRUE(SameBits(a.GetLocalPosition(), b.GetLocalPosition())) << where << ", joint " << j;
        EXPECT_TRUE(SameBits(a.GetLocalRotation(), b.GetLocalRotation())) << where << ", joint " << j;
        EXPECT_EQ(a.GetChangedFlag(), b.GetChangedFlag()) << where << ", joint " << j;
      }
    }
  }
}

}  // namespace
