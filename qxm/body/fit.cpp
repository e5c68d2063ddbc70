#include "qxm/body/fit.h"

#include "body_geometry.h"
#include "qxm/hands/limits.h"
#include "qxm/pose_cache.h"

namespace qxm::body {

using hands::ProjectOnPlaneKeepLength;

using body::LookRotation;

namespace {

constexpr float kEps = 1e-6f;

// The bend axis a straight arm falls back to when there is no previous
// frame (the standard pose): the hinge of a forearm bending forward.
Vector3f ForwardBendAxis(const BodyPoints& P, const Vector3f& armForward, int s, int e) {
  return UnitOrZero(Cross(armForward, UnitOrZero(P[s] - P[e])));
}

void FitHip(PoseCache& skeleton, int hip) {
  skeleton.SetLocalRotation(hip, Quaternionf(0.0f, 1.0f, 0.0f, 0.0f));
  const Quaternionf q = skeleton.Rotation(hip);
  const Vector3f v = QuatRotate(q, Vector3f::right);
  const Quaternionf r = QuatLimitAngle(QuatBetween(-v, -Vector3f::up), 45.0f);
  skeleton.SetRotation(hip, QuatProduct(r, q));
}

// Whether a fit places every joint at its point, or only the root and the
// chest: with a reference, the other joints' offsets are the reference's
// and nothing reads their places before, so placing them is spared.
enum class Placement { kEveryJoint, kRootAndChest };

}  // namespace

Vector3f ComputeTorsoForward(const BodyPoints& P) {
  const Vector3f s = P[7] - P[8];
  const auto n = [&](int k) { return UnitOrZero(Cross(P[k] - P[8], s)); };
  Vector3f f = UnitOrZero(n(0) - n(3) + n(13) - n(14));
  ProjectOnPlaneKeepLength(s, f);
  return f;
}

Vector3f ComputeArmBendAxis(const BodyPoints& P, const Vector3f& previousAxis, int s, int e, int w) {
  const Vector3f u = UnitOrZero(P[s] - P[e]);
  const Vector3f t = UnitOrZero(P[w] - P[e]);
  const float angle = DegreesBetween(t, u);
  const Vector3f axis = UnitOrZero(Cross(t, u));
  if (angle < 150.0f) return axis;
  // A nearly straight arm has no reliable hinge: lean on the last one.
  const float r = (180.0f - angle) / 30.0f;
  const float k = r * r;
  Vector3f v = previousAxis * (1.0f - k) + axis * k;
  ProjectOnPlaneKeepLength(-u, v);
  return UnitOrZero(v);
}

void ComputeBodyAxes(UhbFrame& frame, const BodyPoints& P) {
  Vector3f* axes = frame.axes;
  axes[kTorsoNormal] = UnitOrZero(Cross(P[8] - P[kRoot], P[11] - P[10]));
  const Vector3f F = ComputeTorsoForward(P);
  axes[kTorsoForward] = F;
  const Vector3f dB = P[3] - P[14];
  axes[kArmForwardB] = UnitOrZero(Cross(dB, Cross(F, dB)));
  axes[kArmUpB] = UnitOrZero(Cross(axes[kArmForwardB], dB));
  const Vector3f dA = P[0] - P[13];
  axes[kArmForwardA] = UnitOrZero(Cross(dA, Cross(F, dA)));
  axes[kArmUpA] = -UnitOrZero(Cross(axes[kArmForwardA], dA));

  const Vector3f prevB =
      frame.previous != nullptr ? frame.previous->axes[kBendAxisB] : ForwardBendAxis(P, axes[kArmForwardB], 3, 4);
  const Vector3f prevA =
      frame.previous != nullptr ? frame.previous->axes[kBendAxisA] : ForwardBendAxis(P, axes[kArmForwardA], 0, 1);
  axes[kBendAxisB] = ComputeArmBendAxis(P, prevB, 3, 4, 5);
  axes[kBendAxisA] = ComputeArmBendAxis(P, prevA, 0, 1, 2);
}

namespace {

void FitTorsoJoints(const BodyPoints& P, PoseCache& skeleton, const Vector3f& F1, const Vector3f& F0,
                    Placement placement) {
  const bool everyJoint = placement == Placement::kEveryJoint;
  const Vector3f h = P[11] - P[10];
  skeleton.SetRotation(kRoot, LookRotation(h, Cross(h, UnitOrZero(Cross(F0, h)))));

  const Vector3f s = P[7] - P[8];
  const Vector3f side = UnitOrZero(Cross(F1, s));
  skeleton.SetRotation(8, LookRotation(side, Cross(s, side)));

  const Vector3f d6 = P[6] - P[7];
  Vector3f a = Cross(F1, UnitOrZero(s));
  ProjectOnPlaneKeepLength(d6, a);
  Vector3f b = Cross(F1, UnitOrZero(d6)) + a;
  ProjectOnPlaneKeepLength(d6, b);
  skeleton.SetRotation(7, LookRotation(b, Cross(d6, b)));

  skeleton.SetPosition(kRoot, P[kRoot]);
  skeleton.SetPosition(8, P[8]);
  if (everyJoint) skeleton.SetPosition(7, P[7]);

  // Head roll: the neck turns about the neck -> P6 line until its y axis
  // points toward P9.
  const Quaternionf neck = skeleton.Rotation(7);
  const Vector3f y7 = QuatRotate(neck, Vector3f::up);
  const Quaternionf twist = QuatTwistAboutAxis(P[7], P[6], P[7] + y7, P[9], kEps);
  skeleton.SetRotation(7, QuatProduct(twist, neck));

  if (everyJoint) {
    skeleton.SetPosition(6, P[6]);
    skeleton.SetPosition(9, P[9]);
  }
}

void FitArmJoints(const BodyPoints& P, PoseCache& skeleton, Vector3f& N, const ArmJoints& arm, Placement placement) {
  const int c = arm.collar, s = arm.shoulder, e = arm.elbow, w = arm.wrist;
  const Vector3f u = P[8] - P[7];
  const Vector3f cs = P[s] - P[c];
  const Vector3f y = Cross(u, cs) * arm.sign;
  skeleton.SetRotation(c, LookRotation(Cross(y, cs), y));

  // Swing the elbow about the shoulder -> wrist line into the bend plane.
  const Vector3f aw = UnitOrZero(P[w] - P[s]);
  ProjectOnPlaneKeepLength(aw, N);
  const Vector3f hint = P[s] + Cross(aw, N);
  const Quaternionf r = QuatTwistAboutAxis(P[s], P[w], P[e], hint, kEps);
  const Vector3f E = P[s] + QuatRotate(r, P[e] - P[s]);
  const Vector3f W = P[s] + QuatRotate(r, P[w] - P[s]);

  skeleton.SetRotation(s, LookRotation(N, Cross(E - P[s], N)));
  skeleton.SetRotation(e, LookRotation(N, Cross(W - E, N)));
  skeleton.SetRotation(w, LookRotation(Cross(W - E, N) * arm.sign, N * -arm.sign));
  if (placement == Placement::kEveryJoint) {
    skeleton.SetPosition(s, P[s]);
    skeleton.SetPosition(e, E);
    skeleton.SetPosition(w, W);
  }
}

}  // namespace

void FitTorso(const BodyPoints& P, Transform* skeleton, const Vector3f& F1, const Vector3f& F0) {
  PoseCache poses(skeleton, kBodyPoints);
  FitTorsoJoints(P, poses, F1, F0, Placement::kEveryJoint);
}

void FitArm(const BodyPoints& P, Transform* skeleton, Vector3f& N, const ArmJoints& arm) {
  PoseCache poses(skeleton, kBodyPoints);
  FitArmJoints(P, poses, N, arm, Placement::kEveryJoint);
}

void FitSkeleton(UhbFrame& frame, const BodyPoints& P, Transform* skeleton, bool detach, const UhbFrame* reference) {
  if (detach) {
    for (int i = 0; i < kBodyPoints; ++i) skeleton[i].SetParent(nullptr, KeepWorldPose);
  }
  ComputeBodyAxes(frame, P);
  // Re-attaching keeps world poses, so a detached fit places every joint.
  const Placement placement = reference != nullptr && !detach ? Placement::kRootAndChest : Placement::kEveryJoint;
  {
    PoseCache poses(skeleton, kBodyPoints);
    if (placement == Placement::kEveryJoint) {
      for (int i : kBodyPlacementOrder) poses.SetPosition(i, P[i]);
    }
    FitTorsoJoints(P, poses, frame.axes[kTorsoForward], frame.axes[kTorsoNormal], placement);
    FitArmJoints(P, poses, frame.axes[kBendAxisB], kArmB, placement);
    FitArmJoints(P, poses, frame.axes[kBendAxisA], kArmA, placement);
  }
  if (detach) {
    for (int i : kBodyPlacementOrder) {
      const int parent = kBodyParentTable[i];
      if (parent < 0) continue;
      skeleton[i].SetParent(&skeleton[parent], KeepWorldPose);
      skeleton[i].SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
    }
  }
  PoseCache poses(skeleton, kBodyPoints);
  FitHip(poses, 11);
  FitHip(poses, 10);
  poses.SetLocalRotation(6, Quaternionf::identity());

  if (reference == nullptr) return;
  // The standard proportions: offsets from the standard skeleton, the chest
  // only keeps its direction and stays where it was.
  const Vector3f chest = poses.Position(8);
  const Transform* ref = reference->skeleton;
  for (int i = 0; i < kBodyPoints; ++i) {
    if (i != 8 && i != kRoot) poses.SetLocalPosition(i, ref[i].GetLocalPosition());
  }
  poses.SetLocalPosition(8, UnitOrZero(skeleton[8].GetLocalPosition()) * Magnitude(ref[8].GetLocalPosition()));
  poses.SetPosition(kRoot, poses.Position(kRoot) + chest - poses.Position(8));
}

}  // namespace qxm::body
