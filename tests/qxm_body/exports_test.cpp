// The frame exports, called through the built library loaded by path as the
// player loads it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "body_test_util.h"
#include "lumacast/shared_library.h"
#include "math_assertions.h"
#include "qxm/body/exports.h"

using namespace qxm::body;

namespace {

using body_test::FrameOutputs;
using body_test::SameBytes;

// The declarations' own types: a changed export fails to compile here.
struct Exports {
  decltype(&AddFrame) addFrame;
  decltype(&AddFrameRaw) addFrameRaw;
  decltype(&ClearUHBFrame) clear;
  decltype(&SetMotionMode) setMode;
  decltype(&GetLatestFDPos) getLatest;
  decltype(&SetStdSizeFD) setStd;
  decltype(&SetStdSizeFD2) setStd2;
  decltype(&Unproject) unproject;
  decltype(&TestInt) testInt;
  decltype(&TestFloat) testFloat;
  decltype(&TestFloatArr) testFloatArr;
};

class FrameExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new lumacast::SharedLibrary;
    if (!library_->OpenBesideExecutable(QXM_LIBRARY_FILE)) return;
    const auto find = [](auto& fn, const char* name) {
      fn = library_->FindFunction<std::remove_reference_t<decltype(fn)>>(name);
    };
    find(x_.addFrame, "AddFrame");
    find(x_.addFrameRaw, "AddFrameRaw");
    find(x_.clear, "ClearUHBFrame");
    find(x_.setMode, "SetMotionMode");
    find(x_.getLatest, "GetLatestFDPos");
    find(x_.setStd, "SetStdSizeFD");
    find(x_.setStd2, "SetStdSizeFD2");
    find(x_.unproject, "Unproject");
    find(x_.testInt, "TestInt");
    find(x_.testFloat, "TestFloat");
    find(x_.testFloatArr, "TestFloatArr");
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(library_->IsOpen()) << library_->Error();
    const void* all[] = {reinterpret_cast<const void*>(x_.addFrame),  reinterpret_cast<const void*>(x_.addFrameRaw),
                         reinterpret_cast<const void*>(x_.clear),     reinterpret_cast<const void*>(x_.setMode),
                         reinterpret_cast<const void*>(x_.getLatest), reinterpret_cast<const void*>(x_.setStd),
                         reinterpret_cast<const void*>(x_.setStd2),   reinterpret_cast<const void*>(x_.unproject),
                         reinterpret_cast<const void*>(x_.testInt),   reinterpret_cast<const void*>(x_.testFloat),
                         reinterpret_cast<const void*>(x_.testFloatArr)};
    for (const void* fn : all) ASSERT_NE(fn, nullptr);
  }

  // The library's tracker without frames, calibrated like CalibratedTracker.
  void Calibrate() {
    x_.clear();
    const BodyPoints standard = StandardBody();
    const HandPoints hand = StandardHand();
    ASSERT_TRUE(x_.setStd2(&standard, &hand, nullptr, nullptr, nullptr));
  }

  FrameOutputs AddRaw(const RawFrameInput& in) {
    FrameOutputs o;
    x_.addFrameRaw(&in.body, &in.handA, &in.handB, &in.weights, &o.body, &o.handA, &o.handB);
    return o;
  }

  FrameOutputs Add(const BodyFrameInput& in) {
    FrameOutputs o;
    x_.addFrame(&in.body, &in.handA, &in.handB, in.armFlags, &o.body, &o.handA, &o.handB);
    return o;
  }

  static lumacast::SharedLibrary* library_;
  static Exports x_;
};

lumacast::SharedLibrary* FrameExports::library_ = nullptr;
Exports FrameExports::x_{};

TEST_F(FrameExports, AddFrameSolvesAsTheSolverDoes) {
  Calibrate();
  auto t = body_test::CalibratedTracker();
  for (int f = 0; f < 90; ++f) {
    BodyFrameInput in = MotionFrame(f, {Vector3f::zero, 0.003f});
    in.armFlags = f / 30;
    ASSERT_TRUE(body_test::SameOutputs(body_test::Feed(*t, in), Add(in))) << "frame " << f;
  }
}

