/*
 * Parses BVH text into a joint table and one flat array of channel values, then runs forward
 * kinematics to turn frames into world positions and into camera-space body points for a
 * recording. Words splits the stream into words with line numbers, and the readers throw
 * ParseError on the first problem; ParseBvh turns that into a message. ReadJoint appends each
 * joint before reading its children, so every parent index is lower than its children's, and
 * ForwardKinematics relies on this when it walks joints in index order. ImportBvh maps the
 * skeleton by joint names, takes scale and head axes from the rest pose and the camera frame from
 * frame 0, then converts every step-th frame.
 */
#include "bvh.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "text.h"

namespace qxm_replay {
namespace {

// Bounds ReadJoint's recursion depth: depths 0 (the root) to 256 are accepted.
constexpr size_t kMaxNesting = 256;
constexpr double kPi = 3.14159265358979323846;

// Thrown by Words and the readers and caught in ParseBvh; `line` is 1-based.
struct ParseError {
  size_t line;
  std::string what;
};

// Whitespace-separated words with the line each starts on.
class Words {
 public:
  explicit Words(std::istream& in) : in_(in) {}

  // Skips whitespace, counting newlines, then takes characters up to the next whitespace, which is
  // left in the stream and counted on the next call. Words of up to 256 characters pass; a 257th
  // character throws. The total word count, header included, is capped just above kMaxBvhValues,
  // so a huge file fails before it fills memory.
  bool Next(std::string& word) {
    word.clear();
    int c;
    while ((c = in_.get()) != EOF && std::isspace(c)) {
      if (c == '\n') ++line_;
    }
    if (c == EOF) return false;
    start_ = line_;
    word.push_back(static_cast<char>(c));
    while ((c = in_.peek()) != EOF && !std::isspace(c)) {
      if (word.size() >= 256) throw ParseError{line_, "a word longer than 256 characters"};
      word.push_back(static_cast<char>(in_.get()));
    }
    if (++read_ > kMaxBvhValues + 100000) throw ParseError{line_, "too large to be motion capture"};
    return true;
  }
  // At end of input the error reports the current line, since no word started there.
  std::string Expect(const char* what) {
    std::string w;
    if (!Next(w)) throw ParseError{line_, std::string("ends where ") + what + " should be"};
    return w;
  }
  // Matching is exact and case-sensitive; the error points at the line where the wrong word began.
  void Keyword(const char* keyword) {
    const std::string w = Expect(keyword);
    if (w != keyword) throw ParseError{start_, std::string("\"") + keyword + "\" expected, not \"" + Printable(w, 32) + "\""};
  }
  // The whole word must be consumed by strtod, so "1.5x" fails. Infinities, NaN and magnitudes
  // beyond float's maximum are rejected, which keeps every stored value convertible to float.
  double Number(const char* what) {
    const std::string w = Expect(what);
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (w.empty() || end != w.c_str() + w.size() || !std::isfinite(v) ||
        std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
      throw ParseError{start_, std::string(what) + " is not a finite number: \"" + Printable(w, 32) + "\""};
    }
    return v;
  }
  // The line of the last word's first character, used for errors after a word was read.
  size_t Line() const { return start_; }

