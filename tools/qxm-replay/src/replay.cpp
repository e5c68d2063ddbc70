/*
 * Wraps the library's entry points for one recording. Calibrate sets the standard pose and clears
 * the history; a caller then runs SolveFrame, SolveRawFrame or SolvePalms per frame into a
 * FrameResult. ComposeWorld chains the local poses into world ones, and PoseLine writes a result
 * as one JSON line, with world positions when asked.
 */
#include "replay.h"

#include <cmath>

#include "text.h"

namespace qxm_replay {
namespace {

bool Finite(const HandPoints& h) {
  for (const Vector3f& p : h.p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

// A JointPose is seven floats: position, then rotation (x, y, z, w).
void AppendPoses(std::string& out, const JointPose* joints, int n) {
  // Pins the layout AppendRows depends on: each joint is read as one row of seven consecutive
  // floats.
  static_assert(sizeof(JointPose) == 7 * sizeof(float));
  AppendRows(out, &joints[0].position.x, n, 7);
}

}  // namespace

bool Calibrate(QxmLibrary& qxm, const Recording& recording) {
  BodyPose body;
  HandPose handA, handB;
  bool ok = false;
  if (recording.hasStandard) {
    ok = qxm.setStdSizeFD2(&recording.standardBody, &recording.standardHand, &body, &handA, &handB);
  } else if (!recording.frames.empty()) {
    const RecordedFrame& first = recording.frames.front();
    // Calibrating from a first frame offers only hand A's points, or null when hand A is not in
    // view.
    const HandPoints* hand = first.hands[0].present ? &first.hands[0].points : nullptr;
    ok = qxm.setStdSizeFD2(&first.body, hand, &body, &handA, &handB);
  }
  // The history is cleared whether or not calibration succeeded.
  qxm.clearUHBFrame();
  return ok;
}

void SolveFrame(QxmLibrary& qxm, const RecordedFrame& frame, FrameResult& out) {
  const HandPoints* a = frame.hands[0].present ? &frame.hands[0].points : nullptr;
  const HandPoints* b = frame.hands[1].present ? &frame.hands[1].points : nullptr;
  qxm.addFrame(&frame.body, a, b, frame.armFlags, &out.body, &out.hands[0], &out.hands[1]);
}

void SolveRawFrame(QxmLibrary& qxm, const RecordedFrame& frame, FrameResult& out) {
  // RawFormOf yields the frame's own raw record or one converted from its camera-space points; the
  // pointers below point into this local.
  const qxm_motion::RawRecord raw = qxm_motion::RawFormOf(frame);
  const HandPoints* a = raw.handPresent[0] ? &raw.input.handA : nullptr;
  const HandPoints* b = raw.handPresent[1] ? &raw.input.handB : nullptr;
  qxm.addFrameRaw(&raw.input.body, a, b, &raw.input.weights, &out.body, &out.hands[0], &out.hands[1]);
}

void SolvePalms(QxmLibrary& qxm, const RecordedFrame& frame, FrameResult& out) {
  for (int h = 0; h < 2; ++h) {
    const qxm_motion::HandRecord& hand = frame.hands[static_cast<size_t>(h)];
    if (hand.present && Finite(hand.points)) qxm.calcPalmTfms(hand.side, &hand.points, &out.hands[h]);
  }
}

void ComposeWorld(const FrameResult& result, bool palmsAlone, WorldPose& out) {
  // Walks the joints in placement order, so each parent's world pose is already set when its child
  // reads it.
  for (int i : kBodyPlacementOrder) {
    const JointPose& j = result.body[i];
    const int p = kBodyParentTable[i];
    if (p < 0) {
      out.bodyPosition[i] = j.position;
      out.bodyRotation[i] = j.rotation;
    } else {
      // A child sits at the parent's position plus its local offset turned by the parent's
      // rotation: a parent at (1,0,0), unturned, with local (0,0.3,0) gives (1,0.3,0).
      out.bodyPosition[i] = out.bodyPosition[p] + QuatRotate(out.bodyRotation[p], j.position);
      out.bodyRotation[i] = QuatProduct(out.bodyRotation[p], j.rotation);
    }
  }
  for (int h = 0; h < 2; ++h) {
    // Standalone palm results hang from an identity base at the origin; frame-pipeline hands hang
    // from the world pose of their side's elbow, joint 1 or 4.
    const Vector3f basePosition = palmsAlone ? Vector3f(0.0f, 0.0f, 0.0f) : out.bodyPosition[kHandElbow[h]];
    const Quaternionf baseRotation = palmsAlone ? Quaternionf(0.0f, 0.0f, 0.0f, 1.0f) : out.bodyRotation[kHandElbow[h]];
    for (int i = 0; i < kHandJoints; ++i) {
      const JointPose& j = result.hands[h][i];
      const int p = HandParent(i);
      // A hand joint with no parent takes the base; the rest read their parent's slot, which the
      // upward loop has filled only if HandParent gives a lower index.
      const Vector3f& pp = p < 0 ? basePosition : out.handPosition[h][p];
      const Quaternionf& pq = p < 0 ? baseRotation : out.handRotation[h][p];
      out.handPosition[h][i] = pp + QuatRotate(pq, j.position);
      out.handRotation[h][i] = QuatProduct(pq, j.rotation);
    }
  }
}

void PlaceHandsOnWrists(WorldPose& pose) {
  for (int h = 0; h < 2; ++h) {
    // Translation only, with rotations untouched: a wrist at (0.4,1,2) and a hand root at (0,0,0)
    // shift every joint of that hand by (0.4,1,2).
    const Vector3f shift = pose.bodyPosition[kHandWrist[h]] - pose.handPosition[h][0];
    for (Vector3f& p : pose.handPosition[h]) p += shift;
  }
}

std::string PoseLine(size_t frame, double time, const FrameResult& result, bool world) {
  std::string line = "{\"frame\":" + std::to_string(frame) + ",\"t\":";
  char t[32];
  std::snprintf(t, sizeof t, "%.6f", time);
  line += t;
  line += ",\"body\":";
  AppendPoses(line, result.body.joints, kBodyPoints);
  line += ",\"handA\":";
  AppendPoses(line, result.hands[0].joints, kHandJoints);
  line += ",\"handB\":";
  AppendPoses(line, result.hands[1].joints, kHandJoints);
  if (world) {
    WorldPose w;
    // The world output always uses the frame-pipeline composition, with each hand on its elbow and
    // then moved onto its wrist.
    ComposeWorld(result, false, w);
    PlaceHandsOnWrists(w);
    line += ",\"world\":{\"body\":";
    AppendRows(line, &w.bodyPosition[0].x, kBodyPoints, 3);
    line += ",\"handA\":";
    AppendRows(line, &w.handPosition[0][0].x, kHandJoints, 3);
    line += ",\"handB\":";
    AppendRows(line, &w.handPosition[1][0].x, kHandJoints, 3);
    line += '}';
  }
  line += "}\n";
  return line;
}

}  // namespace qxm_replay
