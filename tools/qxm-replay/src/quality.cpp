/*
 * Measures how the solver behaves on generated motions and prints the results as tables. Make
 * builds a noisy or noiseless recording with its truth, and SolveRecording feeds it frame by frame
 * through one of three solve paths. OutputLocals flattens each frame's body and hand rotations
 * into one joint index order. ExpectedLocals turns the generator's truth into the local rotations
 * the solver should output, anchored on the solver's own rest pose from RestWorld. JointJitter,
 * FitLag and MeasurePositions reduce these series to figures. PrintQuality prints still-pose
 * jitter and moving-motion lag, then calls PrintSettling.
 */
#include "quality.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "positions.h"

namespace qxm_replay {
namespace {

using qxm_motion::GeneratorOptions;
using qxm_motion::Motion;
using qxm_motion::TruthFrame;

// 180 / pi, converting radians to degrees.
constexpr double kDegrees = 57.29577951308232;
// Frames skipped at the start of every series before jitter and lag are measured.
constexpr size_t kSettleFrames = 30;  // the pipeline's history fills first
constexpr int kMaxLag = 20;
constexpr float kBodyNoise = 0.003f;
constexpr float kHandNoise = 0.002f;

// Flat joint order puts the body joints first, then each hand's joints hand by hand. Index
// kBodyPoints + kHandJoints + 2 is hand 1, joint 2.
const Quaternionf& TruthOf(const TruthFrame& t, int index) {
  return index < kBodyPoints ? t.body[index]
                             : t.hands[(index - kBodyPoints) / kHandJoints][(index - kBodyPoints) % kHandJoints];
}

std::vector<int> GroupJoints(JointGroup group) {
  std::vector<int> joints;
  if (group == JointGroup::Body || group == JointGroup::TurningBody) {
    for (int i = 0; i < kBodyPoints; ++i) {
      // TurningBody leaves out joints 2, 5, 6 and 9 of the body; Body keeps all of them.
      if (group == JointGroup::Body || (i != 2 && i != 5 && i != 6 && i != 9)) joints.push_back(i);
    }
    return joints;
  }
  for (int h = 0; h < 2; ++h) {
    for (int j = 1; j < kHandJoints; ++j) {
      if (qxm_motion::IsHandTip(j)) continue;
      // Fingers takes every non-tip joint from 1 on of both hands, and DistalFingers only those
      // with j % 4 == 3.
      if (group == JointGroup::DistalFingers && j % 4 != 3) continue;
      joints.push_back(HandJointIndex(h, j));
    }
  }
  return joints;
}

// Parent index in the flat joint order, or -1 for a joint in world space.
int FlatParent(int index, SolvePath path) {
  if (index < kBodyPoints) return kBodyParentTable[index];
  const int hand = (index - kBodyPoints) / kHandJoints;
  const int parent = HandParent((index - kBodyPoints) % kHandJoints);
  if (parent >= 0) return HandJointIndex(hand, parent);
  // A hand root is in world space on CalcPalmTfms; on the other paths its parent is that side's
  // kHandElbow joint.
  return path == SolvePath::CalcPalmTfms ? -1 : kHandElbow[hand];
}

Quaternionf MeanRotation(const std::vector<JointRotations>& locals, size_t first, int joint) {
  const Quaternionf& ref = locals[first].q[joint];
  double s[4] = {0, 0, 0, 0};
  for (size_t t = first; t < locals.size(); ++t) {
    const Quaternionf& q = locals[t].q[joint];
    // q and -q are the same rotation. Flipping each sample into the half-space of ref keeps
    // opposite signs from cancelling in the sum, which is then normalised. A zero sum falls back
    // to ref.
    const double sign = Dot(q, ref) < 0.0f ? -1.0 : 1.0;
    s[0] += sign * static_cast<double>(q.x);
    s[1] += sign * static_cast<double>(q.y);
    s[2] += sign * static_cast<double>(q.z);
    s[3] += sign * static_cast<double>(q.w);
  }
  const double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]);
  if (n == 0.0) return ref;
  return Quaternionf(static_cast<float>(s[0] / n), static_cast<float>(s[1] / n), static_cast<float>(s[2] / n),
                     static_cast<float>(s[3] / n));
}

}  // namespace