 private:
  std::istream& in_;
  // Current line while scanning; start_ is where the last word began; read_ counts every word
  // read.
  size_t line_ = 1;
  size_t start_ = 1;
  size_t read_ = 0;
};

// Exact, case-sensitive lookup. The enum's order matters: ForwardKinematics treats values 0 to 2
// as x, y, z translation and 3 to 5 as rotation about x, y, z.
bool ChannelByName(const std::string& name, BvhChannel& out) {
  static constexpr std::pair<const char*, BvhChannel> kNames[] = {
      {"Xposition", BvhChannel::Xposition}, {"Yposition", BvhChannel::Yposition},
      {"Zposition", BvhChannel::Zposition}, {"Xrotation", BvhChannel::Xrotation},
      {"Yrotation", BvhChannel::Yrotation}, {"Zrotation", BvhChannel::Zrotation}};
  for (const auto& [n, c] : kNames) {
    if (name == n) {
      out = c;
      return true;
    }
  }
  return false;
}

// Reads the OFFSET keyword and exactly three numbers into out[0..2].
void ReadOffset(Words& w, double* out) {
  w.Keyword("OFFSET");
  for (int k = 0; k < 3; ++k) out[k] = w.Number("an offset");
}

// The body of a ROOT or JOINT after its name: "{ OFFSET ... CHANNELS ... (JOINT | End Site)* }".
void ReadJoint(Words& w, BvhMotion& m, int parent, const std::string& name, size_t depth) {
  // Both limits are checked before the joint is added, so a rejected file never exceeds them.
  if (depth > kMaxNesting) throw ParseError{w.Line(), "joints nested deeper than " + std::to_string(kMaxNesting)};
  if (m.joints.size() >= kMaxBvhJoints) throw ParseError{w.Line(), "more than " + std::to_string(kMaxBvhJoints) + " joints"};
  // Names must be unique; Find returns the first match by name, so a duplicate could never be
  // reached.
  for (const BvhJoint& j : m.joints) {
    if (j.name == name) throw ParseError{w.Line(), "joint \"" + Printable(name, 64) + "\" named twice"};
  }
  // The joint is appended before its children are read, which gives it a lower index than any of
  // them.
  const int index = static_cast<int>(m.joints.size());
  m.joints.emplace_back();
  m.joints.back().name = name;
  m.joints.back().parent = parent;
  w.Keyword("{");
  // Addressed by index rather than by reference so the access stays valid when child calls later
  // grow m.joints.
  ReadOffset(w, m.joints[static_cast<size_t>(index)].offset);
  w.Keyword("CHANNELS");
  const double count = w.Number("a channel count");
  // The count arrives as a double, so "3.0" is taken as 3; fractions, negatives and counts above 6
  // are rejected.
  if (count != std::floor(count) || count < 0 || count > 6) {
    throw ParseError{w.Line(), "a joint has 0 to 6 channels"};
  }
  BvhJoint& joint = m.joints[static_cast<size_t>(index)];
  // Channels are numbered in file order across joints, depth-first. For example, a root with 6
  // channels followed by a child with 3 gives the child firstChannel 6, and channelsPerFrame
  // becomes 9.
  joint.firstChannel = m.channelsPerFrame;
  for (int k = 0; k < static_cast<int>(count); ++k) {
    const std::string c = w.Expect("a channel");
    BvhChannel channel;
    if (!ChannelByName(c, channel)) throw ParseError{w.Line(), "unknown channel \"" + Printable(c, 32) + "\""};
    // A channel may appear only once per joint.
    for (BvhChannel had : joint.channels) {
      if (had == channel) throw ParseError{w.Line(), "channel " + c + " given twice"};
    }
    joint.channels.push_back(channel);
  }
  m.channelsPerFrame += static_cast<int>(count);
  // After the channels, JOINT children and at most one End Site may come in any order until the
  // closing brace.
  for (;;) {
    const std::string word = w.Expect("\"}\"");
    if (word == "}") return;
    if (word == "JOINT") {
      ReadJoint(w, m, index, w.Expect("a joint name"), depth + 1);
    } else if (word == "End") {
      w.Keyword("Site");
      w.Keyword("{");
      // Fetched again because the recursive ReadJoint calls above may have reallocated m.joints,
      // which invalidates the earlier `joint` reference.
      BvhJoint& j = m.joints[static_cast<size_t>(index)];
      if (j.hasEnd) throw ParseError{w.Line(), "two end sites on one joint"};
      j.hasEnd = true;
      ReadOffset(w, j.end);
      w.Keyword("}");
    } else {
      throw ParseError{w.Line(), "\"JOINT\", \"End Site\" or \"}\" expected, not \"" + Printable(word, 32) + "\""};
    }
  }
}

void Parse(Words& w, BvhMotion& m) {
  w.Keyword("HIERARCHY");
  w.Keyword("ROOT");
  // The root gets parent -1, which ForwardKinematics uses to tell it apart.
  ReadJoint(w, m, -1, w.Expect("the root's name"), 0);
  w.Keyword("MOTION");
  w.Keyword("Frames:");
  const double frames = w.Number("the frame count");
  // Accepts whole numbers of at least 1, so "0" and "2.5" fail.
  if (frames != std::floor(frames) || frames < 1) throw ParseError{w.Line(), "the frame count must be 1 or more"};
  w.Keyword("Frame");
  w.Keyword("Time:");
  m.frameTime = w.Number("the frame time");
  // Number has already ruled out NaN, so this rejects zero and negative frame times.
  if (!(m.frameTime > 0.0)) throw ParseError{w.Line(), "the frame time must be more than 0"};
  // Computed in double so that frames × channels cannot wrap before the limit check. For example,
  // 1000 frames × 60 channels gives 60000 values. With no channels at all, no values are read.
  const double values = frames * static_cast<double>(m.channelsPerFrame);
  if (values > static_cast<double>(kMaxBvhValues)) throw ParseError{w.Line(), "too many frames"};
  m.frames = static_cast<size_t>(frames);
  m.values.reserve(static_cast<size_t>(values));
  // Values are read as a run of numbers, so line breaks inside the motion block do not matter;
  // anything after the declared count stays unread.
  for (size_t i = 0; i < static_cast<size_t>(values); ++i) m.values.push_back(w.Number("a channel value"));
  // Some exporters write a frame more than they declare; the declared count
  // is taken, as other readers do.
}

// Row-major 3x3 rotation and a point, in double: the capture's units stay
// exact enough over long chains.
struct Vec {
  double v[3] = {};
};
struct Mat {
  // Defaults to the identity, so a joint without rotation channels does not rotate.
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// Returns the product a·b.
Mat Multiply(const Mat& a, const Mat& b) {
  Mat r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  }
  return r;
}

// Returns a·p.
Vec Apply(const Mat& a, const Vec& p) {
  Vec r;
  for (int i = 0; i < 3; ++i) r.v[i] = a.m[i][0] * p.v[0] + a.m[i][1] * p.v[1] + a.m[i][2] * p.v[2];
  return r;
}

// Right-handed rotation about axis 0 (x), 1 (y) or 2 (z). i and j are the other two axes in cyclic
// order: axis 2 gives i=0, j=1 and the usual [[c,-s,0],[s,c,0],[0,0,1]], while axis 1 gives i=2,
// j=0, putting -s at [2][0] and s at [0][2].
Mat AxisRotation(int axis, double degrees) {
  const double a = degrees * kPi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  Mat r;
  r.m[i][i] = c;
  r.m[i][j] = -s;
  r.m[j][i] = s;
  r.m[j][j] = c;
  return r;
}

// Per-joint world position, world rotation and end-site position, all indexed like
// BvhMotion::joints.
struct Pose {
  std::vector<Vec> position;
  std::vector<Mat> rotation;
  std::vector<Vec> end;
};

// `values` null: the rest pose (every channel 0).
void ForwardKinematics(const BvhMotion& m, const double* values, Pose& out) {
  const size_t n = m.joints.size();
  out.position.assign(n, Vec{});
  out.rotation.assign(n, Mat{});
  out.end.assign(n, Vec{});
  for (size_t i = 0; i < n; ++i) {
    const BvhJoint& j = m.joints[i];
    // Translation channels are added to the fixed offset, not used in its place.
    Vec t{{j.offset[0], j.offset[1], j.offset[2]}};
    Mat r;
    // Each rotation is multiplied onto the right in listed order. For example, Zrotation Xrotation
    // Yrotation gives r = Rz·Rx·Ry, so Ry acts on a vector first.
    for (size_t k = 0; k < j.channels.size(); ++k) {
      const double value = values != nullptr ? values[static_cast<size_t>(j.firstChannel) + k] : 0.0;
      const int c = static_cast<int>(j.channels[k]);
      if (c < 3) {
        t.v[c] += value;
      } else {
        r = Multiply(r, AxisRotation(c - 3, value));
      }
    }
    // The root's translation and rotation are already in world space.
    if (j.parent < 0) {
      out.position[i] = t;
      out.rotation[i] = r;
    } else {
      // The parent was computed earlier in this loop because parents precede children. A joint's
      // position is turned by its parent's rotation, not by its own.
      const size_t p = static_cast<size_t>(j.parent);
      const Vec moved = Apply(out.rotation[p], t);
      for (int k = 0; k < 3; ++k) out.position[i].v[k] = out.position[p].v[k] + moved.v[k];
      out.rotation[i] = Multiply(out.rotation[p], r);
    }
    // Without an end site, the end is the joint's own position.
    out.end[i] = out.position[i];
    if (j.hasEnd) {
      // The end-site offset is turned by the joint's own rotation.
      const Vec e = Apply(out.rotation[i], Vec{{j.end[0], j.end[1], j.end[2]}});
      for (int k = 0; k < 3; ++k) out.end[i].v[k] += e.v[k];
    }
  }
}

Vector3f ToFloat(const Vec& p) {
  return Vector3f(static_cast<float>(p.v[0]), static_cast<float>(p.v[1]), static_cast<float>(p.v[2]));
}

// Joints of our points in one skeleton's names; the first name found wins.
struct SkeletonNames {
  const char* skeleton;
  std::array<const char*, 3> shoulder[2], elbow[2], wrist[2], hip[2];  // [0] right (side A), [1] left
  std::array<const char*, 3> chest, neck, head;
};
// Tried in order; the first skeleton whose every joint is found is used.
const SkeletonNames kSkeletons[] = {
    {"CMU",
     {{{"RightArm"}}, {{"LeftArm"}}},
     {{{"RightForeArm"}}, {{"LeftForeArm"}}},
     {{{"RightHand"}}, {{"LeftHand"}}},
     {{{"RightUpLeg"}}, {{"LeftUpLeg"}}},
     {{"Spine1"}},
     {{"Neck1", "Neck"}},
     {{"Head"}}},
    {"Biovision",
     {{{"RightShoulder"}}, {{"LeftShoulder"}}},
     {{{"RightElbow"}}, {{"LeftElbow"}}},
     {{{"RightWrist"}}, {{"LeftWrist"}}},
     {{{"RightHip"}}, {{"LeftHip"}}},
     {{"Chest"}},
     {{"Neck"}},
     {{"Head"}}},
};

// Indices into BvhMotion::joints, complete only when MapSkeleton returns true.
struct Mapping {
  int shoulder[2], elbow[2], wrist[2], hip[2];
  int chest, neck, head;
};

// Returns the index of the first alternative present. For example, {"Neck1", "Neck"} yields Neck1
// when both exist, otherwise Neck. Returns -1 when none is found.
int Find(const BvhMotion& m, const std::array<const char*, 3>& names) {
  for (const char* name : names) {
    if (name == nullptr) break;
    for (size_t i = 0; i < m.joints.size(); ++i) {
      if (m.joints[i].name == name) return static_cast<int>(i);
    }
  }
  return -1;
}

// The `all &&` chain short-circuits, so lookups stop at the first missing joint and a partial
// mapping is thrown away; `out` is written only on success.
bool MapSkeleton(const BvhMotion& m, Mapping& out) {
  for (const SkeletonNames& s : kSkeletons) {
    Mapping map{};
    bool all = true;
    for (int side = 0; side < 2; ++side) {
      all = all && (map.shoulder[side] = Find(m, s.shoulder[side])) >= 0;
      all = all && (map.elbow[side] = Find(m, s.elbow[side])) >= 0;
      all = all && (map.wrist[side] = Find(m, s.wrist[side])) >= 0;
      all = all && (map.hip[side] = Find(m, s.hip[side])) >= 0;
    }
    all = all && (map.chest = Find(m, s.chest)) >= 0;
    all = all && (map.neck = Find(m, s.neck)) >= 0;
    all = all && (map.head = Find(m, s.head)) >= 0;
    if (all) {
      out = map;
      return true;
    }
  }
  return false;
}

Vec Sub(const Vec& a, const Vec& b) { return Vec{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}}; }
Vec Mid(const Vec& a, const Vec& b) {
  return Vec{{(a.v[0] + b.v[0]) / 2, (a.v[1] + b.v[1]) / 2, (a.v[2] + b.v[2]) / 2}};
}
double Length(const Vec& a) { return std::sqrt(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]); }

