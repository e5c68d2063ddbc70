/*
 * Solves a tracker frame's body on the main path (SolveBodyFrame) and holds steps the raw path
 * also uses. These steps rebuild the torso and apply the reference segment lengths, fix folded
 * arms along the camera ray, and check arm proportions. They also stabilise depth, smooth points
 * and blend the torso, hold untracked arms, and solve the hands. SolveSkeleton proportions stage1
 * into stage2 and corrects the tracked arms. It then filters into stage4, copies that to stage3
 * for fitting, and refines the fitted skeleton through a PoseCache. The previous frame, and for
 * hands the one before it, supplies history throughout.
 */
#include "qxm/body/solve.h"

#include <cmath>

#include "body_geometry.h"
#include "qxm/hands/limits.h"

namespace qxm::body {

using hands::HandHistory;
using hands::HandPair;
using hands::HandSlot;
using hands::HandSmoothers;
using hands::VectorSmoother;

using body::LookRotation;

namespace {

float ElbowAngle(const BodyPoints& P, const ArmJoints& arm) {
  return DegreesBetween(P[arm.shoulder] - P[arm.elbow], P[arm.wrist] - P[arm.elbow]);
}

// prevWeight * prev + (1 - prevWeight) * cur for each listed point.
template <int N>
void BlendPoints(BodyPoints& cur, const BodyPoints& prev, const int (&points)[N], float prevWeight) {
  for (int i : points) cur[i] = prev[i] * prevWeight + cur[i] * (1.0f - prevWeight);
}

void RotatePointAbout(Vector3f& p, const Vector3f& pivot, const Quaternionf& q) {
  p = pivot + QuatRotate(q, p - pivot);
}

// What the hand of one side (`side` of each HandPair, `arm` of the
// skeleton) is solved against.
HandHistory SideHistory(const UhbFrame& frame, const UhbFrame& reference, HandSlot HandPair::*side,
                        const HandPoints& refOffsets, const ArmJoints& arm, HandSmoothers& smoothers) {
  // Reads two frames back through prev.previous, so that link must be set.
  const UhbFrame& prev = *frame.previous;
  const HandPair& ref = reference.hands;
  return {.lengths = ref.lengths,
          .spacings = &ref.spacings,
          .refChain = (ref.*side).outputChain,
          .prev = prev.hands.*side,
          .prev2 = prev.previous->hands.*side,
          .arm = frame.skeleton[arm.wrist],
          .prevArm = prev.skeleton[arm.wrist],
          .smoothers = smoothers,
          .refOffsets = &refOffsets};
}

}  // namespace

// The chest is placed so that the reference offset of 7, rotated into this torso, ends exactly at
// P[7]. The root and both hips keep their offsets from the chest, and 13 and 14 are rebuilt from
// reference offsets.
void RebuildTorsoFromReference(UhbFrame& frame, BodyPoints& P, const UhbFrame& reference) {
  const Vector3f f = ComputeTorsoForward(P);
  frame.axes[kTorsoForward] = f;
  const Vector3f s = P[7] - P[8];
  const Quaternionf q = LookRotation(Cross(f, s), f);
  const Transform* ref = reference.skeleton;
  const Vector3f chest = P[7] - QuatRotate(q, ref[7].GetLocalPosition());
  const Vector3f shift = chest - P[8];
  P[8] = chest;
  P[kRoot] += shift;
  P[11] += shift;
  P[10] += shift;
  P[14] = chest + QuatRotate(q, ref[14].GetLocalPosition());
  P[13] = chest + QuatRotate(q, ref[13].GetLocalPosition());
}

// Each point is set at its segment length from its parent along the input direction, so every
// parent must come earlier in the placement order. The hip line is then turned part way toward
// level about the root.
void ApplySegmentLengths(const BodyPoints& in, BodyPoints& out, const float* len) {
  out[8] = in[8];
  out[kRoot] = out[8] + UnitOrZero(in[kRoot] - in[8]) * len[8];
  for (int i : kBodyPlacementOrder) {
    if (i == 8 || i == kRoot) continue;
    const int p = kBodyParentTable[i];
    out[i] = out[p] + UnitOrZero(in[i] - in[p]) * len[i];
  }
  const Vector3f h = out[11] - out[10];
  const Quaternionf r = QuatShrinkAngle(QuatBetween(h, Vector3f(h.x, 0.0f, h.z)), 15.0f);
  RotatePointAbout(out[10], out[kRoot], r);
  RotatePointAbout(out[11], out[kRoot], r);
}

// Finds the point at `radius` from S on the camera ray through T, that is the line from the
// origin. S + vPerp is the foot of the perpendicular from S onto the ray. Example: T = (0, 0, 5),
// S = (3, 0, 5) and radius 5 give F = 3 and G = 4, with candidates (0, 0, 1) and (0, 0, 9); the
// one nearer R is kept. With no crossing, the point on the sphere nearest the ray is returned.
Vector3f PlaceOnCameraRay(const Vector3f& S, const Vector3f& T, const Vector3f& R, float radius) {
  const Vector3f d = UnitOrZero(-T);
  if (std::fabs(Magnitude(T - S) - radius) < 1e-4f) return T;
  const Vector3f v = T - S;
  const Vector3f vPerp = v - d * Dot(d, v);
  const float F = Magnitude(vPerp);
  if (radius <= F) return S + UnitOrZero(vPerp) * radius;
  const float G = std::sqrt(radius * radius - F * F);
  const Vector3f nearer = S + vPerp + d * G;
  const Vector3f farther = S + vPerp - d * G;
  return Magnitude(nearer - R) < Magnitude(farther - R) ? nearer : farther;
}

void CorrectArmFold(const BodyPoints& in, BodyPoints& out, const ArmJoints& arm, float upper, float fore) {
  // An arm opened wider than 135 degrees is left as it is.
  if (ElbowAngle(out, arm) > 135.0f) return;
  const Vector3f S = out[arm.shoulder];
  const Vector3f T = in[arm.wrist];
  const float radius = Magnitude(out[arm.wrist] - S);
  const Vector3f N = PlaceOnCameraRay(S, T, out[arm.wrist], radius);
  const Quaternionf r = QuatBetween(T - S, N - S);
  // The rotation from the detected wrist direction to the ray point is applied to both wrist and
  // elbow about the shoulder.
  RotatePointAbout(out[arm.wrist], S, r);
  RotatePointAbout(out[arm.elbow], S, r);

  // Walk the wrist toward the detected one while the elbow angle that needs
  // stays close to the current one.
  const float U = ElbowAngle(out, arm);
  Vector3f A = out[arm.wrist];
  Vector3f B = T;
  // Five bisection steps between the current and detected wrists. A midpoint beyond reach counts
  // as a rejection, and a midpoint is accepted when the elbow angle changes by under 10 degrees or
  // under 20 percent of U; with U = 90, that means under 18.
  for (int i = 0; i < 5; ++i) {
    const Vector3f M = (A + B) * 0.5f;
    if (Magnitude(M - S) >= upper + fore) {
      B = M;
      continue;
    }
    const Quaternionf r2 = QuatBetween(out[arm.wrist] - S, M - S);
    const Vector3f hint = S + QuatRotate(r2, out[arm.elbow] - S);
    const Vector3f E = PlaceMiddleJoint(S, M, hint, upper, fore);
    const float V = DegreesBetween(S - E, M - E);
    const float change = std::fabs(U - V);
    if (change < 10.0f || 0.2f * std::fabs(U) > change) {
      out[arm.wrist] = M;
      out[arm.elbow] = E;
      A = M;
    } else {
      B = M;
    }
  }
}

// m compares the detected forearm-to-upper-arm ratio with the output's. When it falls outside
// [0.5, 1.5], the arm takes the previous frame's offsets from the shoulder. Near-zero lengths
// leave the arm unchanged.
void CheckArmProportion(const BodyPoints& in, BodyPoints& out, const BodyPoints& prev, const ArmJoints& arm) {
  const float a = Magnitude(in[arm.shoulder] - in[arm.elbow]);
  const float b = Magnitude(out[arm.elbow] - out[arm.shoulder]);
  if (a < 1e-6f || b < 1e-6f) return;
  const float c = Magnitude(out[arm.wrist] - out[arm.elbow]);
  if (c / b < 1e-6f) return;
  const float m = (Magnitude(in[arm.wrist] - in[arm.elbow]) / a) / (c / b);
  if (m >= 0.5f && m <= 1.5f) return;
  out[arm.elbow] = prev[arm.elbow] - prev[arm.shoulder] + out[arm.shoulder];
  out[arm.wrist] = prev[arm.wrist] - prev[arm.shoulder] + out[arm.shoulder];
}

void ShiftDepth(BodyPoints& cur, const BodyPoints& prev) {
  // The mean depth change of root, chest and 7 since the previous frame is undone by 91 percent
  // for every point. Example: a torso 0.1 farther away is moved 0.091 back.
  const float g =
      0.91f * ((prev[kRoot].z - cur[kRoot].z) + (prev[8].z - cur[8].z) + (prev[7].z - cur[7].z)) / 3.0f;
  for (Vector3f& p : cur.p) p.z += g;
}

void StabiliseDepth(BodyPoints& cur, const BodyPoints& prev) {
  ShiftDepth(cur, prev);
  BlendPoints(cur, prev, {11, 10}, 0.8f);
  // The root is rebuilt as the mean of the blended hips rather than blended itself.
  cur[kRoot] = (cur[10] + cur[11]) * 0.5f;
  BlendPoints(cur, prev, {8}, 0.7f);
  BlendPoints(cur, prev, {7}, 0.6f);
  BlendPoints(cur, prev, {14, 13}, 0.5f);
}

void SmoothPoints(const BodyPoints& in, BodyPoints& out, VectorSmoother* smoothers, const BodyPoints& prev) {
  // One smoother per body point; the caller passes the previous stage4 as `prev`.
  for (int i = 0; i < kBodyPoints; ++i) out[i] = smoothers[i].Filter(in[i]);
  BlendTorsoWithPrevious(out, prev);
}

void BlendTorsoWithPrevious(BodyPoints& out, const BodyPoints& prev) {
  // The weight on the previous frame falls from the root outward: 0.9 for the root, down to 0.5
  // for points 3 and 0.
  BlendPoints(out, prev, {kRoot}, 0.9f);
  BlendPoints(out, prev, {8}, 0.8f);
  BlendPoints(out, prev, {7, 6}, 0.7f);
  BlendPoints(out, prev, {14, 13}, 0.6f);
  BlendPoints(out, prev, {3, 0}, 0.5f);
}

// The shoulder's forward axis is aimed at the collar's forward axis, carried by the swing from the
// collar's -x to the upper arm. Shoulder and elbow local rotations are then blended 0.95 toward
// the previous frame's.
void HoldUntrackedArm(PoseCache& skeleton, const ArmJoints& arm, const Transform* prev) {
  const int c = arm.collar, s = arm.shoulder, e = arm.elbow;
  const Quaternionf collar = skeleton.Rotation(c);
  const Vector3f a = QuatRotate(collar, Vector3f(-1.0f, 0.0f, 0.0f));
  const Vector3f f = QuatRotate(collar, Vector3f::forward);
  const Vector3f u = skeleton.Position(e) - skeleton.Position(s);
  const Vector3f f1 = QuatRotate(QuatBetween(a, u), f);
  const Vector3f zs = skeleton.Axis(s, Vector3f::forward);
  skeleton.Turn(s, QuatBetween(zs, f1));
  const Transform* joints = skeleton.Joints();
  skeleton.SetLocalRotation(s, QuatBlend(joints[s].GetLocalRotation(), prev[s].GetLocalRotation(), 0.95f));
  skeleton.SetLocalRotation(e, QuatBlend(joints[e].GetLocalRotation(), prev[e].GetLocalRotation(), 0.95f));
}

void ProportionFrame(UhbFrame& frame, const UhbFrame& reference) {
  // The torso is rebuilt in stage1 in place, and stage2 is proportioned from it.
  RebuildTorsoFromReference(frame, frame.stage1, reference);
  ApplySegmentLengths(frame.stage1, frame.stage2, reference.segmentLengths);
}

void SmoothArmAims(PoseCache& skeleton, const UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters) {
  const auto [upper, fore] = StandardArmLengths(reference);
  const Transform* prevSkeleton = frame.previous->skeleton;
  // The low-latency mode's points are filtered already; a second filter on
  // the wrist would add its lag.
  const bool low = filters.lowLatency;
  // Arm B is smoothed before arm A, each with its own twist smoother.
  SmoothArmAim(skeleton, prevSkeleton, upper, fore, low ? nullptr : &filters.wristSmootherB, filters.twistSmootherB,
               kArmB);
  SmoothArmAim(skeleton, prevSkeleton, upper, fore, low ? nullptr : &filters.wristSmootherA, filters.twistSmootherA,
               kArmA);
}

namespace {

// The skeleton's part of SolveBodyFrame.
void SolveSkeleton(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters) {
  const UhbFrame& prev = *frame.previous;
  // Fold and proportion fixes, RefineArm and the hold apply by arm flags; untracked arms hold
  // their previous pose.
  const bool trackedA = (frame.armFlags & kArmAUntracked) == 0;
  const bool trackedB = (frame.armFlags & kArmBUntracked) == 0;
  const auto [upper, fore] = StandardArmLengths(reference);

  ProportionFrame(frame, reference);
  if (trackedA) {
    CorrectArmFold(frame.stage1, frame.stage2, kArmA, upper, fore);
    CheckArmProportion(frame.stage1, frame.stage2, prev.stage2, kArmA);
  }
  if (trackedB) {
    CorrectArmFold(frame.stage1, frame.stage2, kArmB, upper, fore);
    CheckArmProportion(frame.stage1, frame.stage2, prev.stage2, kArmB);
  }
  if (filters.lowLatency) {
    // The adaptive filter takes the place of the depth hold and the blends,
    // which trail a person who steps toward or away from the camera.
    FilterLowLatency(filters.lowLatencyPoints, frame.stage2, frame.stage4, nullptr);
  } else {
    StabiliseDepth(frame.stage2, prev.stage2);
    SmoothPoints(frame.stage2, frame.stage4, filters.pointSmoothers, prev.stage4);
  }
  frame.stage3 = frame.stage4;

  const Transform* prevSkeleton = prev.skeleton;
  FitSkeleton(frame, frame.stage3, frame.skeleton, false, &reference);
  PoseCache skeleton(frame.skeleton, kBodyPoints);
  if (trackedB) RefineArm(frame.stage3, skeleton, kArmB);
  if (trackedA) RefineArm(frame.stage3, skeleton, kArmA);
  RefineTorso(skeleton, prevSkeleton);
  if (!trackedA) HoldUntrackedArm(skeleton, kArmA, prevSkeleton);
  if (!trackedB) HoldUntrackedArm(skeleton, kArmB, prevSkeleton);
  SmoothArmAims(skeleton, frame, reference, filters);
  // An untracked elbow keeps its bend (the shoulder is its parent, so the
  // shoulders' world rotations stay as they are).
  if (!trackedA) skeleton.SetLocalRotation(1, Normalize(prevSkeleton[1].GetLocalRotation()));
  if (!trackedB) skeleton.SetLocalRotation(4, Normalize(prevSkeleton[4].GetLocalRotation()));
}

}  // namespace

void SolveBodyFrame(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters) {
  {
    HandChainsAside aside(frame);
    SolveSkeleton(frame, reference, filters);
  }
  SolveFrameHands(frame, reference, filters);
}

void SolveFrameHands(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters) {
  SolveHandsForFrame(
      frame.hands,
      SideHistory(frame, reference, &HandPair::second, reference.restOffsetsA, kArmA, filters.handSmoothersA),
      SideHistory(frame, reference, &HandPair::first, reference.restOffsetsB, kArmB, filters.handSmoothersB));
}

}  // namespace qxm::body
