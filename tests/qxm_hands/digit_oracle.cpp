#include "digit_oracle.h"

#include <cmath>

#include "digit_steps.h"
#include "qxm/hands/limits.h"
#include "qxm/rotation.h"

namespace {

constexpr float kEps = 1e-6f;

}  // namespace

void SolveFinger(const BoneLengths& lengths, HandPoints& P, const Vector3f& normal, const Vector3f& forward, int start,
                 int end, float spreadDeg, Transform* chain) {
  const int m = end - 4;
  const Vector3f lateral = Cross(normal, forward);

  // Knuckle fan: small deviations (1 degree up/down, 2 sideways) are kept.
  const Vector3f target = QuatRotate(AxisAngleDegrees(normal, spreadDeg), forward);
  const Vector3f k = P[m] - P[0];
  const Quaternionf r1 = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, lateral, k, target, kEps), 1.0f);
  const Vector3f k1 = QuatRotate(r1, k);
  const Quaternionf r2 = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, normal, k1, target, kEps), 2.0f);
  const Quaternionf r = QuatProduct(r2, r1);
  if (std::fabs(r.w) < 0.99999f) {
    const Vector3f delta = QuatRotate(r, P[m]) - P[m];
    for (int i = start; i < end; ++i) P[i] += delta;
  }

  Vector3f n;
  Vector3f dir;
  FingerPlane(P, m, end, lateral, n, dir);
  if (Dot(n, lateral) < 0.0f) n = -n;
  const Vector3f measured = DigitSum(P, m);
  LimitKnuckleJoint(P, m, end, lateral, normal, n);
  LimitHingeJoints(P, n, m, end);
  RelengthDigit(lengths, m, P);
  const Quaternionf q = PullDigitToward(measured, P, m, end, 15.0f);
  n = QuatRotate(q, n);
  if (chain != nullptr) WriteDigitChain(chain, P, m, end, n);
}

void SolveThumb(uint8_t side, const BoneLengths& lengths, HandPoints& P, const Vector3f& normal,
                const Vector3f& forward, Transform* chain) {
  Vector3f restDir;
  Vector3f restSide;
  ThumbRestFrame(side, normal, forward, restDir, restSide);

  Vector3f n = FlattenThumb(P, restDir, restSide);
  const Vector3f measured = DigitSum(P, 1);

  LimitThumbBase(P, forward, restDir, restSide, n);
  LimitHingeJoints(P, n, 1, 5);
  const Quaternionf q = PullDigitToward(measured, P, 1, 5, 30.0f);
  n = QuatRotate(q, n);
  RelengthDigit(lengths, 1, P);
  if (chain != nullptr) WriteDigitChain(chain, P, 1, 5, n);
}
