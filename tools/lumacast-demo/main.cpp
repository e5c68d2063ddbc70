// Loads libQXM.so from beside this program and calls its plain exports the
// way the player's scripts do: caller-owned records passed by address, here
// plain float arrays as the player keeps them. Each export is looked up with
// the type of its declaration in the public headers, whose records only
// name the arrays' layouts (no record is made here: their constructors are
// the library's).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lumacast/shared_library.h"
#include "qxm/body/exports.h"
#include "qxm/hands/palm_exports.h"
#include "qxm/math_exports.h"

namespace {

struct Joint {
  float position[3];
  float rotation[4];  // x, y, z, w
};
static_assert(sizeof(Joint) == sizeof(JointPose));

using HandFloats = std::array<float, 21 * 3>;
using HandJoints = std::array<Joint, 21>;

// A relaxed, slightly cupped right hand in camera space (metres): wrist, then
// thumb, index, middle, ring and little finger from knuckle to tip.
constexpr HandFloats kOpenHand = {
    0.000f,  0.000f,  0.500f,                                                        // wrist
    -0.030f, 0.020f,  0.495f, -0.050f, 0.040f,  0.490f, -0.065f, 0.060f,  0.487f, -0.075f, 0.078f, 0.485f,  // thumb
    -0.025f, 0.090f,  0.500f, -0.030f, 0.125f,  0.497f, -0.033f, 0.148f,  0.494f, -0.035f, 0.168f, 0.492f,  // index
    0.000f,  0.095f,  0.500f, 0.000f,  0.135f,  0.497f, 0.000f,  0.160f,  0.494f, 0.000f,  0.181f, 0.492f,   // middle
    0.022f,  0.088f,  0.500f, 0.026f,  0.123f,  0.497f, 0.028f,  0.146f,  0.494f, 0.030f,  0.165f, 0.492f,   // ring
    0.042f,  0.075f,  0.500f, 0.050f,  0.100f,  0.498f, 0.055f,  0.117f,  0.496f, 0.058f,  0.132f, 0.494f,   // little
};

using BodyFloats = std::array<float, 15 * 3>;
using BodyJoints = std::array<Joint, 15>;

// A person facing the camera 2 m away, arms hanging slightly out (metres):
// shoulder, elbow, wrist of side A (at -x), the same of side B, head top,
// neck, chest, nose, hips, hip centre, collars A and B.
constexpr BodyFloats kStandardBody = {
    -0.20f, 0.40f, 2.0f,  -0.30f, 0.13f, 2.0f,  -0.36f, -0.12f, 1.97f,  // arm A
    0.20f,  0.40f, 2.0f,  0.30f,  0.13f, 2.0f,  0.36f,  -0.12f, 1.97f,  // arm B
    0.0f,   0.72f, 2.0f,  0.0f,   0.47f, 2.0f,  0.0f,   0.25f,  2.0f,   // head top, neck, chest
    0.0f,   0.60f, 1.90f, -0.12f, -0.18f, 2.0f, 0.12f,  -0.18f, 2.0f,   // nose, hips
    0.0f,   -0.18f, 2.0f, -0.06f, 0.42f, 2.0f,  0.06f,  0.42f,  2.0f,   // hip centre, collars
};

// Frame k of a generated motion: arm A rises sideways 15 degrees a frame,
// both hands (the open hand, mirrored for side B) follow the wrists.
void MotionFrame(int k, BodyFloats& body, HandFloats& handA, HandFloats& handB) {
  body = kStandardBody;
  const float a = 15.0f * static_cast<float>(k) * 3.1415927f / 180.0f;
  for (int joint : {1, 2}) {  // elbow and wrist A turn about the shoulder (z axis)
    const float dx = kStandardBody[3 * joint] - kStandardBody[0];
    const float dy = kStandardBody[3 * joint + 1] - kStandardBody[1];
    body[3 * joint] = kStandardBody[0] + dx * std::cos(a) + dy * std::sin(a);
    body[3 * joint + 1] = kStandardBody[1] - dx * std::sin(a) + dy * std::cos(a);
  }
  for (int i = 0; i < 21; ++i) {
    for (int c = 0; c < 3; ++c) {
      const float offset = kOpenHand[3 * i + c] - kOpenHand[c];
      handA[3 * i + c] = body[6 + c] + offset;                      // at wrist A
      handB[3 * i + c] = body[15 + c] + (c == 0 ? -offset : offset);  // at wrist B, mirrored
    }
  }
}

// An array passed as the record of the same layout, as the player passes it.
template <typename Record, typename Array>
Record* As(Array& a) {
  static_assert(sizeof(Record) == sizeof a);
  return reinterpret_cast<Record*>(a.data());
}
template <typename Record, typename Array>
const Record* As(const Array& a) {
  static_assert(sizeof(Record) == sizeof a);
  return reinterpret_cast<const Record*>(a.data());
}

void PrintPose(const char* label, const Joint& j) {
  std::printf("    %-16s pos (% .4f, % .4f, % .4f)  rot (% .4f, % .4f, % .4f, % .4f)\n", label,
              static_cast<double>(j.position[0]), static_cast<double>(j.position[1]),
              static_cast<double>(j.position[2]), static_cast<double>(j.rotation[0]),
              static_cast<double>(j.rotation[1]), static_cast<double>(j.rotation[2]),
              static_cast<double>(j.rotation[3]));
}

bool missingExport = false;

// A missing export is a broken library: say which, and fail at the end.
template <typename Fn>
Fn Lookup(const lumacast::SharedLibrary& lib, const char* name, Fn) {
  auto fn = lib.FindFunction<Fn>(name);
  if (fn == nullptr) {
    std::fprintf(stderr, "lumacast-demo: the library does not export %s\n", name);
    missingExport = true;
  }
  return fn;
}

void PrintFloats(const char* label, const float* v, int n) {
  std::printf("  %-34s (", label);
  for (int i = 0; i < n; ++i) std::printf(i ? ", %.6g" : "%.6g", static_cast<double>(v[i]));
  std::printf(")\n");
}

}  // namespace

