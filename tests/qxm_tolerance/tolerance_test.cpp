// How far this build's frame and palm results may stand from QXMReference's
// (the library as it was before they were allowed to move): over the frame
// benchmark's recording and every generated motion (with noise, bursts of
// non-finite values and dropped hands), every frame through AddFrame and
// AddFrameRaw, and every hand alone through CalcPalmTfms, each joint of the
// body and both hands has its rotation within kRotationTolerance (the angle
// of the rotation from one to the other, so a flipped sign fails) and its
// position within kPositionTolerance, and no joint the reference returns
// finite comes back non-finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "body_fixtures.h"
#include "lumacast/shared_library.h"
#include "motion.h"
#include "qxm/body/exports.h"
#include "qxm/hands/palm_exports.h"
#include "raw_fixtures.h"

namespace {

constexpr double kRotationTolerance = 1e-4;  // radians
constexpr double kPositionTolerance = 1e-5;  // metres (camera units)

// One library's exports, found by name as the player finds them.
struct FrameLibrary {
  bool Open(const char* file) {
    if (!library.OpenBesideExecutable(file)) return false;
    const auto find = [this](auto& fn, const char* name) {
      fn = library.FindFunction<std::remove_reference_t<decltype(fn)>>(name);
      return fn != nullptr;
    };
    return find(addFrame, "AddFrame") && find(addFrameRaw, "AddFrameRaw") && find(setStd2, "SetStdSizeFD2") &&
           find(clear, "ClearUHBFrame") && find(palms, "CalcPalmTfms");
  }

  lumacast::SharedLibrary library;
  decltype(&AddFrame) addFrame = nullptr;
  decltype(&AddFrameRaw) addFrameRaw = nullptr;
  decltype(&SetStdSizeFD2) setStd2 = nullptr;
  decltype(&ClearUHBFrame) clear = nullptr;
  decltype(&CalcPalmTfms) palms = nullptr;
};

struct FrameOutputs {
  BodyPose body;
  HandPose handA;
  HandPose handB;
};

bool Finite(const JointPose& j) {
  for (float c : {j.position.x, j.position.y, j.position.z, j.rotation.x, j.rotation.y, j.rotation.z, j.rotation.w})
    if (!std::isfinite(c)) return false;
  return true;
}

// Angle of the rotation taking a to b, in double: 2 atan2(|v|, w) of
// conj(a) b, which reads near 2 pi when b is a's negation.
double RotationAngle(const Quaternionf& a, const Quaternionf& b) {
  const double ax = -double{a.x}, ay = -double{a.y}, az = -double{a.z}, aw = a.w;
  const double bx = b.x, by = b.y, bz = b.z, bw = b.w;
  const double w = aw * bw - ax * bx - ay * by - az * bz;
  const double x = aw * bx + ax * bw + ay * bz - az * by;
  const double y = aw * by - ax * bz + ay * bw + az * bx;
  const double z = aw * bz + ax * by - ay * bx + az * bw;
  return 2.0 * std::atan2(std::sqrt(x * x + y * y + z * z), w);
}

double DistanceBetween(const Vector3f& a, const Vector3f& b) {
  const double x = double{a.x} - double{b.x}, y = double{a.y} - double{b.y}, z = double{a.z} - double{b.z};
  return std::sqrt(x * x + y * y + z * z);
}

// The largest deviations seen, where they were, and every joint that broke
// a bound (the first few described).
class Deviations {
 public:
  void Compare(const JointPose* reference, const JointPose* out, int n, const std::string& where) {
    for (int i = 0; i < n; ++i) {
      if (!Finite(reference[i])) continue;
      if (!Finite(out[i])) {
        Fail(where + " joint " + std::to_string(i) + ": finite in the reference, not finite here");
        continue;
      }
      const double angle = RotationAngle(reference[i].rotation, out[i].rotation);
      const double distance = DistanceBetween(reference[i].position, out[i].position);
      if (angle > maxRotation_) {
        maxRotation_ = angle;
        worstRotation_ = where + " joint " + std::to_string(i);
      }
      if (distance > maxPosition_) {
        maxPosition_ = distance;
        worstPosition_ = where + " joint " + std::to_string(i);
      }
      if (angle > kRotationTolerance || distance > kPositionTolerance) {
        Fail(where + " joint " + std::to_string(i) + ": rotation off by " + std::to_string(angle) +
             " rad, position by " + std::to_string(distance));
      }
      ++joints_;
    }
  }

  void CompareFrame(const FrameOutputs& reference, const FrameOutputs& out, const std::string& where) {
    Compare(reference.body.joints, out.body.joints, kBodyPoints, where + " body");
    Compare(reference.handA.joints, out.handA.joints, kHandJoints, where + " hand A");
    Compare(reference.handB.joints, out.handB.joints, kHandJoints, where + " hand B");
  }

  // Asserts no bound was broken and prints what was seen.
  void Expect(const char* what) const {
    std::printf("%s: %ld joints, largest rotation deviation %.3g rad (%s), position %.3g (%s)\n", what, joints_,
                maxRotation_, worstRotation_.c_str(), maxPosition_, worstPosition_.c_str());
    EXPECT_EQ(failures_, 0) << first_;
    EXPECT_GT(joints_, 0);
  }

 private:
  void Fail(const std::string& what) {
    if (failures_++ < 10) first_ += what + "\n";
  }

