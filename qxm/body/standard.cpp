/*
 * Builds the tracker's reference ("standard") pose from a single body capture and an optional
 * hand. SetStandardSizeRaw takes image-space points, derives the torso points, checks them before
 * and after unprojection, then stores the input and unprojects it into stage1, made left-right
 * symmetric. SetStandardSize takes 3D points straight into stage1. Both then run
 * ApplyStandardPose, which builds the reference through BuildStandardPose: fitted skeleton, fixed
 * arm rotations, torso vectors in chest space, segment lengths and aligned hands. Both write the
 * reference's outputs whether or not the input was taken.
 */
#include "qxm/body/standard.h"

#include <algorithm>
#include <cmath>

#include "body_geometry.h"
#include "qxm/body/fit.h"
#include "qxm/hands/palms.h"

namespace qxm::body {

using hands::HandSlot;

namespace {

// The vertical scale that UnprojectPoint returns is dropped here.
void UnprojectPoints(const BodyPoints& in, BodyPoints& out, float fovDegrees) {
  for (int i = 0; i < kBodyPoints; ++i) UnprojectPoint(in[i], out[i], fovDegrees);
}

// Left-right symmetric about x = 0: the centre line on it, pairs mirrored.
void MakeSymmetric(BodyPoints& P) {
  // Points 6 to 9 and the root are put on the centre line.
  for (int i : {6, 7, 8, 9, kRoot}) P[i].x = 0.0f;
  static constexpr int kPairs[5][2] = {{0, 3}, {13, 14}, {1, 4}, {2, 5}, {10, 11}};
  for (const auto& pair : kPairs) {
    Vector3f& A = P[pair[0]];
    Vector3f& B = P[pair[1]];
    // a is half the pair's x separation, so the width is kept while the pair is centred. With A.x
    // = 0.3 and B.x = -0.1, a = 0.2, so A.x becomes 0.2 and B.x becomes -0.2. y and z become the
    // pair's means.
    const float a = (A.x - B.x) / 2.0f;
    const float y = (A.y + B.y) / 2.0f;
    const float z = (A.z + B.z) / 2.0f;
    A = Vector3f(a, y, z);
    B = Vector3f(-a, y, z);
  }
}

// The standard hand's wrist lines up with its forearm.
void AlignHandRoot(HandSlot& slot, const Transform& wrist) {
  const Quaternionf r = wrist.GetRotation();
  slot.outputChain[0].SetRotation(body::LookRotation(QuatRotate(r, Vector3f::forward), QuatRotate(r, Vector3f::up)));
}

void TakeStandardHand(UhbFrame& reference, const HandPoints* handA) {
  // A null or unusable hand leaves the previously stored HandA stage1 in place.
  if (handA != nullptr && UsablePoints(handA->p, kHandJoints)) reference.HandA().stage1 = *handA;
}

}  // namespace

float UnprojectPoint(const Vector3f& src, Vector3f& dst, float fovDegrees) {
  // t is the tangent of half the field of view, with the degrees converted to radians.
  const float t = std::tan(fovDegrees * 0.0174533f * 0.5f);
  const float v = t * 192.0f / 320.0f;
  // x in [0,1] is mapped to [-1,1], and y is flipped so that 0 maps to +1. Both are scaled by
  // depth, and depth is scaled by 3.5. With fov 90, t = 1 and v = 0.6, so (1, 0, 2) becomes (7,
  // 4.2, 7) and (0.5, 0.5, 1) becomes (0, 0, 3.5).
  dst = Vector3f((2.0f * src.x - 1.0f) * t * src.z * 3.5f, (1.0f - 2.0f * src.y) * v * src.z * 3.5f, src.z * 3.5f);
  return v;
}

void DeriveTorsoPoints(BodyPoints& P) {
  // Needs points 0, 3, 7, 10 and 11 to be filled already. The root is the midpoint of 10 and 11.
  P[kRoot] = (P[10] + P[11]) / 2.0f;
  // M is the midpoint of 0 and 3, pushed in z by the depth of 7 relative to 0.
  const Vector3f M((P[0].x + P[3].x) / 2.0f, (P[0].y + P[3].y) / 2.0f, (P[0].z + P[3].z) / 2.0f + (P[7].z - P[0].z));
  const Vector3f dir = UnitOrZero(P[0] - P[3]);
  // Points 13 and 14 sit on either side of M along the 3-to-0 line, at 15% of that distance. With
  // P0 = (1,0,0) and P3 = (-1,0,0), h = 0.3, giving (0.3,0,0) and (-0.3,0,0). When 0 and 3
  // coincide, h is 0 and both land on M.
  const float h = 0.15f * Magnitude(P[0] - P[3]);
  P[13] = M + dir * h;
  P[14] = M - dir * h;
}

void UnprojectStandardInput(UhbFrame& reference, float fovDegrees) {
  // Only the raw path sets this flag; otherwise stage1 is left as given.
  if (!reference.explicitStandardInput) return;
  UnprojectPoints(reference.standardInput, reference.stage1, fovDegrees);
  MakeSymmetric(reference.stage1);
}

void BuildStandardPose(UhbFrame& reference) {
  // The later stages start from the same points as stage1 before the fit.
  reference.stage2 = reference.stage1;
  reference.stage3 = reference.stage1;
  reference.stage4 = reference.stage1;
  Transform* skeleton = reference.skeleton;
  FitSkeleton(reference, reference.stage1, skeleton, true, nullptr);

  // Always the same arm pose; only the proportions come from the user.
  const Quaternionf shoulderA(-0.2101103f, 0.5141428f, 0.3097267f, 0.7717385f);
  const Quaternionf shoulderB(0.2101103f, -0.5141428f, 0.3097267f, 0.7717385f);
  const Quaternionf elbow(0.0f, 0.0f, 0.5372998f, 0.8433913f);
  // These overwrite the fitted local arm rotations, so the wrists' world poses below come from
  // this fixed pose.
  skeleton[0].SetLocalRotation(Normalize(shoulderA));
  skeleton[3].SetLocalRotation(Normalize(shoulderB));
  skeleton[1].SetLocalRotation(Normalize(elbow));
  skeleton[4].SetLocalRotation(Normalize(elbow));

  // The four torso vectors are stored in the chest joint's (8) frame: a down vector, plus the
  // root, 10 and 11 as offsets from the chest.
  const Quaternionf toChest = Conjugate(skeleton[8].GetRotation());
  const Vector3f chest = skeleton[8].GetPosition();
  reference.referenceTorso[0] = QuatRotate(toChest, Vector3f(0.0f, -1.0f, 0.0f));
  reference.referenceTorso[1] = QuatRotate(toChest, skeleton[kRoot].GetPosition() - chest);
  reference.referenceTorso[2] = QuatRotate(toChest, skeleton[10].GetPosition() - chest);
  reference.referenceTorso[3] = QuatRotate(toChest, skeleton[11].GetPosition() - chest);

  for (int i = 0; i < kBodyPoints; ++i) {
    const int p = kBodyParentTable[i];
    // Lengths come from the stage1 points, not the skeleton. Entries whose parent is negative keep
    // their old value.
    if (p >= 0) reference.segmentLengths[i] = Magnitude(reference.stage1[i] - reference.stage1[p]);
  }

  // Must follow the arm rotations, since the wrists (5 and 2) hang from them. MeasureHandRests
  // then reads the aligned hands.
  SolveHandPair(reference.hands, skeleton[5], skeleton[2]);
  AlignHandRoot(reference.HandB(), skeleton[5]);
  AlignHandRoot(reference.HandA(), skeleton[2]);
  MeasureHandRests(reference);
}

void ApplyStandardPose(UhbTracker& t) {
  t.standardSizeSet = true;
  BuildStandardPose(t.reference);
}

bool SetStandardSizeRaw(UhbTracker& t, const RawBodyPoints* body, float fovDegrees, const HandPoints* handA,
                        BodyPose* out, HandPose* outHandA, HandPose* outHandB) {
  // A non-finite fov takes nothing. A null body with a finite fov only updates the field of view
  // and clears standardSizeSet.
  bool usable = std::isfinite(fovDegrees);
  // Zeroed so that points not copied from the raw input start at zero before derivation.
  BodyPoints input{};
  if (usable && body != nullptr) {
    std::copy(body->p, body->p + kRawBodyPoints, input.p);
    DeriveTorsoPoints(input);
    BodyPoints unprojected;
    UnprojectPoints(input, unprojected, fovDegrees);
    // The unprojected copy serves only this check; stage1 is unprojected again below.
    usable = UsablePoints(input.p, kBodyPoints) && UsablePoints(unprojected.p, kBodyPoints);
  }
  bool taken = false;
  if (usable) {
    // Clamped to [30, 120]: 20 gives 30, 150 gives 120, 60 stays.
    t.fieldOfView = fovDegrees < 30.0f ? 30.0f : std::min(120.0f, fovDegrees);
    t.standardSizeSet = false;
    if (body != nullptr) {
      UhbFrame& reference = t.reference;
      TakeStandardHand(reference, handA);
      reference.standardInput = input;
      reference.explicitStandardInput = true;
      UnprojectStandardInput(reference, fovDegrees);
      ApplyStandardPose(t);
      taken = true;
    }
  }
  WriteFrameOutputs(&t.reference, out, outHandA, outHandB);
  return taken;
}

bool SetStandardSize(UhbTracker& t, const BodyPoints* body, const HandPoints* handA, BodyPose* out,
                     HandPose* outHandA, HandPose* outHandB) {
  bool taken = false;
  // A null body clears the set flag. A present but unusable body changes nothing.
  if (body == nullptr) {
    t.standardSizeSet = false;
  } else if (UsablePoints(body->p, kBodyPoints)) {
    UhbFrame& reference = t.reference;
    reference.stage1 = *body;
    TakeStandardHand(reference, handA);
    // Clearing the flag keeps UnprojectStandardInput from overwriting the given 3D points.
    reference.explicitStandardInput = false;
    ApplyStandardPose(t);
    taken = true;
  }
  WriteFrameOutputs(&t.reference, out, outHandA, outHandB);
  return taken;
}

}  // namespace qxm::body
