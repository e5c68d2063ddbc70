/*
 * Reads and writes per-frame true body positions as JSON lines and compares solved positions
 * against them. ReadPositionTruth turns each non-blank line into one BodyPoints in line order, and
 * WritePositionTruth writes them back with the recording's frame times. MeasurePositions uses the
 * frames both lists hold. It fills PositionFigures from per-group error percentiles,
 * FitPositionLag, FramesToSettle and second differences of wrist positions and arm errors.
 * DescribeFigures then formats those figures in centimetres.
 */
#include "positions.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>

#include "json_reader.h"
#include "quality.h"
#include "text.h"

namespace qxm_replay {
namespace {

// One row per PositionGroup in enum order, giving the group's two joints; the head row repeats a
// single joint.
constexpr int kGroupJoints[kPositionGroups][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 6}};
// The elbow and wrist joints of the table above, used for the arm lag, jitter and settling.
constexpr int kArmJoints[] = {1, 2, 4, 5};
constexpr int kWristJoints[] = {2, 5};

// Nearest-rank percentile on a sorted copy: with 20 values and p 0.95, k is ceil(19) - 1 = 18, the
// 19th smallest. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(k, v.size() - 1)];
}

double PointDistance(const Vector3f& a, const Vector3f& b) { return static_cast<double>(Magnitude(a - b)); }

// The shift in 0..kMaxPositionLag with the lowest RMS error of `joints`
// (solved frame t + shift against truth frame t), and that RMS.
template <size_t N>
void FitPositionLag(const std::vector<BodyPoints>& solved, const std::vector<BodyPoints>& truth, size_t n,
                    const int (&joints)[N], int& lag, double& rms) {
  lag = 0;
  rms = -1.0;
  for (int shift = 0; shift <= kMaxPositionLag; ++shift) {
    double sum = 0.0;
    size_t count = 0;
    // Every shift is scored over the same frames t < n - kMaxPositionLag, so the RMS values are
    // comparable and solved[t + shift] stays below n. With n 100, t runs 0..79 and shift 20 reads
    // frame 99.
    for (size_t t = 0; t + static_cast<size_t>(kMaxPositionLag) < n; ++t) {
      for (int j : joints) {
        const double d = PointDistance(solved[t + static_cast<size_t>(shift)][j], truth[t][j]);
        sum += d * d;
        ++count;
      }
    }
    // With n at most kMaxPositionLag no frame qualifies, so the loop stops and lag and rms both
    // end at 0.
    if (count == 0) break;
    const double r = std::sqrt(sum / static_cast<double>(count));
    // Strict < keeps the smaller shift on a tie.
    if (rms < 0.0 || r < rms) {
      rms = r;
      lag = shift;
    }
  }
  if (rms < 0.0) rms = 0.0;
}

// RMS second difference of the wrists over the first n frames.
double WristSecondDifference(const std::vector<BodyPoints>& points, size_t n) {
  double sum = 0.0;
  size_t count = 0;
  for (size_t k = 2; k < n; ++k) {
    for (int j : kWristJoints) {
      // p[k] - 2 p[k-1] + p[k-2] is the change of velocity per frame. Wrist positions 0, 0.01 and
      // 0.03 m along one axis give 0.01 m.
      const double a = static_cast<double>(Magnitude(points[k][j] - points[k - 1][j] * 2.0f + points[k - 2][j]));
      sum += a * a;
      ++count;
    }
  }
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

}  // namespace