int main() {
  const std::string path = lumacast::ExecutableDir() + "libQXM.so";
  lumacast::SharedLibrary lib;
  if (!lib.Open(path)) {
    std::fprintf(stderr, "cannot load %s\n", lib.Error().c_str());
    return 1;
  }
  std::printf("loaded %s\n\nmath test exports:\n", path.c_str());

#define QXM_LOOKUP(name) Lookup(lib, #name, &name)
  if (auto fn = QXM_LOOKUP(TestQXMathV2)) {
    std::array<float, 2> in = {2, 5}, out;
    fn(As<Vector2f>(out), As<Vector2f>(in));
    PrintFloats("TestQXMathV2(2, 5)", out.data(), 2);
  }
  if (auto fn = QXM_LOOKUP(TestQXMathV3)) {
    std::array<float, 3> in = {1, 2, 3}, out;
    fn(As<Vector3f>(out), As<Vector3f>(in));
    PrintFloats("TestQXMathV3(1, 2, 3)", out.data(), 3);
  }
  if (auto fn = QXM_LOOKUP(TestQXMathV4)) {
    std::array<float, 4> in = {1, 2, 3, 4}, out;
    fn(As<Vector4f>(out), As<Vector4f>(in));
    PrintFloats("TestQXMathV4(1, 2, 3, 4)", out.data(), 4);
  }
  if (auto fn = QXM_LOOKUP(TestQXMathM3)) {
    // Column-major rotation of 30 degrees about z, scaled by 2.
    std::array<float, 9> in = {1.7320508f, 1.0f, 0, -1.0f, 1.7320508f, 0, 0, 0, 2}, out;
    fn(As<Matrix3x3f>(out), As<Matrix3x3f>(in));
    PrintFloats("TestQXMathM3(m) = m * inverse(m)", out.data(), 9);
  }
  if (auto fn = QXM_LOOKUP(TestQXMathM4)) {
    std::array<float, 16> in = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}, out;
    fn(As<Matrix4x4f>(out), As<Matrix4x4f>(in));
    PrintFloats("TestQXMathM4(m) = m * inverse(m)", out.data(), 16);
  }

  if (auto fn = QXM_LOOKUP(CalcPalmTfms)) {
    HandJoints pose{};
    fn(1, As<HandPoints>(kOpenHand), As<HandPose>(pose));
    std::printf("\nCalcPalmTfms(side 1, open hand): local joint poses\n");
    for (int i = 0; i < 21; ++i) {
      const Joint& j = pose[static_cast<size_t>(i)];
      std::printf("  joint %2d  pos (% .4f, % .4f, % .4f)  rot (% .4f, % .4f, % .4f, % .4f)\n", i,
                  static_cast<double>(j.position[0]), static_cast<double>(j.position[1]),
                  static_cast<double>(j.position[2]), static_cast<double>(j.rotation[0]),
                  static_cast<double>(j.rotation[1]), static_cast<double>(j.rotation[2]),
                  static_cast<double>(j.rotation[3]));
    }
  }

  const auto setStd = QXM_LOOKUP(SetStdSizeFD2);
  const auto addFrame = QXM_LOOKUP(AddFrame);
  const auto clear = QXM_LOOKUP(ClearUHBFrame);
#undef QXM_LOOKUP
  if (setStd && addFrame && clear) {
    BodyJoints body{};
    HandJoints handA{}, handB{};
    setStd(As<BodyPoints>(kStandardBody), As<HandPoints>(kOpenHand), As<BodyPose>(body), As<HandPose>(handA),
           As<HandPose>(handB));
    clear();
    std::printf("\nSetStdSizeFD2 (standard pose), then AddFrame on a generated motion (arm A rising):\n");
    for (int k = 0; k < 5; ++k) {
      BodyFloats points;
      HandFloats a, b;
      MotionFrame(k, points, a, b);
      addFrame(As<BodyPoints>(points), As<HandPoints>(a), As<HandPoints>(b), 0, As<BodyPose>(body),
               As<HandPose>(handA), As<HandPose>(handB));
      std::printf("  frame %d\n", k);
      PrintPose("root (12)", body[12]);
      PrintPose("shoulder A (0)", body[0]);
      PrintPose("elbow A (1)", body[1]);
      PrintPose("hand A index 5", handA[5]);
      PrintPose("hand A index 6", handA[6]);
    }
  }

  return missingExport ? 1 : 0;
}