// Where the person faces, level: the hips' and shoulders' left-to-right line
// turned a quarter about up (BVH's y). Zero when the lines are vertical.
Vec LevelLeft(const Pose& p, const Mapping& map) {
  // Right-hip-to-left-hip vector (side B minus side A); the shoulders' vector is formed the same
  // way.
  const Vec hips = Sub(p.position[static_cast<size_t>(map.hip[1])], p.position[static_cast<size_t>(map.hip[0])]);
  const Vec shoulders =
      Sub(p.position[static_cast<size_t>(map.shoulder[1])], p.position[static_cast<size_t>(map.shoulder[0])]);
  // The hips' and shoulders' lines are summed with y dropped, so the direction stays level, and
  // either line alone is enough to give one.
  Vec left{{hips.v[0] + shoulders.v[0], 0.0, hips.v[2] + shoulders.v[2]}};
  const double l = Length(left);
  // Normalised only when non-zero; callers test for the zero vector.
  if (l > 0.0) {
    for (double& c : left.v) c /= l;
  }
  return left;
}
// For example, left (1,0,0) gives forward (0,0,1).
Vec ForwardOf(const Vec& left) { return Vec{{-left.v[2], 0.0, left.v[0]}}; }  // left x up

// Our 15 points in BVH space (metres once scaled), before the camera.
void BodyOf(const Pose& p, const Mapping& map, const Vec& restForwardInHead, const Vec& restUpInHead, double scale,
            Vec* points) {
  const auto at = [&](int joint) { return p.position[static_cast<size_t>(joint)]; };
  // Points 0 to 2 are side A's shoulder, elbow and wrist; points 3 to 5 are side B's.
  for (int side = 0; side < 2; ++side) {
    points[side * 3] = at(map.shoulder[side]);
    points[side * 3 + 1] = at(map.elbow[side]);
    points[side * 3 + 2] = at(map.wrist[side]);
  }
  const size_t head = static_cast<size_t>(map.head);
  const Mat& R = p.rotation[head];
  // The head-frame rest axes, turned by the current head rotation, give the head's forward and up
  // for this frame.
  const Vec forward = Apply(R, restForwardInHead);
  const Vec up = Apply(R, restUpInHead);
  points[6] = p.end[head];
  // An end equal to the joint itself means there is no usable end site. Metre offsets are divided
  // by scale here because every point is multiplied by scale at the end.
  if (points[6].v[0] == at(map.head).v[0] && points[6].v[1] == at(map.head).v[1] &&
      points[6].v[2] == at(map.head).v[2]) {
    for (int k = 0; k < 3; ++k) points[6].v[k] = at(map.head).v[k] + up.v[k] * 0.15 / scale;
  }
  points[7] = at(map.neck);
  points[8] = at(map.chest);
  // Nose: 0.1 m forward and 0.02 m up from the head joint, in metres after scaling.
  for (int k = 0; k < 3; ++k) points[9].v[k] = at(map.head).v[k] + (forward.v[k] * 0.1 + up.v[k] * 0.02) / scale;
  points[10] = at(map.hip[0]);
  points[11] = at(map.hip[1]);
  points[12] = Mid(points[10], points[11]);
  // Collars lie 15% of the shoulder span out from the shoulder midpoint. For example, shoulders at
  // x=0.2 and x=-0.2 give collars at 0.06 and -0.06.
  const Vec S = Mid(points[0], points[3]);
  for (int k = 0; k < 3; ++k) {
    points[13].v[k] = S.v[k] + 0.15 * (points[0].v[k] - points[3].v[k]);
    points[14].v[k] = S.v[k] + 0.15 * (points[3].v[k] - points[0].v[k]);
  }
  for (int i = 0; i < kBodyPoints; ++i) {
    for (double& c : points[i].v) c *= scale;
  }
}