double AngleDegrees(const Quaternionf& a, const Quaternionf& b) {
  // The relative rotation conj(a) * b in double; atan2 keeps small angles exact.
  const auto d = [](float v) { return static_cast<double>(v); };
  const double ax = d(a.x), ay = d(a.y), az = d(a.z), aw = d(a.w);
  const double bx = d(b.x), by = d(b.y), bz = d(b.z), bw = d(b.w);
  const double w = aw * bw + ax * bx + ay * by + az * bz;
  const double x = aw * bx - ax * bw - ay * bz + az * by;
  const double y = aw * by + ax * bz - ay * bw - az * bx;
  const double z = aw * bz - ax * by + ay * bx - az * bw;
  // fabs(w) picks the shorter of the two equivalent rotations, so the result lies in 0..180. atan2
  // of the vector and scalar parts needs no prior normalisation, and identical inputs give 0.
  return 2.0 * std::atan2(std::sqrt(x * x + y * y + z * z), std::fabs(w)) * kDegrees;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5. An empty list gives 0.
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

std::vector<FrameResult> SolveRecording(QxmLibrary& qxm, const qxm_motion::Recording& recording, SolvePath path) {
  std::vector<FrameResult> results(recording.frames.size());
  // CalcPalmTfms runs without calibration; the other paths calibrate on the same recording first,
  // and the result of Calibrate is not checked here.
  if (path != SolvePath::CalcPalmTfms) Calibrate(qxm, recording);
  FrameResult current;
  for (size_t t = 0; t < recording.frames.size(); ++t) {
    switch (path) {
      case SolvePath::AddFrame: SolveFrame(qxm, recording.frames[t], current); break;
      case SolvePath::AddFrameRaw: SolveRawFrame(qxm, recording.frames[t], current); break;
      case SolvePath::CalcPalmTfms: SolvePalms(qxm, recording.frames[t], current); break;
    }
    // current carries over between frames, and each slot stores it as it stands after that frame's
    // solve.
    results[t] = current;
  }
  return results;
}

std::vector<JointRotations> OutputLocals(const std::vector<FrameResult>& results) {
  std::vector<JointRotations> out(results.size());
  for (size_t t = 0; t < results.size(); ++t) {
    for (int i = 0; i < kBodyPoints; ++i) out[t].q[i] = results[t].body[i].rotation;
    for (int h = 0; h < 2; ++h) {
      for (int j = 0; j < kHandJoints; ++j) out[t].q[HandJointIndex(h, j)] = results[t].hands[h][j].rotation;
    }
  }
  return out;
}

std::vector<JointRotations> ExpectedLocals(const std::vector<TruthFrame>& truth, const TruthFrame& restTruth,
                                           const WorldPose& restWorld, SolvePath path) {
  Quaternionf restRotation[kAllJoints];
  for (int i = 0; i < kBodyPoints; ++i) restRotation[i] = restWorld.bodyRotation[i];
  for (int h = 0; h < 2; ++h) {
    for (int j = 0; j < kHandJoints; ++j) restRotation[HandJointIndex(h, j)] = restWorld.handRotation[h][j];
  }
  std::vector<JointRotations> out(truth.size());
  Quaternionf world[kAllJoints];
  for (size_t t = 0; t < truth.size(); ++t) {
    for (int i = 0; i < kAllJoints; ++i) {
      // The true change since the rest pose, truth * conj(restTruth), is applied to the solver's
      // own rest world rotation. This puts the expectation in the solver's frame convention.
      const Quaternionf change = QuatProduct(TruthOf(truth[t], i), Conjugate(TruthOf(restTruth, i)));
      world[i] = QuatProduct(change, restRotation[i]);
    }
    for (int i = 0; i < kAllJoints; ++i) {
      const int p = FlatParent(i, path);
      // Locals are conj(parent world) * world, with parents following the same FlatParent rule as
      // the output.
      out[t].q[i] = p < 0 ? world[i] : QuatProduct(Conjugate(world[p]), world[i]);
    }
  }
  return out;
}

std::vector<double> JointJitter(const std::vector<JointRotations>& locals, size_t first, JointGroup group) {
  std::vector<double> out;
  // Each joint gives the RMS angle from its sign-aligned mean rotation over frames from first on;
  // no frames after first gives an empty list.
  if (first >= locals.size()) return out;
  for (int joint : GroupJoints(group)) {
    const Quaternionf mean = MeanRotation(locals, first, joint);
    double sum = 0.0;
    for (size_t t = first; t < locals.size(); ++t) {
      const double a = AngleDegrees(locals[t].q[joint], mean);
      sum += a * a;
    }
    out.push_back(std::sqrt(sum / static_cast<double>(locals.size() - first)));
  }
  return out;
}

LagFit FitLag(const std::vector<JointRotations>& output, const std::vector<JointRotations>& expected, size_t first,
              JointGroup group, int maxLag) {
  LagFit best;
  const size_t n = std::min(output.size(), expected.size());
  // At least maxLag + 1 frames after first are required, otherwise the default LagFit is returned
  // untouched.
  if (n <= first + static_cast<size_t>(maxLag)) return best;
  std::vector<int> moving;
  for (int joint : GroupJoints(group)) {
    double range = 0.0;
    for (size_t t = first; t < n; ++t) range = std::max(range, AngleDegrees(expected[t].q[joint], expected[first].q[joint]));
    // Only joints whose true rotation strays more than 5 degrees from its value at frame first
    // take part, so still joints do not dilute the fit.
    if (range > 5.0) moving.push_back(joint);
  }
  best.joints = static_cast<int>(moving.size());
  if (moving.empty()) return best;
  best.rms = -1.0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double sum = 0.0;
    size_t count = 0;
    // Every lag uses the same window t + maxLag < n, so all counts match and output[t + lag] stays
    // in range. Strict < below keeps the smaller lag on a tie.
    for (size_t t = first; t + static_cast<size_t>(maxLag) < n; ++t) {
      for (int joint : moving) {
        const double a = AngleDegrees(output[t + static_cast<size_t>(lag)].q[joint], expected[t].q[joint]);
        sum += a * a;
        ++count;
      }
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    if (best.rms < 0.0 || rms < best.rms) {
      best.rms = rms;
      best.lag = lag;
    }
  }
  return best;
}

namespace {

struct PathRun {
  SolvePath path;
  const char* name;
};
constexpr PathRun kPaths[] = {
    {SolvePath::AddFrame, "AddFrame"},
    {SolvePath::AddFrameRaw, "AddFrameRaw"},
    {SolvePath::CalcPalmTfms, "CalcPalmTfms"},
};

// noisy switches both landmark noise sigmas on or off; the motion and frame count pass through
// unchanged.
qxm_motion::Generated Make(Motion motion, int frames, bool noisy) {
  GeneratorOptions o;
  o.motion = motion;
  o.frames = frames;
  o.bodyNoise = noisy ? kBodyNoise : 0.0f;
  o.handNoise = noisy ? kHandNoise : 0.0f;
  return qxm_motion::Generate(o);
}

// The solver's world rotations on the noiseless still pose, once settled.
WorldPose RestWorld(QxmLibrary& qxm, SolvePath path) {
  // Sixty noiseless still frames let the solver's history fill, and the last frame is taken as its
  // rest pose.
  const qxm_motion::Generated rest = Make(Motion::Still, 2 * static_cast<int>(kSettleFrames), false);
  const std::vector<FrameResult> results = SolveRecording(qxm, rest.recording, path);
  WorldPose world;
  ComposeWorld(results.back(), path == SolvePath::CalcPalmTfms, world);
  return world;
}

}  // namespace

bool PrintQuality(QxmLibrary& qxm, int frames, std::FILE* out) {
  // Raised to at least 30 + 60 = 90 frames so FitLag's window, which needs more than first +
  // maxLag = 50, holds 40 frames.
  if (frames < static_cast<int>(kSettleFrames) + 3 * kMaxLag) frames = static_cast<int>(kSettleFrames) + 3 * kMaxLag;
  const qxm_motion::Generated still = Make(Motion::Still, frames, true);
  // Calibration on the noisy still recording must succeed or nothing is printed; SolveRecording
  // calibrates again per path.
  if (!Calibrate(qxm, still.recording)) return false;
  std::fprintf(out, "Still pose, landmark noise sigma %.3f (hands) and %.3f (body), %d frames (first %zu skipped):\n",
               static_cast<double>(kHandNoise), static_cast<double>(kBodyNoise), frames, kSettleFrames);
  std::fprintf(out, "  rotation jitter, standard deviation in degrees (median over the joints)\n");
  std::fprintf(out, "  %-14s %12s %14s %14s\n", "path", "body (11)", "fingers (30)", "distal (10)");
  std::vector<double> bodyJitter[std::size(kPaths)];
  for (size_t k = 0; k < std::size(kPaths); ++k) {
    const PathRun& p = kPaths[k];
    const std::vector<JointRotations> locals = OutputLocals(SolveRecording(qxm, still.recording, p.path));
    const double fingers = Median(JointJitter(locals, kSettleFrames, JointGroup::Fingers));
    const double distal = Median(JointJitter(locals, kSettleFrames, JointGroup::DistalFingers));
    // CalcPalmTfms gets no body column, so its bodyJitter slot stays empty and the per-joint lines
    // below skip it.
    if (p.path != SolvePath::CalcPalmTfms) {
      bodyJitter[k] = JointJitter(locals, kSettleFrames, JointGroup::Body);
      const double turning = Median(JointJitter(locals, kSettleFrames, JointGroup::TurningBody));
      std::fprintf(out, "  %-14s %12.2f %14.2f %14.2f\n", p.name, turning, fingers, distal);
    } else {
      std::fprintf(out, "  %-14s %12s %14.2f %14.2f\n", p.name, "-", fingers, distal);
    }
  }

  for (size_t k = 0; k < std::size(kPaths); ++k) {
    if (bodyJitter[k].empty()) continue;
    std::fprintf(out, "  %s per body joint:", kPaths[k].name);
    // Each body joint's jitter in degrees, printed after its flat index.
    for (size_t i = 0; i < bodyJitter[k].size(); ++i) std::fprintf(out, " %zu:%.2f", i, bodyJitter[k][i]);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "\nMoving motions: lag behind the truth (frames at 30 fps) and RMS angle error after that\n"
                    "shift (degrees), over the joints whose true rotation moves more than 5 degrees; with the\n"
                    "noise above, and without noise\n");
  std::fprintf(out, "  %-12s %-14s %-8s %7s %6s %9s %9s %9s\n", "motion", "path", "joints", "moving", "lag", "RMS",
               "lag(0)", "RMS(0)");
  // Each moving motion with noise and without; the truth does not depend on
  // the noise.
  struct Moving {
    const char* name;
    qxm_motion::Generated noisy, clean;
  };
  std::vector<Moving> moving;
  for (const auto& info : qxm_motion::kMotions) {
    if (info.motion == Motion::SlowWave || info.motion == Motion::FastReach || info.motion == Motion::FistOpenClose) {
      moving.push_back({info.name, Make(info.motion, frames, true), Make(info.motion, frames, false)});
    }
  }
  // The truth of a single noiseless still frame is the rest reference ExpectedLocals subtracts.
  const TruthFrame restTruth = Make(Motion::Still, 1, false).truth.front();
  for (const PathRun& p : kPaths) {
    // Computed once per path and shared by every moving motion of that path.
    const WorldPose rest = RestWorld(qxm, p.path);
    for (const Moving& m : moving) {
      const char* name = m.name;
      const std::vector<JointRotations> output = OutputLocals(SolveRecording(qxm, m.noisy.recording, p.path));
      // Built from the noisy run's truth; the clean run below is scored against the same
      // expectation.
      const std::vector<JointRotations> expected = ExpectedLocals(m.noisy.truth, restTruth, rest, p.path);
      const std::vector<JointRotations> clean = OutputLocals(SolveRecording(qxm, m.clean.recording, p.path));
      for (JointGroup group : {JointGroup::Body, JointGroup::Fingers}) {
        if (group == JointGroup::Body && p.path == SolvePath::CalcPalmTfms) continue;
        const LagFit fit = FitLag(output, expected, kSettleFrames, group, kMaxLag);
        // Groups with no joint moving over 5 degrees print no row.
        if (fit.joints == 0) continue;
        const LagFit cleanFit = FitLag(clean, expected, kSettleFrames, group, kMaxLag);
        std::fprintf(out, "  %-12s %-14s %-8s %7d %6d %9.2f %9d %9.2f\n", name, p.name,
                     group == JointGroup::Body ? "body" : "fingers", fit.joints, fit.lag, fit.rms, cleanFit.lag,
                     cleanFit.rms);
      }
    }
  }
  PrintSettling(qxm, frames, out);
  return true;
}

void PrintSettling(QxmLibrary& qxm, int frames, std::FILE* out) {
  std::fprintf(out, "\nAfter a reset, with the noise above: frames until the worst elbow or wrist stays within\n"
                    "1 cm of its steady level, and the wrists' position error (cm) over every frame\n");
  std::fprintf(out, "  %-12s %-14s %7s %9s %9s %12s\n", "motion", "path", "settle", "median", "p95", "worst 1-4");
  for (const auto& info : qxm_motion::kMotions) {
    // Only the still, slow wave and fast reach motions are measured here.
    if (info.motion != Motion::Still && info.motion != Motion::SlowWave && info.motion != Motion::FastReach) continue;
    const qxm_motion::Generated noisy = Make(info.motion, frames, true);
    const qxm_motion::Generated clean = Make(info.motion, frames, false);
    std::vector<BodyPoints> truth;
    // The noiseless recording's body landmarks serve as the true positions for the noisy solve.
    for (const RecordedFrame& f : clean.recording.frames) truth.push_back(f.body);
    for (const PathRun& p : kPaths) {
      if (p.path == SolvePath::CalcPalmTfms) continue;
      std::vector<BodyPoints> solved;
      for (const FrameResult& r : SolveRecording(qxm, noisy.recording, p.path)) solved.push_back(SolvedBody(r));
      const PositionFigures f = MeasurePositions(solved, truth);
      double early = 0.0;
      // Frame 0 is excluded; early holds the worst wrist error over frames 1 to 4, using joints 2
      // and 5, the wrist pair of positions.cpp.
      for (size_t k = 1; k < 5 && k < solved.size(); ++k) {
        for (int j : {2, 5}) early = std::max(early, static_cast<double>(Magnitude(solved[k][j] - truth[k][j])));
      }
      // Medians, percentiles and early are in metres and printed in centimetres.
      std::fprintf(out, "  %-12s %-14s %7d %9.2f %9.2f %12.2f\n", info.name, p.name, f.settle,
                   100.0 * f.median[kWrists], 100.0 * f.p95[kWrists], 100.0 * early);
    }
  }
}

}  // namespace qxm_replay