TEST_F(FrameExports, MotionModeSelectsAndAChangeForgetsTheFrames) {
  // The other tests expect the default mode.
  const struct Restore {
    ~Restore() { x_.setMode(kMotionModeDefault); }
  } restore;
  // Against a tracker of the test's own: the library's standard hand chains
  // were posed more than once, so its hands may differ in the last bit.
  const auto expectSolvedAs = [](const FrameOutputs& want, const FrameOutputs& o) {
    EXPECT_TRUE(SameBytes(want.body, o.body));
    EXPECT_POSES_NEAR(want.handA, o.handA, kHandJoints, 1e-5f, 1e-4f);
    EXPECT_POSES_NEAR(want.handB, o.handB, kHandJoints, 1e-5f, 1e-4f);
  };
  Calibrate();
  for (int32_t unknown : {-1, 2, INT_MAX}) EXPECT_FALSE(x_.setMode(unknown)) << unknown;
  ASSERT_TRUE(x_.setMode(kMotionModeLowLatency));
  auto low = body_test::CalibratedTracker();
  low->lowLatency = true;
  std::vector<FrameOutputs> first;
  for (int f = 0; f < 40; ++f) {
    const BodyFrameInput in = MotionFrame(f, {Vector3f::zero, 0.003f});
    first.push_back(Add(in));
    expectSolvedAs(body_test::Feed(*low, in), first.back());
    ASSERT_FALSE(HasFailure()) << "frame " << f;
    // Selecting the current mode keeps the frames (an unknown one too).
    if (f == 10) {
      ASSERT_TRUE(x_.setMode(kMotionModeLowLatency));
    }
    if (f == 11) {
      ASSERT_FALSE(x_.setMode(5));
    }
  }
  x_.clear();
  for (int f = 0; f < 40; ++f) {
    ASSERT_TRUE(body_test::SameOutputs(first[f], Add(MotionFrame(f, {Vector3f::zero, 0.003f})))) << "frame " << f;
  }
  // Back to the default mode: the frames are forgotten, and the default
  // solve is that of a fresh tracker.
  ASSERT_TRUE(x_.setMode(kMotionModeDefault));
  auto standard = body_test::CalibratedTracker();
  for (int f = 0; f < 40; ++f) {
    const BodyFrameInput in = MotionFrame(f, {Vector3f::zero, 0.003f});
    expectSolvedAs(body_test::Feed(*standard, in), Add(in));
    ASSERT_FALSE(HasFailure()) << "frame " << f;
  }
}

