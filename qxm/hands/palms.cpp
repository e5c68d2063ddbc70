/*
 * C exports that solve palm transforms from hand points. CalcPalmTfms solves one hand into a
 * static slot chosen by side and reads the pose out of its output chain. TestPalms places two
 * static test forearms at fixed mirrored poses, solves both hands of a static pair with
 * SolveHandPair and reads both poses. The slots and the pair keep their state between calls. Each
 * export catches every exception so none leaves the C boundary.
 */
#include "qxm/hands/palms.h"

#include <cmath>
#include <cstdio>

#include "qxm/hands/solver.h"

namespace qxm::hands {

namespace {

// Static state of the exports, built when the library loads.
HandSlot palmSlotFirst(1);
HandSlot palmSlotSecond(0);
HandPair testPair;
Transform testForearmFirst;
Transform testForearmSecond;

// World position set through the transform's parent (local = parent's
// inverse of the point, or the point itself for a root).
void PlaceAt(Transform& t, const Vector3f& world) {
  Transform* parent = t.GetParent();
  t.SetLocalPosition(parent != nullptr ? parent->InverseTransformPoint(world) : world);
}

// The wrist is placed at the forearm's position and then given the forearm's parent, keeping its
// world pose.
void AttachToForearm(Transform& wrist, Transform& forearm) {
  PlaceAt(wrist, forearm.GetPosition());
  wrist.SetParent(forearm.GetParent(), KeepWorldPose);
}

void SolveSlotOfPair(HandPair& pair, HandSlot& slot, const Transform& forearm) {
  Quaternionf relative;
  // relative is filled by the solve but not used here; chainA's local transforms are then copied
  // into chainB and the output chain.
  SolveHandWithWrist(slot, relative, forearm, pair.lengths, &pair.spacings, slot.stage1, slot.stage2, slot.chainA);
  for (int i = 0; i < kHandJoints; ++i) {
    slot.chainB[i].CopyLocalTfm(slot.chainA[i]);
    slot.outputChain[i].CopyLocalTfm(slot.chainA[i]);
  }
}

// Empty points used in place of a null input pointer.
const HandPoints kNoHand{};

}  // namespace

void SolveHandPair(HandPair& pair, Transform& forearmFirst, Transform& forearmSecond) {
  // The first slot's points are rebuilt as the second's, mirrored across x.
  for (int i = 0; i < kHandJoints; ++i) {
    const Vector3f& p = pair.second.stage1[i];
    pair.first.stage1[i] = Vector3f(-p.x, p.y, p.z);
  }
  for (HandSlot* slot : {&pair.first, &pair.second}) {
    slot->stage2 = slot->stage1;
    slot->stage4 = slot->stage1;
    slot->stage5 = slot->stage1;
  }

  // Lengths and spacings are measured from the second hand only and shared by both solves.
  MeasureHand(pair.second.stage1, pair.lengths, pair.spacings);
  float total = 0.0f;
  // The sum skips lengths[0]; a nonpositive total gives an inverse of 0 instead of a division by
  // zero.
  for (int j = 1; j < kHandJoints; ++j) total += pair.lengths[j];
  for (int i = 0; i < 3; ++i) total += pair.spacings[i];
  pair.invTotalLength = total > 0.0f ? 1.0f / total : 0.0f;

  SolveSlotOfPair(pair, pair.second, forearmSecond);
  SolveSlotOfPair(pair, pair.first, forearmFirst);
  // Each output root is attached to its forearm after both solves.
  AttachToForearm(pair.first.outputChain[0], forearmFirst);
  AttachToForearm(pair.second.outputChain[0], forearmSecond);
}

}  // namespace qxm::hands

// The exports stay outside the namespace: their names are the C ones.
using namespace qxm::hands;

QXM_C_API void CalcPalmTfms(uint8_t side, const HandPoints* points, HandPose* out) {
  try {
    // A nonzero side selects the first slot; measurements are made afresh from the given points on
    // each call.
    HandSlot& slot = side != 0 ? palmSlotFirst : palmSlotSecond;
    const HandPoints& in = points != nullptr ? *points : kNoHand;
    BoneLengths lengths;
    KnuckleSpacings spacings;
    MeasureHand(in, lengths, spacings);
    slot.stage1 = in;
    SolveHand(slot, lengths, &spacings, slot.stage1, slot.stage2, slot.outputChain);
    // A null out pointer still solves the slot but reads nothing.
    if (out != nullptr) ReadHandPose(slot.outputChain, *out);
  } catch (...) {
    // Nothing crosses the export; the output keeps what it held.
  }
}

QXM_C_API void TestPalms(const HandPoints* handA, const HandPoints* handB, HandPose* outA, HandPose* outB) {
  try {
    // Fixed test rotations, normalized before use; the two forearm positions differ only in the
    // sign of x.
    const Quaternionf second(0.438108f, 0.052799f, 0.728939f, -0.523376f);
    const Quaternionf first(0.728939f, -0.523376f, 0.438108f, 0.052799f);
    PlaceAt(testForearmSecond, Vector3f(-0.284562f, 0.013859f, 1.1141270f));
    testForearmSecond.SetRotation(Normalize(second));
    PlaceAt(testForearmFirst, Vector3f(0.284562f, 0.013859f, 1.1141270f));
    testForearmFirst.SetRotation(Normalize(first));

    // handA feeds the second slot and handB the first.
    testPair.second.stage1 = handA != nullptr ? *handA : kNoHand;
    testPair.first.stage1 = handB != nullptr ? *handB : kNoHand;
    SolveHandPair(testPair, testForearmFirst, testForearmSecond);

    if (outA != nullptr) ReadHandPose(testPair.second.outputChain, *outA);
    // Writes two newlines to stdout between the two reads.
    std::fputs("\n\n", stdout);
    if (outB != nullptr) ReadHandPose(testPair.first.outputChain, *outB);
  } catch (...) {
    // Nothing crosses the export.
  }
}