  double maxRotation_ = 0.0;
  double maxPosition_ = 0.0;
  std::string worstRotation_ = "-";
  std::string worstPosition_ = "-";
  long joints_ = 0;
  int failures_ = 0;
  std::string first_;
};

class Tolerance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    current_ = new FrameLibrary;
    reference_ = new FrameLibrary;
    opened_ = current_->Open(QXM_LIBRARY_FILE) && reference_->Open(QXM_REFERENCE_FILE);
  }
  static void TearDownTestSuite() {
    delete current_;
    delete reference_;
  }
  void SetUp() override {
    ASSERT_TRUE(opened_) << current_->library.Error() << reference_->library.Error();
  }

  // Both libraries calibrated alike, without frames.
  static void Calibrate(const BodyPoints& body, const HandPoints* hand) {
    for (FrameLibrary* l : {current_, reference_}) {
      BodyPose pose;
      HandPose a, b;
      l->setStd2(&body, hand, &pose, &a, &b);
      l->clear();
    }
  }

  // `solve(library, outputs)` through both libraries, compared.
  template <class Solve>
  static void Both(Deviations& d, const std::string& where, Solve solve) {
    FrameOutputs reference{}, out{};
    solve(*reference_, reference);
    solve(*current_, out);
    d.CompareFrame(reference, out, where);
  }

  static FrameLibrary* current_;
  static FrameLibrary* reference_;
  static bool opened_;
};

FrameLibrary* Tolerance::current_ = nullptr;
FrameLibrary* Tolerance::reference_ = nullptr;
bool Tolerance::opened_ = false;

// The recording the frame benchmark replays and the checksums pin.
TEST_F(Tolerance, RecordingThroughBothPaths) {
  constexpr int kFrames = 300;
  const MotionOptions noise{Vector3f(0.0f, 0.0f, 0.0f), 0.004f};
  for (const bool raw : {false, true}) {
    Deviations d;
    const HandPoints hand = StandardHand();
    Calibrate(StandardBody(), &hand);
    for (int f = 0; f < kFrames; ++f) {
      const std::string where = "frame " + std::to_string(f);
      if (raw) {
        const RawFrameInput in = RawMotionFrame(f, qxm_motion::kRawFieldOfView, noise);
        Both(d, where, [&](FrameLibrary& l, FrameOutputs& o) {
          l.addFrameRaw(&in.body, &in.handA, &in.handB, &in.weights, &o.body, &o.handA, &o.handB);
        });
      } else {
        const BodyFrameInput in = MotionFrame(f, noise);
        Both(d, where, [&](FrameLibrary& l, FrameOutputs& o) {
          l.addFrame(&in.body, &in.handA, &in.handB, in.armFlags, &o.body, &o.handA, &o.handB);
        });
      }
    }
    d.Expect(raw ? "recording, AddFrameRaw" : "recording, AddFrame");
  }
}

// Every generated motion with detector noise, a burst of non-finite values
// now and then and hands that go missing, through both paths, and each hand
// in view through the palm export.
TEST_F(Tolerance, GeneratedMotionsThroughBothPathsAndThePalms) {
  for (const qxm_motion::MotionInfo& m : qxm_motion::kMotions) {
    qxm_motion::GeneratorOptions options;
    options.motion = m.motion;
    options.frames = 300;
    options.bodyNoise = 0.003f;
    options.handNoise = 0.002f;
    options.nanEvery = 40;
    options.dropHands = 0.05f;
    const qxm_motion::Recording recording = qxm_motion::Generate(options).recording;
    for (const bool raw : {false, true}) {
      Deviations d;
      Calibrate(recording.standardBody, &recording.standardHand);
      for (size_t f = 0; f < recording.frames.size(); ++f) {
        const qxm_motion::RecordedFrame& frame = recording.frames[f];
        const std::string where = std::string(m.name) + " frame " + std::to_string(f);
        if (raw) {
          const qxm_motion::RawRecord r = qxm_motion::RawFormOf(frame);
          const HandPoints* a = r.handPresent[0] ? &r.input.handA : nullptr;
          const HandPoints* b = r.handPresent[1] ? &r.input.handB : nullptr;
          Both(d, where, [&](FrameLibrary& l, FrameOutputs& o) {
            l.addFrameRaw(&r.input.body, a, b, &r.input.weights, &o.body, &o.handA, &o.handB);
          });
        } else {
          const HandPoints* a = frame.hands[0].present ? &frame.hands[0].points : nullptr;
          const HandPoints* b = frame.hands[1].present ? &frame.hands[1].points : nullptr;
          Both(d, where, [&](FrameLibrary& l, FrameOutputs& o) {
            l.addFrame(&frame.body, a, b, frame.armFlags, &o.body, &o.handA, &o.handB);
          });
        }
      }
      d.Expect((std::string(m.name) + (raw ? ", AddFrameRaw" : ", AddFrame")).c_str());
    }

    Deviations palms;
    for (size_t f = 0; f < recording.frames.size(); ++f) {
      for (const qxm_motion::HandRecord& hand : recording.frames[f].hands) {
        if (!hand.present) continue;
        HandPose reference{}, out{};
        reference_->palms(hand.side, &hand.points, &reference);
        current_->palms(hand.side, &hand.points, &out);
        palms.Compare(reference.joints, out.joints, kHandJoints, std::string(m.name) + " frame " + std::to_string(f));
      }
    }
    palms.Expect((std::string(m.name) + ", CalcPalmTfms").c_str());
  }
}

}  // namespace
