/*
 * Corrects a fitted skeleton, held in a PoseCache, joint by joint. It aims each arm at its
 * detected wrist, limits the neck's swing and twist, twists each shoulder relative to its collar,
 * and limits each collar and each joint's change from the previous frame. Last comes a smoothed
 * shoulder aim and twist. RefineTorso is ShapeTorso followed by LimitJointChange, and ShapeTorso
 * runs the neck, both shoulder twists and then the collars, in that order. All turns go through
 * the cache, and the previous frame's transforms give the reference for the collar and
 * joint-change limits.
 */
#include "qxm/body/refine.h"

#include <algorithm>
#include <cmath>

#include "body_geometry.h"
#include "qxm/hands/limits.h"

namespace qxm::body {

using hands::AxisAngleDegrees;
using hands::BoneFrame;
using hands::LimitSwingTwist;
using hands::ProjectOnPlaneKeepLength;
using hands::RotationAngle;
using hands::VectorSmoother;

namespace {

constexpr float kEps = 1e-6f;

// One collar against its two targets (direction and normal).
void LimitOneCollar(PoseCache& skeleton, const Transform* prev, int c, int s, const Vector3f& first,
                    const Vector3f& second) {
  // The shoulder's world rotation is saved before the collar moves and restored at the end.
  const Quaternionf shoulder = skeleton.Rotation(s);

  BoneFrame bone{skeleton.Axis(c, Vector3f::right), skeleton.Axis(c, Vector3f::up)};
  BoneFrame rest{first, second};
  const Quaternionf r = LimitSwingTwist(bone, rest, {30.0f, 40.0f, 10.0f, 0.8f, 0.8f});
  skeleton.Turn(c, r);

  // The collar's local twist about its own x axis is then pulled part way toward the previous
  // frame's.
  const Vector3f a = QuatRotate(prev[c].GetLocalRotation(), Vector3f::right);
  const Quaternionf local = skeleton.Joints()[c].GetLocalRotation();
  const Vector3f b = QuatRotate(local, Vector3f::right);
  const Quaternionf t = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, Vector3f::right, b, a, kEps), 2.0f);
  skeleton.SetLocalRotation(c, Normalize(QuatProduct(t, local)));

  // The arm keeps its world pose; only the collar moved.
  skeleton.SetRotation(s, shoulder);
}

}  // namespace

// The target is 0.8 of W projected onto the camera ray through the detected wrist, plus 0.2 of W,
// kept within 98 percent of reach from S. Example: detected (0, 0, 2) and W (0.1, 0, 1) give T =
// (0.02, 0, 1).
Vector3f WristRayTarget(const Vector3f& detected, const Vector3f& W, const Vector3f& S, float reach) {
  const Vector3f d = UnitOrZero(detected);
  const Vector3f T = d * (0.8f * Dot(W, d)) + W * 0.2f;
  if (Magnitude(T - S) >= reach) return S + UnitOrZero(T - S) * (0.98f * reach);
  return T;
}

// Lengths come from the skeleton itself. The shoulder first aims the wrist at T. A twist of at
// most 5 degrees about its forward axis then moves the elbow toward the bend found from T, and a
// twist of the elbow about its own axis brings the wrist onto T.
void RefineArm(const BodyPoints& points, PoseCache& skeleton, const ArmJoints& arm) {
  const int s = arm.shoulder, e = arm.elbow, w = arm.wrist;
  const Vector3f S = skeleton.Position(s);
  const Vector3f E = skeleton.Position(e);
  const Vector3f W = skeleton.Position(w);
  const float upper = Magnitude(S - E);
  const float fore = Magnitude(W - E);
  const Vector3f T = WristRayTarget(points[w], W, S, upper + fore);
  skeleton.Turn(s, QuatBetween(W - S, T - S));
  const Vector3f E1 = skeleton.Position(e);
  // Placed from the wrist end, so the lengths are passed in reverse order.
  const Vector3f E2 = PlaceMiddleJoint(T, S, E1, fore, upper);

  const Vector3f zs = skeleton.Axis(s, Vector3f::forward);
  skeleton.Turn(s, QuatLimitAngle(QuatTwistAboutAxis(S, S + zs, E1, E2, kEps), 5.0f));

  const Vector3f E3 = skeleton.Position(e);
  const Vector3f W3 = skeleton.Position(w);
  const Vector3f ze = skeleton.Axis(e, Vector3f::forward);
  skeleton.Turn(e, QuatTwistAboutAxis(E3, E3 + ze, W3, T, kEps));
}

void CorrectNeck(PoseCache& skeleton) {
  const auto P = [&](int i) { return skeleton.Position(i); };
  const Vector3f P6 = P(6), P7 = P(7), P8 = P(8), P9 = P(9);
  // The rest frame is the torso's up (8 to 7) and its back, taken as the negated normal through 13
  // - 14 and the up and projected to keep it perpendicular to the up. The neck bone frame, from 7
  // toward 6, is limited against it by turning joint 7.
  const Vector3f n = UnitOrZero(Cross(P(13) - P(14), P7 - P8));
  const Vector3f c = UnitOrZero(P6 - P7);
  const Vector3f b = UnitOrZero(Cross(P6 - P9, P7 - P9));
  const Vector3f up = UnitOrZero(P7 - P8);
  Vector3f back = -UnitOrZero(n);
  ProjectOnPlaneKeepLength(up, back);
  BoneFrame bone{c, Cross(b, c)};
  BoneFrame rest{up, back};
  const Quaternionf r = LimitSwingTwist(bone, rest, {50.0f, 45.0f, 70.0f, 0.7f, 0.3f});
  skeleton.Turn(7, r);
}

