/*
 * Builds and refills the per-frame body state: a skeleton of kBodyPoints transforms, two hand
 * slots whose chain roots hang under the elbow joints, and stage copies of the input points. The
 * constructor places the joints at stage1, parents them by kBodyParentTable, attaches the hand
 * chains, measures the hand rest offsets and then fills empty inputs. FillFrameInputs copies new
 * points into every stage. When asked, it also re-places the skeleton while HandChainsAside holds
 * the hand chains off the elbows. WriteFrameOutputs reads local poses and stage copies back into
 * the caller's buffers.
 */
#include "qxm/body/frame.h"

#include "qxm/hands/frame_hands.h"

namespace qxm::body {

using hands::HandSlot;
using hands::MeasureRestOffsets;
using hands::ReadHandPose;

namespace {

void AttachChainRoots(HandSlot& slot, Transform& elbow) {
  slot.chainA[0].SetParent(&elbow, KeepWorldPose);
  slot.chainB[0].SetParent(&elbow, KeepWorldPose);
  slot.outputChain[0].SetParent(&elbow, KeepWorldPose);
}

void PlaceSkeleton(Transform* skeleton, const BodyPoints& points) {
  for (int i : kBodyPlacementOrder) skeleton[i].SetPosition(points[i]);
}

void CopyHandStages(const HandSlot& slot, HandPoints* const (&out)[5]) {
  const HandPoints* stages[5] = {&slot.stage1, &slot.stage2, &slot.stage3, &slot.stage4, &slot.stage5};
  for (int i = 0; i < 5; ++i) {
    if (out[i] != nullptr) *out[i] = *stages[i];
  }
}

}  // namespace

// HandA's chains sit under skeleton[1] and HandB's under skeleton[4]. Each place starts at -1,
// meaning the root was not found.
HandChainsAside::HandChainsAside(UhbFrame& frame)
    : elbows_{{&frame.skeleton[1],
               {frame.HandA().chainA, frame.HandA().chainB, frame.HandA().outputChain},
               {-1, -1, -1}},
              {&frame.skeleton[4],
               {frame.HandB().chainA, frame.HandB().chainB, frame.HandB().outputChain},
               {-1, -1, -1}}} {
  for (Elbow& e : elbows_) {
    Transform::TransformList& children = e.joint->GetChildrenInternal();
    for (int r = 0; r < 3; ++r) {
      const auto it = e.joint->Find(e.roots[r]);
      if (it == children.end()) continue;
      // The index is taken before erasing so the destructor can put the root back at the same
      // spot. A root not under this elbow keeps -1 and is skipped on the way back.
      e.places[r] = static_cast<int>(it - children.begin());
      children.erase(it);
    }
  }
}

// Back in reverse order of leaving, each at the index it left from, so the
// sibling order is as before (the list keeps its capacity: no allocation).
HandChainsAside::~HandChainsAside() {
  // Example: children [A,B,C,X] with roots A, B and C each leave from index 0. Putting C, then B,
  // then A back at index 0 rebuilds [A,B,C,X].
  for (int i = 1; i >= 0; --i) {
    Elbow& e = elbows_[i];
    Transform::TransformList& children = e.joint->GetChildrenInternal();
    for (int r = 2; r >= 0; --r) {
      if (e.places[r] < 0) continue;
      children.emplace(children.begin() + e.places[r], e.roots[r]);
      e.roots[r]->SendTransformChanged(1);
    }
  }
}

void MeasureHandRests(UhbFrame& frame) {
  MeasureRestOffsets(frame.HandA().outputChain, frame.restOffsetsA);
  MeasureRestOffsets(frame.HandB().outputChain, frame.restOffsetsB);
}

void InitialBodyAxes(Vector3f (&axes)[kBodyAxes]) {
  // Each index from kTorsoNormal through kArmForwardA gets +Z, so those axis enumerators must stay
  // contiguous. The arm up axes get +Y and the bend axes get +X.
  for (int i = kTorsoNormal; i <= kArmForwardA; ++i) axes[i] = Vector3f(0.0f, 0.0f, 1.0f);
  axes[kArmUpB] = axes[kArmUpA] = Vector3f(0.0f, 1.0f, 0.0f);
  axes[kBendAxisB] = axes[kBendAxisA] = Vector3f(1.0f, 0.0f, 0.0f);
}

UhbFrame::UhbFrame() {
  InitialBodyAxes(axes);
  for (int i = 0; i < kBodyPoints; ++i) weights[i] = weights2[i] = 1.0f;

  // Joints take their stage1 points before any parenting, and KeepWorldPose keeps those places as
  // the parent links are made.
  PlaceSkeleton(skeleton, stage1);
  for (int i : kBodyPlacementOrder) {
    const int parent = kBodyParentTable[i];
    if (parent < 0) continue;
    skeleton[i].SetParent(&skeleton[parent], KeepWorldPose);
    skeleton[i].SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
  }
  skeletonList.clear();
  skeletonList.push_back(skeleton);
  AttachChainRoots(HandB(), skeleton[4]);
  AttachChainRoots(HandA(), skeleton[1]);
  MeasureHandRests(*this);

  FillFrameInputs(*this, -1, nullptr, nullptr, nullptr, 0);
}

// The transforms unlink themselves; the hand chains go after the skeleton.
UhbFrame::~UhbFrame() = default;

void FillFrameInputs(UhbFrame& frame, int32_t sequence, const BodyPoints* body, const HandPoints* handA,
                     const HandPoints* handB, int32_t armFlags, SkeletonPlacement placement) {
  frame.sequence = sequence;
  frame.armFlags = armFlags;
  for (int i = 0; i < kBodyPoints; ++i) frame.weights[i] = frame.weights2[i] = 1.0f;

  frame.stage1 = body != nullptr ? *body : BodyPoints{};
  // The root is always the midpoint of points 10 and 11, whatever the input held there. For
  // example, (0,1,0) and (0.2,1,0) give (0.1,1,0).
  frame.stage1[kRoot] = (frame.stage1[10] + frame.stage1[11]) * 0.5f;
  frame.stage2 = frame.stage1;
  frame.stage3 = frame.stage1;
  frame.stage4 = frame.stage1;
  frame.standardInput = frame.stage1;
  if (placement == SkeletonPlacement::kPlace) {
    // Scoped so the hand chains return to their elbows before the hand points load.
    HandChainsAside aside(frame);
    PlaceSkeleton(frame.skeleton, frame.stage1);
  }

  // HandA's load result goes to secondValid and HandB's to firstValid.
  frame.hands.secondValid = LoadHandPoints(frame.HandA(), handA);
  frame.hands.firstValid = LoadHandPoints(frame.HandB(), handB);
}

void FillFrameInputsFrom(UhbFrame& frame, int32_t sequence, const UhbFrame& source) {
  // Takes the source's raw stage1 inputs, not its processed stages, and leaves placement at its
  // default.
  FillFrameInputs(frame, sequence, &source.stage1, &source.HandA().stage1, &source.HandB().stage1, source.armFlags);
}

void WriteFrameOutputs(const UhbFrame* frame, BodyPose* outBody, HandPose* outHandA, HandPose* outHandB,
                       const FrameStageOutputs* stages) {
  if (frame == nullptr) return;
  if (outBody != nullptr) {
    const Transform* s = frame->OutputSkeleton();
    for (int i = 0; i < kBodyPoints; ++i) {
      (*outBody)[i].position = s[i].GetLocalPosition();
      (*outBody)[i].rotation = s[i].GetLocalRotation();
    }
  }
  if (outHandA != nullptr) ReadHandPose(frame->HandA().outputChain, *outHandA);
  if (outHandB != nullptr) ReadHandPose(frame->HandB().outputChain, *outHandB);

  // Stage copies need body[0]; without it the hand stage pointers are ignored too.
  if (stages == nullptr || stages->body[0] == nullptr) return;
  const BodyPoints* body[4] = {&frame->stage1, &frame->stage2, &frame->stage3, &frame->stage4};
  for (int i = 0; i < 4; ++i) {
    if (stages->body[i] != nullptr) *stages->body[i] = *body[i];
  }
  CopyHandStages(frame->HandA(), stages->handA);
  CopyHandStages(frame->HandB(), stages->handB);
}

}  // namespace qxm::body
