/*
 * Converts MediaPipe landmark JSON into a Recording. ImportMediaPipe reads the whole stream under
 * a size cap and picks the array or the one-frame-per-line form. For each frame, ReadFrame checks
 * time order, reads the 33 pose points (ReadPoints and ReadPoint, which flip y), maps them to body
 * points with MapPose at the given depth, then reads the hands and shifts them onto the body's
 * wrists. A bad frame throws FrameError, and ImportMediaPipe catches it to prefix the frame or
 * line number.
 */
#include "mediapipe.h"

#include <json/json.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "json_reader.h"

namespace qxm_replay {
namespace {

constexpr int kPosePoints = 33;

struct FrameError {
  std::string what;
};

Vector3f ReadPoint(const Json::Value& v, const std::string& name, int index) {
  float c[3];
  const char* axes[3] = {"x", "y", "z"};
  for (int k = 0; k < 3; ++k) {
    const Json::Value* e = nullptr;
    // A point is an array of exactly 3 numbers or an object with x, y and z members. Anything else
    // leaves e null and fails.
    if (v.isArray() && v.size() == 3) e = &v[static_cast<Json::ArrayIndex>(k)];
    if (v.isObject() && v.isMember(axes[k])) e = &v[axes[k]];
    // Values beyond float range are refused, so the cast below cannot turn them into infinity.
    if (!e || !e->isNumeric() || !std::isfinite(e->asDouble()) ||
        std::fabs(e->asDouble()) > static_cast<double>(std::numeric_limits<float>::max())) {
      throw FrameError{"\"" + name + "\" point " + std::to_string(index) + " needs finite x, y and z"};
    }
    c[k] = static_cast<float>(e->asDouble());
  }
  // y down in MediaPipe, up in ours.
  return Vector3f(c[0], -c[1], c[2]);
}

void ReadPoints(const Json::Value& v, const std::string& name, int n, Vector3f* out) {
  if (!v.isArray() || v.size() != static_cast<Json::ArrayIndex>(n)) {
    throw FrameError{"\"" + name + "\" must be an array of " + std::to_string(n) + " points"};
  }
  for (int i = 0; i < n; ++i) out[i] = ReadPoint(v[static_cast<Json::ArrayIndex>(i)], name, i);
}

BodyPoints MapPose(const Vector3f* mp, float depth) {
  BodyPoints b;
  // Each pair is {our point, MediaPipe landmark}.
  const int taken[][2] = {{0, 12}, {1, 14}, {2, 16}, {3, 11}, {4, 13}, {5, 15}, {9, 0}, {10, 24}, {11, 23}};
  for (const auto& t : taken) b[t[0]] = mp[t[1]];
  const Vector3f S = (mp[11] + mp[12]) * 0.5f;
  const Vector3f E = (mp[7] + mp[8]) * 0.5f;
  const Vector3f H = (mp[23] + mp[24]) * 0.5f;
  b[6] = E + (E - S) * 0.45f;
  b[7] = S + (E - S) * 0.3f;
  b[8] = S + (H - S) * 0.25f;
  b[12] = H;
  // Shoulders 0.4 m apart put each collar 0.06 m from the shoulder midpoint, toward its own side.
  b[13] = S + (b[0] - b[3]) * 0.15f;
  b[14] = S + (b[3] - b[0]) * 0.15f;
  const Vector3f offset(0.0f, 0.0f, depth);
  // Depth is added after every derived point is computed, so it moves all 15 points equally.
  for (Vector3f& p : b.p) p += offset;
  return b;
}

RecordedFrame ReadFrame(const Json::Value& v, float depth, double previousTime, size_t index) {
  if (!v.isObject()) throw FrameError{"a frame must be a JSON object"};
  RecordedFrame frame;
  if (v.isMember("timestampMs")) {
    const Json::Value& t = v["timestampMs"];
    if (!t.isNumeric() || !std::isfinite(t.asDouble())) throw FrameError{"\"timestampMs\" must be a number"};
    frame.time = t.asDouble() / 1000.0;
  } else {
    // Without timestamps, 30 frames a second is assumed: index 45 gives 1.5 s.
    frame.time = static_cast<double>(index) / 30.0;
  }
  // Equal times pass; only a decrease fails.
  if (frame.time < previousTime) throw FrameError{"time goes backwards"};
  if (!v.isMember("pose")) throw FrameError{"no \"pose\""};
  Vector3f pose[kPosePoints];
  ReadPoints(v["pose"], "pose", kPosePoints, pose);
  frame.body = MapPose(pose, depth);
  const char* names[2] = {"rightHand", "leftHand"};
  const int wrist[2] = {2, 5};
  for (int h = 0; h < 2; ++h) {
    qxm_motion::HandRecord& hand = frame.hands[static_cast<size_t>(h)];
    hand.side = static_cast<uint8_t>(h);
    // An absent or null hand keeps its side byte but stays not present.
    if (!v.isMember(names[h]) || v[names[h]].isNull()) continue;
    ReadPoints(v[names[h]], names[h], kHandJoints, hand.points.p);
    // Moves the whole hand so its wrist lands on body point 2 (hand A) or 5 (hand B).
    const Vector3f shift = frame.body[wrist[h]] - hand.points[0];
    for (Vector3f& p : hand.points.p) p += shift;
    hand.present = true;
  }
  return frame;
}

}  // namespace

bool ImportMediaPipe(std::istream& in, float depth, Recording& out, std::string& error) {
  // Reset first, so after a failure `out` holds only the frames before the bad one.
  out = Recording{};
  std::string text;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    // The cap is checked before appending, so the text never grows past kMaxImportBytes. The last,
    // partial chunk still arrives through gcount.
    if (text.size() + static_cast<size_t>(in.gcount()) > kMaxImportBytes) {
      error = "larger than " + std::to_string(kMaxImportBytes) + " bytes";
      return false;
    }
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) {
    error = "read error";
    return false;
  }
  // One JSON array of frames, or one frame per line.
  const size_t start = text.find_first_not_of(" \t\r\n");
  // Input whose first non-space character is '[' is one array; anything else is read as lines.
  // Empty input gives no frames and succeeds.
  if (start != std::string::npos && text[start] == '[') {
    Json::Value all;
    if (!ReadJson(text, all, error)) return false;
    for (Json::ArrayIndex i = 0; i < all.size(); ++i) {
      try {
        // -1e300 lets the first frame have any time.
        out.frames.push_back(ReadFrame(all[i], depth, out.frames.empty() ? -1e300 : out.frames.back().time, i));
      } catch (const FrameError& e) {
        error = "frame " + std::to_string(i) + ": " + e.what;
        return false;
      }
    }
    return true;
  }
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Blank lines are skipped but still counted in line numbers. The default time uses the count
    // of frames, not lines.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      Json::Value v;
      // Rethrown so the JSON error gets its line prefix.
      if (!ReadJson(line, v, error)) throw FrameError{error};
      out.frames.push_back(ReadFrame(v, depth, out.frames.empty() ? -1e300 : out.frames.back().time,
                                     out.frames.size()));
    } catch (const FrameError& e) {
      error = "line " + std::to_string(number) + ": " + e.what;
      return false;
    }
  }
  return true;
}

}  // namespace qxm_replay
