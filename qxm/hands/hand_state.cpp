/*
 * Sets up and fills per-hand state: constructing a HandSlot links its three joint chains,
 * LoadHandPoints turns landmarks into wrist-relative offsets that seed all five stages,
 * MeasureHand derives bone lengths and knuckle spacings, and the read and copy helpers move local
 * poses between chains.
 */
#include "qxm/hands/hand_state.h"

namespace qxm::hands {

namespace {

void LinkChain(Transform* chain) {
  for (int i = 1; i < kHandJoints; ++i) {
    // KeepWorldPose reparents each joint under its HandParent joint without moving it in the
    // world.
    chain[i].SetParent(&chain[HandParent(i)], KeepWorldPose);
  }
  for (int tip = 4; tip < kHandJoints; tip += 4) {
    chain[tip].SetLocalRotation(Quaternionf::identity());
  }
}

}  // namespace

HandSlot::HandSlot(uint8_t handSide) : side(handSide), handBlend(1.0f) {
  LinkChain(chainA);
  LinkChain(chainB);
  LinkChain(outputChain);
  for (int i = 0; i < kHandJoints; ++i) {
    jointWeightsA[i] = 1.0f;
    jointWeightsB[i] = 1.0f;
    prevRotationsA[i] = Quaternionf::identity();
    prevRotationsB[i] = Quaternionf::identity();
  }
}

// The chains only point at each other; nothing outside needs unlinking.
HandSlot::~HandSlot() = default;

HandPair::HandPair() = default;

bool LoadHandPoints(HandSlot& slot, const HandPoints* in) {
  if (in == nullptr) {
    slot.stage1 = HandPoints{};
  } else {
    const Vector3f wrist = (*in)[0];
    slot.stage1[0] = Vector3f(0.0f, 0.0f, 0.0f);
    // Joint 0 becomes the origin: a wrist at (1,2,3) and joint 1 at (1,2,4) give joint 1 the
    // offset (0,0,1).
    for (int j = 1; j < kHandJoints; ++j) slot.stage1[j] = (*in)[j] - wrist;
  }
  slot.stage2 = slot.stage1;
  slot.stage3 = slot.stage1;
  slot.stage4 = slot.stage1;
  slot.stage5 = slot.stage1;
  // True only when joint 1 lies more than 1e-4 from joint 0, so the hand has a usable first bone.
  return Magnitude(slot.stage1[1] - slot.stage1[0]) > 1e-4f;
}

void MeasureHand(const HandPoints& p, BoneLengths& lengths, KnuckleSpacings& spacings) {
  lengths[0] = 0.0f;
  for (int j = 1; j < kHandJoints; ++j) lengths[j] = Distance(p[j], p[HandParent(j)]);
  spacings[0] = Distance(p[5], p[9]);
  spacings[1] = Distance(p[9], p[13]);
  spacings[2] = Distance(p[13], p[17]);
}

void ReadHandPose(const Transform* chain, HandPose& out) {
  for (int i = 0; i < kHandJoints; ++i) {
    out[i].position = chain[i].GetLocalPosition();
    out[i].rotation = chain[i].GetLocalRotation();
  }
}

void CopyHandChain(Transform* to, const Transform* from) {
  for (int i = 0; i < kHandJoints; ++i) {
    to[i].SetLocalPositionWithoutNotification(from[i].GetLocalPosition());
    to[i].SetLocalRotationWithoutNotification(Normalize(from[i].GetLocalRotation()));
  }
  // The setters above skip notification, so a single notice is sent from the root after every
  // joint has been written.
  to[0].SendTransformChanged(3);
}

}  // namespace qxm::hands
