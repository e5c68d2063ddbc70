/*
 * Turns a raw record of camera-space body points, two hand crops and per-point confidences into
 * one tracker frame, then solves that frame's skeleton and hands. PrepareRawFrame stages the body
 * and both hands, stores the staged frame with its skeleton placed, seeds the history on the first
 * frame, stores the weights and calls SolveRawFrame. The skeleton solve proportions the points and
 * repairs the torso and both arms from their confidences. It then either runs the low-latency
 * filter, or holds jitter, shifts depth and applies per-axis Kalman smoothing. Last come fitting,
 * arm and torso refinement, root stabilisation and arm aim smoothing. All filter state lives in
 * the UhbTracker passed as `filters`, and each step reads the previous frame through
 * `frame.previous`.
 */
#include "qxm/body/raw.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "body_geometry.h"
#include "qxm/body/solve.h"
#include "qxm/body/standard.h"
#include "qxm/hands/limits.h"

namespace qxm::body {

using hands::AxisAngleDegrees;
using hands::BoneLengths;
using hands::HandPair;
using hands::KnuckleSpacings;
using hands::MotionStats3;

using body::LookRotation;

namespace {

constexpr float kEps = 1e-6f;
// Wrist confidence from which RefineTrackedArms refines an arm against its detected wrist.
constexpr float kTrackedWrist = 0.6f;
// Below this, RepairTorso rebuilds the chest (weight of point 8) or fully replaces root and hips
// (root weight); a value equal to it counts as confident.
constexpr float kTorsoConfidence = 0.6f;
// Confidence that RepairArm needs to keep a detected elbow or wrist without prediction.
constexpr float kArmConfidence = 0.8f;
// Largest rise of a smoothed arm confidence (weights2) per frame.
constexpr float kConfidenceRise = 0.07f;

// The points whose jitter is measured: all but elbows and wrists.
constexpr int kJitterPoints[] = {0, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// (1 - t) a + t b: exactly a at t = 0 and b at t = 1.
Vector3f Mix(const Vector3f& a, const Vector3f& b, float t) { return a * (1.0f - t) + b * t; }

// The same shift is added to each listed index; an index listed twice would move twice.
void ShiftPoints(BodyPoints& P, std::initializer_list<int> points, const Vector3f& shift) {
  for (int i : points) P[i] += shift;
}

// The chest moved to `chest`; root and hips follow rigidly.
void MoveChest(BodyPoints& P, const Vector3f& chest) {
  // The shift is taken before anything moves, so point 8 lands exactly on `chest` and root and
  // hips keep their offsets from it.
  ShiftPoints(P, {8, kRoot, 10, 11}, chest - P[8]);
}

// ---- inputs ----

// The camera-space body of a raw record staged (zeros for a null record).
void StageRawBody(UhbTracker& t, const RawBodyPoints* body) {
  BodyPoints camera{};
  if (body != nullptr) {
    // One unusable point drops the whole record: the tracker stages a null body, exactly as for a
    // null record.
    if (!UsablePoints(body->p, kRawBodyPoints)) {
      StageBody(t, nullptr);
      return;
    }
    // Each raw point is unprojected with the tracker's field of view; the remaining torso points
    // are then derived from the unprojected ones.
    for (int i = 0; i < kRawBodyPoints; ++i) UnprojectPoint((*body)[i], camera[i], t.fieldOfView);
    DeriveTorsoPoints(camera);
  }
  StageBody(t, &camera);
}

// The hand to store: the converted input when it is usable and plausible
// against the standard hands, else `fallback` (the last input).
void StageRawHand(HandPoints& staged, const HandPoints* hand, const HandPair& reference, const HandPoints& fallback) {
  // The crop points must be usable before conversion, and the camera-space result must again be
  // usable and pass CheckHandScale; any failure falls through to the fallback.
  if (hand != nullptr && UsablePoints(hand->p, kHandJoints)) {
    HandCropToCamera(*hand, staged);
    if (UsablePoints(staged.p, kHandJoints) && CheckHandScale(&staged, &reference.lengths, &reference.spacings)) {
      return;
    }
  }
  staged = fallback;
}

// The raw weights count only as a set: one non-finite entry, or a null pointer, zeroes them all.
// Kept values are clamped to [0, 1]. The root, 13 and 14 are then written as means of their
// neighbours. Example: w[10] = 0.8 and w[11] = 0.4 give a root weight of 0.6, which RepairTorso
// still treats as confident.
void StoreWeights(UhbFrame& frame, const LandmarkWeights* weights) {
  bool usable = weights != nullptr;
  for (int i = 0; usable && i < kRawBodyPoints; ++i) usable = std::isfinite(weights->w[i]);
  float* w = frame.weights;
  for (int i = 0; i < kRawBodyPoints; ++i) w[i] = usable ? std::clamp(weights->w[i], 0.0f, 1.0f) : 0.0f;
  w[kRoot] = (w[10] + w[11]) / 2.0f;
  w[13] = (w[7] + w[0]) / 2.0f;
  w[14] = (w[7] + w[3]) / 2.0f;
}

// ---- RepairArm's predictions, made with the frame's skeleton ----

void LoadPreviousArm(Transform* sk, const Transform* prev, const ArmJoints& arm) {
  // Puts the previous frame's arm into this frame's skeleton for a prediction. The collar takes
  // its world rotation and position, the shoulder and elbow their normalised local rotations, and
  // the wrist its local offset.
  sk[arm.collar].SetRotation(prev[arm.collar].GetRotation());
  sk[arm.shoulder].SetLocalRotation(Normalize(prev[arm.shoulder].GetLocalRotation()));
  sk[arm.elbow].SetLocalRotation(Normalize(prev[arm.elbow].GetLocalRotation()));
  sk[arm.collar].SetPosition(prev[arm.collar].GetPosition());
  sk[arm.wrist].SetLocalPosition(prev[arm.wrist].GetLocalPosition());
}

// Only the three local rotations come from the reference. RepairArm always calls this right after
// LoadPreviousArm, so the collar position and wrist offset stay the previous frame's.
void LoadStandardArm(Transform* sk, const Transform* ref, const ArmJoints& arm) {
  for (int j : {arm.collar, arm.shoulder, arm.elbow}) sk[j].SetLocalRotation(Normalize(ref[j].GetLocalRotation()));
}

// World offset from joint `from` to joint `to` in the skeleton as it is now.
Vector3f Offset(const Transform* sk, int from, int to) { return sk[to].GetPosition() - sk[from].GetPosition(); }

// The skeleton's shoulder -> wrist line aimed along W - S; its elbow placed
// on the detected arm.
Vector3f PredictElbow(Transform* sk, const ArmJoints& arm, const Vector3f& S, const Vector3f& W, float upper,
                      float fore) {
  // After this turn the skeleton's shoulder to wrist line points along W - S. Its shoulder to
  // elbow offset then serves as the bend hint for PlaceMiddleJoint with the standard lengths.
  TurnWorld(sk[arm.shoulder], QuatBetween(Offset(sk, arm.shoulder, arm.wrist), W - S));
  return PlaceMiddleJoint(S, W, S + Offset(sk, arm.shoulder, arm.elbow), upper, fore);
}

// The skeleton's upper arm aimed along E - S; its forearm hung at E.
Vector3f PredictWrist(Transform* sk, const ArmJoints& arm, const Vector3f& S, const Vector3f& E) {
  // After this turn the skeleton's elbow lies along E - S, so its elbow to wrist offset gives the
  // forearm direction that this pose predicts.
  TurnWorld(sk[arm.shoulder], QuatBetween(Offset(sk, arm.shoulder, arm.elbow), E - S));
  return E + Offset(sk, arm.elbow, arm.wrist);
}

// weights 2: follows a falling confidence at once, a rising one by at most
// 0.07 per frame.
float RiseLimited(float weight, float previous) {
  // Example: previous 0.2 and weight 0.9 give 0.27; previous 0.9 and weight 0.3 give 0.3 at once.
  return weight > previous ? std::min({weight, previous + kConfidenceRise, 1.0f}) : weight;
}

// One axis of one point: the estimate from `from` toward the measurement z.
float KalmanStep(float* b, float z, float from) {
  // Scalar Kalman step held in one float block. The predicted covariance is a*a*P + Q, the gain is
  // K = h*P'/(h*h*P' + R), and the new covariance is (1 - K*h)*P'. Example with a = h = 1, P = 1,
  // Q = 0, R = 1: P' = 1, K = 0.5, the estimate lands halfway from `from` to z, and P becomes 0.5.
  b[kKalmanPreviousEstimate] = from;
  const float a = b[kKalmanTransition];
  const float h = b[kKalmanObservation];
  const float predicted = a * a * b[kKalmanCovariance] + b[kKalmanProcessNoise];
  const float K = h * predicted / (h * h * predicted + b[kKalmanMeasurementNoise]);
  b[kKalmanGain] = K;
  b[kKalmanEstimate] = a * from + K * (z - a * from);
  b[kKalmanCovariance] = (1.0f - K * h) * predicted;
  return b[kKalmanEstimate];
}

float JitterOf(const MotionStats3& s) {
  float j[3];
  // Position variance weighs 10000 and rate variance 30 on each axis; the third axis then counts
  // at a fifth before the length is taken. Example: a position variance of 1e-4 on the first axis
  // alone gives a jitter of 1.
  for (int k = 0; k < 3; ++k) j[k] = 10000.0f * s.axes[k].valueStats.variance + 30.0f * s.axes[k].rateStats.variance;
  return Magnitude(Vector3f(j[0], j[1], j[2] * 0.2f));
}

}  // namespace

void HandCropToCamera(const HandPoints& crop, HandPoints& camera) {
  // Crop coordinates map so that 0.5 lands on the optical axis and 0 or 1 on the edge of a cone of
  // kHandCropHalfAngle. The vertical axis is flipped, and depth grows linearly with the crop's z.
  const float t = std::tan(kHandCropHalfAngle);
  for (int j = 0; j < kHandJoints; ++j) {
    const Vector3f& c = crop[j];
    const float d = kHandCropDepthBase + kHandCropDepthScale * c.z;
    camera[j] = Vector3f((2.0f * c.x - 1.0f) * t * d, (1.0f - 2.0f * c.y) * t * d, d);
  }
}

// Compares two sums against the reference hand. Reach sums the distances from point 0 to 5, 9, 13
// and 17, and is set against the reference lengths at those indices. Spread sums the gaps between
// successive knuckles 5, 9, 13 and 17, and is set against the three reference spacings. Any null
// pointer refuses. Both bounds are about 1/0.6, so the band allows the same factor smaller or
// larger.
bool CheckHandScale(const HandPoints* hand, const BoneLengths* referenceLengths,
                    const KnuckleSpacings* referenceSpacings) {
  if (hand == nullptr || referenceLengths == nullptr || referenceSpacings == nullptr) return false;
  const HandPoints& p = *hand;
  const BoneLengths& L = *referenceLengths;
  const KnuckleSpacings& s = *referenceSpacings;
  const float reach = Magnitude(p[5] - p[0]) + Magnitude(p[9] - p[0]) + Magnitude(p[13] - p[0]) +
                      Magnitude(p[17] - p[0]);
  const float r1 = reach / (L[5] + L[9] + L[13] + L[17]);
  const float spread = Magnitude(p[5] - p[9]) + Magnitude(p[9] - p[13]) + Magnitude(p[13] - p[17]);
  const float r2 = spread / (s[0] + s[1] + s[2]);
  // Written so that a NaN ratio is refused.
  return r1 > 0.6f && r1 < 1.6666f && r2 > 0.6f && r2 < 1.6666f;
}

// Before any frame has been added, the fallback hands come from the reference frame instead of the
// latest one.
UhbFrame& PrepareRawFrame(UhbTracker& t, const RawBodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                          const LandmarkWeights* weights) {
  StageRawBody(t, body);
  const UhbFrame& handSource = t.framesAdded > 0 ? t.Latest() : t.reference;
  StageRawHand(t.stagedHandA, handA, t.reference.hands, handSource.HandA().stage1);
  StageRawHand(t.stagedHandB, handB, t.reference.hands, handSource.HandB().stage1);

  // Taken before the frame is stored, so the first-frame steps below key on the count as it was on
  // entry.
  const bool first = t.framesAdded == 0;
  // The arm repairs read the placed skeleton.
  UhbFrame& frame = StoreStagedFrame(t, 0, SkeletonPlacement::kPlace);
  // This path's first frame solves against history made for it, and its
  // copies replace that history afterwards.
  if (first && t.capacity > 1) FillRawHistory(t);

  // Stored after the history fill, which sets every slot's weights to 1.
  StoreWeights(frame, weights);
  SolveRawFrame(frame, t.reference, t);
  // Runs only after the solve, so the history slots take this frame's solved state.
  if (first) CopyFirstFrameIntoHistory(t);
  return frame;
}

void AddRawFrame(UhbTracker& t, const RawBodyPoints* body, const HandPoints* handA, const HandPoints* handB,
                 const LandmarkWeights* weights, BodyPose* outBody, HandPose* outHandA, HandPose* outHandB) {
  WriteFrameOutputs(&PrepareRawFrame(t, body, handA, handB, weights), outBody, outHandA, outHandB);
}

// Every ring slot from 1 up is filled as a copy of slot 0. When a standard size is set, slot 1
// instead copies the reference, moved so its chest (stage1 point 8) meets the first frame's, and
// the later slots copy slot 1. With a capacity of 2 and a standard size, only slot 1 is filled.
void FillRawHistory(UhbTracker& t) {
  UhbFrame& first = t.ring[0];
  const UhbFrame* source = &first;
  int next = 1;
  if (t.standardSizeSet) {
    const UhbFrame& ref = t.reference;
    UhbFrame& second = t.ring[1];
    FillFrameInputsFrom(second, 1, ref);  // the reference's flags are 0
    // The offset is measured on stage1 alone but applied to the root transform and to every point
    // of all four stages, so slot 1 stays self-consistent.
    const Vector3f d = first.stage1[8] - second.stage1[8];
    second.skeleton[kRoot].AugPosition(d);
    for (BodyPoints* stage : {&second.stage1, &second.stage2, &second.stage3, &second.stage4}) {
      for (Vector3f& p : stage->p) p += d;
    }
    source = &second;
    next = 2;
  }
  for (int i = next; i < t.capacity; ++i) {
    FillFrameInputsFrom(t.ring[i], i, *source);
  }
  // FillFrameInputs has set both weight arrays of every slot to 1.
}

// Works on stage2 in place: it fixes the chest, rebuilds or blends the hips, sets the root
// distance, levels the hips, steadies the chest, and then repairs the arms.
void RepairTorso(UhbFrame& frame, const UhbFrame& reference) {
  BodyPoints& P = frame.stage2;
  const float* len = reference.segmentLengths;
  const float* w = frame.weights;

  // A doubtful chest is rebuilt len[7] from point 7, straight down but tipped 20 degrees about a
  // horizontal axis. That axis comes from the x and z differences of 13 - 14 and 0 - 3.
  if (w[8] < kTorsoConfidence) {
    const Vector3f v((P[13].x - P[14].x) + (P[0].x - P[3].x), 0.0f, (P[13].z - P[14].z) + (P[0].z - P[3].z));
    const Vector3f d = QuatRotate(AxisAngleDegrees(UnitOrZero(v), 20.0f), Vector3f(0.0f, -1.0f, 0.0f));
    MoveChest(P, P[7] + d * len[7]);
  }

  const Vector3f f = ComputeTorsoForward(P);
  frame.axes[kTorsoForward] = f;
  Quaternionf q = LookRotation(Cross(P[8] - P[7], f), f);
  const Vector3f g = QuatRotate(q, reference.referenceTorso[0]);
  const Vector3f z = QuatRotate(q, Vector3f::forward);
  // The torso rotation is twisted about its own forward axis until the rotated first reference
  // offset g turns toward straight down. The hips are built from this corrected rotation.
  q = QuatProduct(QuatTwistAboutAxis(Vector3f::zero, z, g, Vector3f(0.0f, -1.0f, 0.0f), kEps), q);

  // With c = 0, root and hips are replaced by the reference offsets hung from the chest. Otherwise
  // c weights the detected point; for example, c = 0.75 keeps 75 percent detected and 25 percent
  // reference.
  const float c = w[kRoot] < kTorsoConfidence ? 0.0f : w[kRoot];
  static constexpr int kHips[3][2] = {{kRoot, 1}, {10, 2}, {11, 3}};
  for (const auto& hip : kHips) {
    const Vector3f R = P[8] + QuatRotate(q, reference.referenceTorso[hip[1]]);
    P[hip[0]] = R * (1.0f - c) + P[hip[0]] * c;
  }

  // The root is moved to exactly len[8] from the chest along its current direction, and both hips
  // are carried by the same shift.
  ShiftPoints(P, {kRoot, 10, 11}, P[8] + UnitOrZero(P[kRoot] - P[8]) * len[8] - P[kRoot]);

  const Vector3f h = P[10] - P[kRoot];
  // The hip line is turned part way toward level about the root, and 11 is set as the mirror of 10
  // through it.
  const Quaternionf r = QuatShrinkAngle(QuatBetween(h, Vector3f(h.x, 0.0f, h.z)), 1.1111f);
  P[10] = P[kRoot] + QuatRotate(r, h);
  P[11] = P[kRoot] - QuatRotate(r, h);

  // The chest direction from 7 aims at a point 0.8 of the way toward the previous chest in x and y
  // but only 0.32 in z. Only the direction is used; the length stays len[7].
  const Vector3f& prev8 = frame.previous->stage2[8];
  const Vector3f t(0.8f * (prev8.x - P[8].x) + P[8].x - P[7].x, 0.8f * (prev8.y - P[8].y) + P[8].y - P[7].y,
                   0.32f * (prev8.z - P[8].z) + P[8].z - P[7].z);
  MoveChest(P, P[7] + UnitOrZero(t) * len[7]);

  // The arms come last so that they hang from the settled chest and shoulders.
  RepairArm(frame, reference, kArmA);
  RepairArm(frame, reference, kArmB);
}

// The branches test the rise-limited confidences ge and gw, while the chest turn tests the raw
// ones. When both ge and gw exceed 0.8, no branch runs and the detected points stay. The
// predictions leave this frame's skeleton in the standard arm pose with the shoulder turned.
void RepairArm(UhbFrame& frame, const UhbFrame& reference, const ArmJoints& arm) {
  const auto [upper, fore] = StandardArmLengths(reference);
  BodyPoints& P = frame.stage2;
  const UhbFrame& prev = *frame.previous;
  const int e = arm.elbow, w = arm.wrist;
  const float ge = frame.weights2[e] = RiseLimited(frame.weights[e], prev.weights2[e]);
  const float gw = frame.weights2[w] = RiseLimited(frame.weights[w], prev.weights2[w]);

  Transform* sk = frame.skeleton;
  if (frame.weights[e] <= kArmConfidence || frame.weights[w] <= kArmConfidence) {
    // The standard arm hangs from the chest, so the chest takes this frame's
    // torso first.
    const Vector3f u = P[7] - P[8];
    const Vector3f b = Cross(frame.axes[kTorsoForward], u);
    sk[8].SetRotation(LookRotation(b, Cross(u, b)));
  }

  const Vector3f S = P[arm.shoulder];
  Vector3f E = P[e];
  Vector3f W = P[w];
  const Transform* prevSk = prev.skeleton;
  const Transform* refSk = reference.skeleton;
  if (gw >= kArmConfidence && ge <= kArmConfidence) {
    // The wrist is trusted at the detected reach; the elbow is placed on it.
    W = S + (frame.stage1[w] - frame.stage1[arm.shoulder]);
    E = PlaceMiddleJoint(S, W, E, upper, fore);
    LoadPreviousArm(sk, prevSk, arm);
    const Vector3f p1 = PredictElbow(sk, arm, S, W, upper, fore);
    LoadStandardArm(sk, refSk, arm);
    const Vector3f p2 = PredictElbow(sk, arm, S, W, upper, fore);
    // The hint is 0.8 of a mix between the previous-pose elbow and the detected elbow, plus 0.2 of
    // the standard-pose elbow. Example with ge = 0.5: 0.4 p1 + 0.4 E + 0.2 p2.
    E = PlaceMiddleJoint(S, W, Mix(p1, E, ge) * 0.8f + p2 * 0.2f, upper, fore);
  } else if (gw <= kArmConfidence && ge >= kArmConfidence) {
    LoadPreviousArm(sk, prevSk, arm);
    const Vector3f p1 = PredictWrist(sk, arm, S, E);
    LoadStandardArm(sk, refSk, arm);
    const Vector3f p2 = PredictWrist(sk, arm, S, E);
    const Vector3f target = Mix(p1, W, gw) * 0.8f + p2 * 0.2f;
    // The wrist is kept at exactly forearm length from the trusted elbow, along the blended
    // target.
    W = E + UnitOrZero(target - E) * fore;
  } else if (gw <= kArmConfidence && ge <= kArmConfidence) {
    LoadPreviousArm(sk, prevSk, arm);
    // With neither joint trusted, both poses are read as loaded, without aiming, and the wrist is
    // blended before the elbow is placed on it.
    const Vector3f Ep = Offset(sk, arm.shoulder, e) + S;
    const Vector3f Wp = Offset(sk, arm.shoulder, w) + S;
    LoadStandardArm(sk, refSk, arm);
    const Vector3f Es = Offset(sk, arm.shoulder, e) + S;
    const Vector3f Ws = Offset(sk, arm.shoulder, w) + S;
    const Vector3f hint = Mix(Ep, E, ge) * 0.8f + Es * 0.2f;
    W = Mix(Wp, W, gw) * 0.8f + Ws * 0.2f;
    E = PlaceMiddleJoint(S, W, hint, upper, fore);
  }
  P[e] = E;
  P[w] = W;
}

// Each jitter point keeps two statistics: one for its position and one for its offset from its
// parent (the position again for a point without one). Their summed jitter J pulls the point
// toward the previous skeleton joint by J percent, and J of 100 or more holds it there.
void HoldJitter(UhbFrame& frame, MotionStats3* statsA, MotionStats3* statsB) {
  BodyPoints& P = frame.stage2;
  const Transform* prevSk = frame.previous->skeleton;
  float sum = 0.0f;
  for (int i : kJitterPoints) {
    const int parent = kBodyParentTable[i];
    const Vector3f relative = parent < 0 ? P[i] : P[i] - P[parent];
    if (frame.sequence == 0) {
      // Measured from the origin, the first rate would read as a jump that
      // holds every point at the previous skeleton for the window's length.
      statsA[i].Start(P[i]);
      statsB[i].Start(relative);
    } else {
      statsA[i].Push(P[i]);
      statsB[i].Push(relative);
    }
    const float J = JitterOf(statsA[i]) + JitterOf(statsB[i]);
    P[i] = Mix(P[i], prevSk[i].GetPosition(), std::clamp(J, 0.0f, 100.0f) * 0.01f);
    sum += J;
  }
  // The summed jitter, capped at 1000, becomes a level in [0, 1]. Every body point is then pulled
  // toward the previous skeleton by 0.99 times the mean of the previous and current levels.
  // Example: levels 0.4 and 0.2 give a pull of 0.297.
  frame.jitterLevel = std::clamp(sum, 0.0f, 1000.0f) / 1000.0f;
  const float f = 0.99f * (0.5f * frame.previous->jitterLevel + 0.5f * frame.jitterLevel);
  for (int i = 0; i < kBodyPoints; ++i) P[i] = Mix(P[i], prevSk[i].GetPosition(), f);
}

void KalmanSmoothPoints(int32_t sequence, const BodyPoints& in, BodyPoints& out, KalmanBlocks& blocks,
                        const BodyPoints& prevIn, const BodyPoints& prevOut) {
  // On the first frame each axis is primed with one step from its own measurement, so the regular
  // step below starts at that measurement.
  if (sequence == 0) {
    for (int i = 0; i < kBodyPoints; ++i) {
      for (int axis = 0; axis < 3; ++axis) KalmanStep(blocks[i][axis], in[i][axis], in[i][axis]);
    }
  }
  // Only points in the placement order receive an output.
  for (int i : kBodyPlacementOrder) {
    // Elbows and wrists may move fast; the torso and head are held steadier.
    const bool limb = i == 1 || i == 2 || i == 4 || i == 5;
    for (int axis = 0; axis < 3; ++axis) {
      float* b = blocks[i][axis];
      const float z = in[i][axis];
      const float estimate = KalmanStep(b, z, b[kKalmanEstimate]);
      out[i][axis] = estimate;

      // The error is the absolute mean of last frame's and this frame's output-minus-input
      // residuals.
      const float e = std::fabs(((prevOut[i][axis] - prevIn[i][axis]) + (estimate - z)) / 2.0f);
      // The band is narrower for the torso and head than for limbs, and twice as wide in depth.
      // Example for a limb's x axis: lo = 0.02 and hi = 0.05. An error of 0.035 gives c = 0.5, so
      // the noise targets are Q = 0.375 and R = 1.3, and each moves 30 percent of the way toward
      // its target. A large error raises Q and lowers R, so the filter follows the measurement
      // more closely.
      const float D = (limb ? 1.0f : 0.2f) * (axis == 2 ? 2.0f : 1.0f);
      const float lo = 0.02f * D;
      const float hi = 0.05f * D;
      const float c = (std::clamp(e, lo, hi) - lo) / (hi - lo);
      b[kKalmanProcessNoise] = 0.7f * b[kKalmanProcessNoise] + 0.3f * (0.7f * c + 0.05f * (1.0f - c));
      b[kKalmanMeasurementNoise] = 0.7f * b[kKalmanMeasurementNoise] + 0.3f * (0.1f * c + 2.5f * (1.0f - c));
    }
  }
}

// The root pose that keeps the reference root-to-chest offset while the chest stays where it is.
// The rotation is a shrunk twist about world up that turns the reference root's up axis toward the
// chest's (-1, 1, 0) direction.
RootPose ReferenceRootPose(const Transform& chest, const UhbFrame& reference) {
  const Transform* ref = reference.skeleton;
  const Vector3f r0 = ref[kRoot].GetPosition();
  const Quaternionf R = ref[kRoot].GetRotation();
  const Vector3f v = ref[8].GetPosition() - r0;
  const Vector3f c = QuatRotate(chest.GetRotation(), Vector3f(-1.0f, 1.0f, 0.0f));
  const Vector3f y = QuatRotate(R, Vector3f::up);
  const Quaternionf t = QuatShrinkAngle(QuatTwistAboutAxis(Vector3f::zero, Vector3f::up, y, c, kEps), 40.0f);
  return {chest.GetPosition() - QuatRotate(t, v), QuatProduct(t, R)};
}

void StabiliseRoot(UhbFrame& frame, const UhbFrame& reference) {
  // The root confidence is a running average of the root weight: with a previous value of 1 and
  // weight 0 it drops to 0.85.
  const float alpha = 0.85f * frame.previous->rootConfidence + 0.15f * frame.weights[kRoot];
  frame.rootConfidence = alpha;
  Transform* sk = frame.skeleton;
  Transform& root = sk[kRoot];
  Transform& chest = sk[8];
  const Vector3f c0 = chest.GetPosition();
  const Quaternionf chestRotation = chest.GetRotation();
  const RootPose ref = ReferenceRootPose(chest, reference);

  const Transform& prevRoot = frame.previous->skeleton[kRoot];
  // The root is blended toward the previous root and then toward the reference pose, each time
  // keeping alpha of itself; with alpha = 0.5, a quarter of the fitted root remains.
  root.SetPosition(Mix(prevRoot.GetPosition(), root.GetPosition(), alpha));
  root.SetRotation(QuatBlend(prevRoot.GetRotation(), root.GetRotation(), alpha));
  root.SetPosition(Mix(ref.position, root.GetPosition(), alpha));
  root.SetRotation(QuatBlend(ref.rotation, root.GetRotation(), alpha));

  // The root is shifted back so that the chest's world position returns to c0, and the chest's
  // world rotation is restored; so only the root changes here.
  root.AugPosition(c0 - chest.GetPosition());
  chest.SetRotation(chestRotation);
}

void RefineTrackedArms(const UhbFrame& frame, PoseCache& skeleton) {
  // Arm B is refined before arm A, as in SolveSkeleton.
  if (frame.weights[kArmB.wrist] >= kTrackedWrist) RefineArm(frame.stage3, skeleton, kArmB);
  if (frame.weights[kArmA.wrist] >= kTrackedWrist) RefineArm(frame.stage3, skeleton, kArmA);
}

namespace {

// The skeleton's part of SolveRawFrame.
void SolveRawSkeleton(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters) {
  // Runs in a fixed order. Points are proportioned and repaired, filtered into stage4, then copied
  // to stage3, which is what the skeleton is fitted to.
  const UhbFrame& prev = *frame.previous;
  ProportionFrame(frame, reference);
  RepairTorso(frame, reference);
  if (filters.lowLatency) {
    // Confidence lowers a point's cut-off instead of holding it still; no
    // depth hold (it trails a person who steps toward or away).
    FilterLowLatency(filters.lowLatencyPoints, frame.stage2, frame.stage4, frame.weights);
    // The low-latency path copies its output straight to stage3, with no torso blend.
    frame.stage3 = frame.stage4;
  } else {
    HoldJitter(frame, filters.pointStatsA, filters.pointStatsB);
    // The depth shift runs after the jitter hold and before the Kalman filter, which compares this
    // frame's stage2 with the previous stage2 and stage4.
    ShiftDepth(frame.stage2, prev.stage2);
    KalmanSmoothPoints(frame.sequence, frame.stage2, frame.stage4, filters.pointParameters, prev.stage2,
                       prev.stage4);
    frame.stage3 = frame.stage4;
    BlendTorsoWithPrevious(frame.stage3, prev.stage3);
  }

  FitSkeleton(frame, frame.stage3, frame.skeleton, false, &reference);
  {
    // This cache ends before StabiliseRoot edits the transforms directly; a new one is built for
    // the aim smoothing.
    PoseCache skeleton(frame.skeleton, kBodyPoints);
    RefineTrackedArms(frame, skeleton);
    if (frame.sequence == 0) {
      // The first frame's history holds placed joints that were never
      // turned: limiting its turns against them would drag its arms toward
      // that pose, and the arm smoothers would take it as their first sample.
      ShapeTorso(skeleton, prev.skeleton);
    } else {
      RefineTorso(skeleton, prev.skeleton);
    }
  }
  StabiliseRoot(frame, reference);
  PoseCache skeleton(frame.skeleton, kBodyPoints);
  SmoothArmAims(skeleton, frame, reference, filters);
}

}  // namespace

void SolveRawFrame(UhbFrame& frame, const UhbFrame& reference, UhbTracker& filters) {
  {
    // The aside lasts only for the skeleton solve; the hands are solved after it ends.
    HandChainsAside aside(frame);
    SolveRawSkeleton(frame, reference, filters);
  }
  SolveFrameHands(frame, reference, filters);
}

}  // namespace qxm::body