std::string TruthPathFor(const std::string& recordingPath) {
  const std::string suffix = ".jsonl";
  // The name must be longer than the suffix, so a bare ".jsonl" becomes ".jsonl.truth.jsonl".
  if (recordingPath.size() > suffix.size() &&
      recordingPath.compare(recordingPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return recordingPath.substr(0, recordingPath.size() - suffix.size()) + ".truth.jsonl";
  }
  return recordingPath + ".truth.jsonl";
}

void WritePositionTruth(std::ostream& out, const Recording& recording, const std::vector<BodyPoints>& truth) {
  std::string line;
  char t[32];
  for (size_t k = 0; k < truth.size(); ++k) {
    // Truth frames beyond the recording's frames are written with time 0.
    std::snprintf(t, sizeof t, "%.6f", k < recording.frames.size() ? recording.frames[k].time : 0.0);
    line = "{\"frame\":" + std::to_string(k) + ",\"t\":" + t + ",\"positions\":";
    AppendRows(line, &truth[k].p[0].x, kBodyPoints, 3);
    line += "}\n";
    out << line;
  }
}

bool ReadPositionTruth(std::istream& in, std::vector<BodyPoints>& out, std::string& error) {
  out.clear();
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    // The length limit is checked before parsing. Blank lines are skipped but still counted, so
    // error line numbers match the file.
    if (line.size() > kMaxLineBytes) return fail("longer than " + std::to_string(kMaxLineBytes) + " bytes");
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json::Value v;
    std::string why;
    if (!ReadJson(line, v, why)) return fail(why);
    // "frame" and "t" are never read; the order of the lines alone sets the frame index.
    if (!v.isObject() || !v.isMember("positions")) return fail("no \"positions\" (not a position truth)");
    const Json::Value& p = v["positions"];
    if (!p.isArray() || p.size() != kBodyPoints) return fail("\"positions\" must hold 15 points");
    BodyPoints b;
    for (Json::ArrayIndex i = 0; i < kBodyPoints; ++i) {
      const Json::Value& q = p[i];
      if (!q.isArray() || q.size() != 3) return fail("a position is [x,y,z]");
      float c[3];
      for (Json::ArrayIndex k = 0; k < 3; ++k) {
        // Each coordinate is checked finite as a double, then narrowed to float.
        if (!q[k].isNumeric() || !std::isfinite(q[k].asDouble())) return fail("a position is three finite numbers");
        c[k] = static_cast<float>(q[k].asDouble());
      }
      b[static_cast<int>(i)] = Vector3f(c[0], c[1], c[2]);
    }
    out.push_back(b);
  }
  // End of file ends getline normally. Only a bad stream counts as failure, and out keeps the
  // frames read so far.
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

BodyPoints SolvedBody(const FrameResult& result) {
  WorldPose world;
  // false is the flag quality.cpp passes for every path except CalcPalmTfms.
  ComposeWorld(result, false, world);
  BodyPoints b;
  for (int i = 0; i < kBodyPoints; ++i) b[i] = world.bodyPosition[i];
  return b;
}

int FramesToSettle(const std::vector<double>& e) {
  if (e.empty()) return 0;
  // The steady level uses frames from 30 on only when there are more than 60 frames. With 50
  // frames it is the 95th percentile of all of them.
  const size_t from = e.size() > 2 * kSteadyFrom ? kSteadyFrom : 0;
  const double steady = Percentile(std::vector<double>(e.begin() + static_cast<std::ptrdiff_t>(from), e.end()), 0.95);
  const size_t end = std::min(e.size(), kSteadyFrom);
  size_t settled = 0;
  // Only frames before kSteadyFrom are scanned, and settled is one past the last frame above
  // steady + kSettleMargin. With steady 0.02, frames 0..4 and 12 above 0.03 give 13, and the
  // result never exceeds 30.
  for (size_t k = 0; k < end; ++k) {
    if (e[k] > steady + kSettleMargin) settled = k + 1;
  }
  return static_cast<int>(settled);
}

PositionFigures MeasurePositions(const std::vector<BodyPoints>& solved, const std::vector<BodyPoints>& truth) {
  PositionFigures f;
  // Frames beyond the shorter list are ignored; when either list is empty every figure stays 0.
  const size_t n = std::min(solved.size(), truth.size());
  for (int g = 0; g < kPositionGroups; ++g) {
    std::vector<double> errors;
    for (size_t k = 0; k < n; ++k) {
      for (int j : kGroupJoints[g]) {
        errors.push_back(PointDistance(solved[k][j], truth[k][j]));
        // The head row names joint 6 twice, so stopping after the first keeps each head distance
        // counted once.
        if (kGroupJoints[g][0] == kGroupJoints[g][1]) break;
      }
    }
    f.median[g] = Median(errors);
    f.p95[g] = Percentile(errors, 0.95);
  }

  std::vector<double> worst(n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    // The per-frame error FramesToSettle tracks is the largest of the four arm joint distances in
    // that frame.
    for (int j : kArmJoints) worst[k] = std::max(worst[k], PointDistance(solved[k][j], truth[k][j]));
  }
  f.settle = FramesToSettle(worst);

  FitPositionLag(solved, truth, n, kArmJoints, f.lag, f.lagRms);
  double wristRms = 0.0;
  FitPositionLag(solved, truth, n, kWristJoints, f.wristLag, wristRms);

  for (size_t k = 1; k < n; ++k) {
    for (int j : kWristJoints) {
      // The largest distance a solved wrist moves between consecutive frames.
      f.wristMaxStep = std::max(f.wristMaxStep, PointDistance(solved[k][j], solved[k - 1][j]));
    }
  }
  f.wristJitter = WristSecondDifference(solved, n);
  f.truthWristJitter = WristSecondDifference(truth, n);

  double sum = 0.0;
  size_t count = 0;
  // The second difference is of the error vector, so any motion the solve follows exactly cancels
  // and only changes in how it errs remain; fewer than three frames give 0.
  for (size_t k = 2; k < n; ++k) {
    for (int j : kArmJoints) {
      const Vector3f e0 = solved[k - 2][j] - truth[k - 2][j];
      const Vector3f e1 = solved[k - 1][j] - truth[k - 1][j];
      const Vector3f e2 = solved[k][j] - truth[k][j];
      const double a = static_cast<double>(Magnitude(e2 - e1 * 2.0f + e0));
      sum += a * a;
      ++count;
    }
  }
  f.jitter = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
  return f;
}

std::string DescribeFigures(const PositionFigures& f) {
  std::string s = "position error, median / 95th percentile:";
  char part[128];
  for (int g = 0; g < kPositionGroups; ++g) {
    // Figures are stored in metres and printed in centimetres; the first group gets no leading
    // comma.
    std::snprintf(part, sizeof part, "%s %s %.1f / %.1f cm", g ? "," : "", kPositionGroupNames[g], 100.0 * f.median[g],
                  100.0 * f.p95[g]);
    s += part;
  }
  std::snprintf(part, sizeof part, "; lag %d frames (RMS %.1f cm); jitter %.2f cm; settled after %d frames", f.lag,
                100.0 * f.lagRms, 100.0 * f.jitter, f.settle);
  s += part;
  std::snprintf(part, sizeof part, "; wrists: lag %d frames, jitter %.2f cm (the truth's %.2f), largest step %.1f cm",
                f.wristLag, 100.0 * f.wristJitter, 100.0 * f.truthWristJitter, 100.0 * f.wristMaxStep);
  return s + part;
}

}  // namespace qxm_replay