void AdjustShoulderTwist(PoseCache& skeleton, float angle, const ArmJoints& arm) {
  const int collar = arm.collar, shoulder = arm.shoulder;
  const Vector3f xs = skeleton.Axis(shoulder, Vector3f::right);
  const Vector3f ys = skeleton.Axis(shoulder, Vector3f::up);
  const Vector3f xc = skeleton.Axis(collar, Vector3f::right);
  const Vector3f yc = skeleton.Axis(collar, Vector3f::up);

  // The target is the collar's up axis, turned by `angle` about the collar's -x and then carried
  // by the swing from the collar's -x to the shoulder's -x.
  Vector3f target = QuatRotate(AxisAngleDegrees(UnitOrZero(-xc), angle), yc);
  const Quaternionf b = QuatBetween(-xc, -xs);
  target = QuatRotate(b, target);
  const float theta = RotationAngle(b);

  // The more the upper arm is raised away from the collar, the more of the
  // twist toward the collar's frame is applied.
  const Vector3f m =
      (skeleton.Position(arm.elbow) + skeleton.Position(arm.wrist)) * 0.5f - skeleton.Position(shoulder);
  // The shrink factor is 100 when the shoulder lines up with the collar and falls to 60 at a swing
  // of 100 degrees or more. The twist turns about the line from the shoulder to the middle of the
  // forearm.
  const Quaternionf t = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, m, ys, target, kEps),
                                        std::fabs(100.0f - 0.4f * std::min(theta, 100.0f)));
  skeleton.Turn(shoulder, t);
}

void LimitCollar(PoseCache& skeleton, const Transform* prev) {
  const Vector3f y8 = skeleton.Axis(8, Vector3f::up);
  const Vector3f z8 = skeleton.Axis(8, Vector3f::forward);
  // The two sides are mirrored: arm B's collar aims along -z of the chest and arm A's along +z,
  // and both have -y as their normal.
  LimitOneCollar(skeleton, prev, kArmB.collar, kArmB.shoulder, -z8, -y8);
  LimitOneCollar(skeleton, prev, kArmA.collar, kArmA.shoulder, z8, -y8);
}

// Chest and root are skipped. Each other joint's change in local rotation from the previous frame
// is taken as the shorter arc and capped: a change over 80 degrees to 5 degrees, any other to 20.
// Example: a 30 degree change is cut to 20, and a 90 degree one to 5.
void LimitJointChange(PoseCache& skeleton, const Transform* prev) {
  for (int i = 0; i < kBodyPoints; ++i) {
    if (i == 8 || i == kRoot) continue;
    const Quaternionf before = prev[i].GetLocalRotation();
    Quaternionf d = QuatProduct(skeleton.Joints()[i].GetLocalRotation(), Conjugate(before));
    if (d.w < 0.0f) d = -d;
    const float theta = 2.0f * std::acos(std::clamp(d.w, -1.0f, 1.0f)) * kQuatRadToDeg;
    const Quaternionf limited = QuatLimitAngle(d, theta > 80.0f ? 5.0f : 20.0f);
    skeleton.SetLocalRotation(i, Normalize(QuatProduct(limited, before)));
  }
}

void RefineTorso(PoseCache& skeleton, const Transform* prev) {
  ShapeTorso(skeleton, prev);
  LimitJointChange(skeleton, prev);
}

void ShapeTorso(PoseCache& skeleton, const Transform* prev) {
  CorrectNeck(skeleton);
  AdjustShoulderTwist(skeleton, 20.0f, kArmB);
  AdjustShoulderTwist(skeleton, -20.0f, kArmA);
  LimitCollar(skeleton, prev);
}

void SmoothArmAim(PoseCache& skeleton, const Transform* prev, float upper, float fore, VectorSmoother* wristSmoother,
                  VectorSmoother& twistSmoother, const ArmJoints& arm) {
  const int shoulder = arm.shoulder;
  const Vector3f S = skeleton.Position(shoulder);
  const Vector3f W = skeleton.Position(arm.wrist);
  // Without a wrist smoother, the wrist is used as it is; the direction is then capped to the
  // arm's reach.
  Vector3f v = (wristSmoother != nullptr ? wristSmoother->Filter(W) : W) - S;
  const float reach = upper + fore;
  if (Magnitude(v) > reach) v = UnitOrZero(v) * reach;
  skeleton.Turn(shoulder, QuatBetween(W - S, v));
  const Vector3f W2 = skeleton.Position(arm.wrist);

  // Twist target: half the smoothed z axis, half the previous rotation
  // swung (not twisted) onto the current x axis.
  const Quaternionf before = prev[shoulder].GetLocalRotation();
  const Quaternionf local = skeleton.Joints()[shoulder].GetLocalRotation();
  const Vector3f a = QuatRotate(before, Vector3f::right);
  const Vector3f b = QuatRotate(local, Vector3f::right);
  const Quaternionf p = QuatProduct(QuatBetween(a, b), before);
  const Vector3f smoothed = twistSmoother.Filter(QuatRotate(local, Vector3f::forward));
  const Vector3f target =
      QuatRotate(skeleton.Rotation(arm.collar), smoothed * 0.5f + QuatRotate(p, Vector3f::forward) * 0.5f);

  const Vector3f zs = skeleton.Axis(shoulder, Vector3f::forward);
  // The twist turns about the new shoulder-to-wrist line, so the wrist stays where the aim put it.
  skeleton.Turn(shoulder, QuatTwistAboutAxis(Vector3f::zero, W2 - S, zs, target, kEps));
}

}  // namespace qxm::body