// For a rotation matrix, the transpose is its inverse.
Mat Transposed(const Mat& a) {
  Mat r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  }
  return r;
}

}  // namespace

// `out` is reset first, but after a failure it may hold whatever was read before the error.
bool ParseBvh(std::istream& in, BvhMotion& out, std::string& error) {
  out = BvhMotion{};
  Words words(in);
  try {
    Parse(words, out);
  } catch (const ParseError& e) {
    error = "line " + std::to_string(e.line) + ": " + e.what;
    return false;
  }
  // A stream failure is reported only when the parse itself succeeded.
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

// `frame` must be below motion.frames, since it indexes motion.values directly.
void BvhWorldPositions(const BvhMotion& motion, size_t frame, std::vector<Vector3f>& joints,
                       std::vector<Vector3f>& ends) {
  Pose pose;
  ForwardKinematics(motion, &motion.values[frame * static_cast<size_t>(motion.channelsPerFrame)], pose);
  joints.clear();
  ends.clear();
  for (size_t i = 0; i < motion.joints.size(); ++i) {
    joints.push_back(ToFloat(pose.position[i]));
    ends.push_back(ToFloat(pose.end[i]));
  }
}

bool ImportBvh(std::istream& in, const BvhImportOptions& options, Recording& out, std::vector<BodyPoints>& truth,
               std::string& error) {
  out = Recording{};
  truth.clear();
  BvhMotion m;
  if (!ParseBvh(in, m, error)) return false;
  Mapping map;
  if (!MapSkeleton(m, map)) {
    error = "no known skeleton: the joints of the CMU or the Biovision skeleton were not all found";
    return false;
  }
  Pose rest;
  // The rest pose sets every channel to 0 and gives the scale and the head's rest axes.
  ForwardKinematics(m, nullptr, rest);
  const Vec restLeft = LevelLeft(rest, map);
  const Vec restHips = Mid(rest.position[static_cast<size_t>(map.hip[0])], rest.position[static_cast<size_t>(map.hip[1])]);
  const double hipToHead = Length(Sub(rest.position[static_cast<size_t>(map.head)], restHips));
  double scale = static_cast<double>(options.scale);
  // A non-positive scale is chosen automatically. For example, a rest hip-centre-to-head distance
  // of 55 units gives 0.55 / 55 = 0.01 m per unit.
  if (scale <= 0.0) {
    if (!(hipToHead > 0.0)) {
      error = "the head and the hips are at one point at rest: give --scale";
      return false;
    }
    scale = static_cast<double>(kBvhHipToHead) / hipToHead;
  }
  // The head's own axes for the rest pose's forward and up.
  const Mat headRestInverse = Transposed(rest.rotation[static_cast<size_t>(map.head)]);
  const Vec forwardInHead = Apply(headRestInverse, ForwardOf(restLeft));
  const Vec upInHead = Apply(headRestInverse, Vec{{0.0, 1.0, 0.0}});

  Vec left{}, forward{}, origin{};
  Pose pose;
  // step must be 1 or more; 0 would never advance f.
  const size_t step = static_cast<size_t>(options.step);
  for (size_t f = 0; f < m.frames; f += step) {
    ForwardKinematics(m, &m.values[f * static_cast<size_t>(m.channelsPerFrame)], pose);
    // Facing and origin come only from frame 0, so the camera stays fixed while the person moves
    // and turns.
    if (f == 0) {
      left = LevelLeft(pose, map);
      if (Length(left) == 0.0) {
        error = "the first frame's hips and shoulders give no facing direction";
        return false;
      }
      forward = ForwardOf(left);
      origin = Mid(pose.position[static_cast<size_t>(map.hip[0])], pose.position[static_cast<size_t>(map.hip[1])]);
      // Scaled to match BodyOf's points, which are already in metres.
      for (double& c : origin.v) c *= scale;
    }
    Vec world[kBodyPoints];
    BodyOf(pose, map, forwardInHead, upInHead, scale, world);
    RecordedFrame frame;
    // Times keep the source timing when frames are skipped. For example, step 4 at 1/120 s per
    // frame gives times 0, 1/30, 2/30, …
    frame.time = static_cast<double>(f) * m.frameTime;
    for (int i = 0; i < kBodyPoints; ++i) {
      // Camera x is the offset along the person's left, y is unchanged, and z is depth minus the
      // offset along forward. The first frame's hip centre lands at z = depth; a point 0.3 m in
      // front of it lands at depth - 0.3.
      const Vec d = Sub(world[i], origin);
      const double x = d.v[0] * left.v[0] + d.v[2] * left.v[2];
      const double z = static_cast<double>(options.depth) - (d.v[0] * forward.v[0] + d.v[2] * forward.v[2]);
      frame.body[i] = ToFloat(Vec{{x, d.v[1], z}});
    }
    // Hands only get their side tag; nothing else marks them.
    for (size_t h = 0; h < 2; ++h) frame.hands[h].side = static_cast<uint8_t>(h);
    // The truth is the very points stored in the frame, taken before any noise is added.
    truth.push_back(frame.body);
    out.frames.push_back(frame);
  }
  return true;
}

}  // namespace qxm_replay