TEST_F(FrameExports, NullInputsReadAsZerosAndNullOutputsAreSkipped) {
  Calibrate();
  const FrameOutputs first = Add(MotionFrame(0));
  x_.addFrame(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
  FrameOutputs o;
  std::memset(static_cast<void*>(&o.handA), 0x5a, sizeof o.handA);
  const HandPose untouched = o.handA;
  x_.addFrame(nullptr, nullptr, nullptr, -1, &o.body, nullptr, &o.handB);
  EXPECT_TRUE(body_test::FiniteUnitPoses(o.body, kBodyPoints));
  EXPECT_TRUE(SameBytes(untouched, o.handA));
  // No hand: the last solved one is held (copied normalised).
  EXPECT_POSES_NEAR(first.handB, o.handB, kHandJoints, 0.0f, 1e-6f);
}

TEST_F(FrameExports, AddFrameRawSolvesAsTheSolverDoes) {
  Calibrate();
  auto t = body_test::CalibratedTracker();
  for (int f = 0; f < 90; ++f) {
    RawFrameInput in = RawMotionFrame(f, body_test::kRawFov, {Vector3f::zero, 0.003f});
    for (int i = 0; i < kRawBodyPoints; ++i) in.weights.w[i] = (f / 10 + i) % 3 == 0 ? 0.5f : 1.0f;
    const FrameOutputs o = AddRaw(in);
    const FrameOutputs want = body_test::FeedRaw(*t, in);
    ASSERT_TRUE(SameBytes(want.body, o.body)) << "frame " << f;
    // The library's standard hand chains were posed more than once, so
    // their world positions may differ in the last bit from this tracker's.
    EXPECT_POSES_NEAR(want.handA, o.handA, kHandJoints, 1e-5f, 1e-4f);
    EXPECT_POSES_NEAR(want.handB, o.handB, kHandJoints, 1e-5f, 1e-4f);
    ASSERT_FALSE(HasFailure()) << "frame " << f;
  }
}

TEST_F(FrameExports, AddFrameRawReadsNullInputsAsZerosAndSkipsNullOutputs) {
  Calibrate();
  const RawFrameInput in = RawMotionFrame(0, body_test::kRawFov);
  const FrameOutputs first = AddRaw(in);
  x_.addFrameRaw(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  FrameOutputs o;
  std::memset(static_cast<void*>(&o.handA), 0x5a, sizeof o.handA);
  const HandPose untouched = o.handA;
  x_.addFrameRaw(nullptr, nullptr, nullptr, nullptr, &o.body, nullptr, &o.handB);
  EXPECT_TRUE(body_test::FiniteUnitPoses(o.body, kBodyPoints));
  EXPECT_TRUE(body_test::FiniteUnitPoses(o.handB, kHandJoints));
  EXPECT_TRUE(SameBytes(untouched, o.handA));
  // The stages read back are the raw frame's: stage 1 is the body as the
  // stored field of view unprojects it.
  AddRaw(in);
  BodyPoints body[4];
  x_.getLatest(&body[0], &body[1], &body[2], &body[3], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < kRawBodyPoints; ++i) {
    if (i == 7 || i >= 10) continue;  // the chest hangs from the neck; the hips follow it
    Vector3f camera;
    x_.unproject(&in.body[i], &camera, -1.0f);
    EXPECT_VEC3_NEAR(camera, body[0][i], 1e-6f) << i;
  }
  EXPECT_TRUE(body_test::FiniteUnit(first));
}

TEST_F(FrameExports, GetLatestFDPosReadsTheFrameWrittenLast) {
  Calibrate();
  for (int f = 0; f < 7; ++f) Add(MotionFrame(f));
  const BodyFrameInput in = MotionFrame(7);
  Add(in);
  BodyPoints body[4];
  HandPoints handA[5], handB[5];
  x_.getLatest(&body[0], &body[1], &body[2], &body[3], &handA[0], &handA[1], &handA[2], &handA[3], &handA[4],
               &handB[0], &handB[1], &handB[2], &handB[3], &handB[4]);
  EXPECT_EQ(body[0][2], in.body[2]);  // the arm points of stage 1 are as received
  EXPECT_VEC3_NEAR(in.handA[8] - in.handA[0], handA[0][8], 1e-6f);
  EXPECT_VEC3_NEAR(in.handB[8] - in.handB[0], handB[0][8], 1e-6f);
  EXPECT_TRUE(SameBytes(body[2], body[3]));  // the fitted points are the smoothed ones

  // A null first pointer suppresses everything.
  BodyPoints untouched;
  std::memset(static_cast<void*>(&untouched), 0x5a, sizeof untouched);
  BodyPoints copy = untouched;
  x_.getLatest(nullptr, &copy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr, nullptr);
  EXPECT_TRUE(SameBytes(untouched, copy));
}

TEST_F(FrameExports, StandardSizeStoresTheClampedFieldOfViewOnly) {
  Calibrate();
  const RawBodyPoints raw = StandardRawBody(60.0f);
  const Vector3f corner(1.0f, 0.0f, 1.0f);
  Vector3f stored, given;
  for (auto [fov, clamped] : {std::pair{75.0f, 75.0f}, std::pair{10.0f, 30.0f}, std::pair{200.0f, 120.0f}}) {
    BodyPose out{};
    EXPECT_TRUE(x_.setStd(&raw, fov, nullptr, &out, nullptr, nullptr));
    EXPECT_EQ(x_.unproject(&corner, &stored, -1.0f), x_.unproject(&corner, &given, clamped)) << fov;
    EXPECT_EQ(stored, given) << fov;
    EXPECT_TRUE(body_test::FiniteUnitPoses(out, kBodyPoints));
  }
  // The camera-space standard pose leaves the field of view alone.
  const BodyPoints body = StandardBody();
  EXPECT_TRUE(x_.setStd2(&body, nullptr, nullptr, nullptr, nullptr));
  x_.unproject(&corner, &stored, -1.0f);
  x_.unproject(&corner, &given, 120.0f);
  EXPECT_EQ(stored, given);
  // A null body switches calibration off.
  EXPECT_FALSE(x_.setStd2(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(x_.setStd(nullptr, 60.0f, nullptr, nullptr, nullptr, nullptr));
  // Unproject reads a null point as zeros and skips a null output.
  EXPECT_NEAR(x_.unproject(nullptr, &given, 90.0f), 0.6f, 1e-6f);
  EXPECT_EQ(given, Vector3f::zero);
  EXPECT_NEAR(x_.unproject(&corner, nullptr, 90.0f), 0.6f, 1e-6f);
}

TEST_F(FrameExports, TestExports) {
  EXPECT_EQ(x_.testInt(22), 42);
  EXPECT_EQ(x_.testInt(-20), 0);
  EXPECT_EQ(x_.testInt(INT_MAX), INT_MIN + 19);  // wraps, no undefined overflow
  EXPECT_EQ(x_.testFloat(1.5f), 101.5f);

  const float src[5] = {1.0f, -2.0f, 0.5f, 100.0f, -100.0f};
  struct KeyCase {
    int32_t key;
    bool result;
  };
  for (const KeyCase& c : {KeyCase{99, false}, KeyCase{101, false}, KeyCase{0, false}, KeyCase{100, true}}) {
    float dst[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(x_.testFloatArr(src, dst, c.key), c.result) << c.key;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], c.result ? src[i] + 100.0f : 7.0f) << c.key;
    EXPECT_EQ(dst[5], 7.0f);
  }
  float dst[5];
  EXPECT_TRUE(x_.testFloatArr(nullptr, dst, 100));
  for (float v : dst) EXPECT_EQ(v, 100.0f);
  EXPECT_TRUE(x_.testFloatArr(src, nullptr, 100));
}

}  // namespace
