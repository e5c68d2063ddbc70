// The BVH importer on a tiny hand-written capture (centimetres; the hips at
// the origin, the head 55 cm above them, arms straight out): forward
// kinematics, both skeletons' joint names, the camera kept where the first
// frame puts it, --step, and a table of damaged files. Then the figures a
// replay reports against the truth.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bvh.h"
#include "positions.h"

namespace qxm_replay {
namespace {

// tiny_capture.bvh. Channel columns: Hips 0-5 (X Y Z position, Z Y X rotation), LeftUpLeg 6,
// RightUpLeg 9, Spine1 12, Neck 15, Head 18, LeftArm 21, LeftForeArm 24,
// LeftHand 27, RightArm 30, RightForeArm 33, RightHand 36.
// Frame 0 at rest (moved, which the camera ignores); frame 1 moved 10 cm to
// the person's left with the right forearm turned 90 degrees down; frame 2
// turned a quarter to the person's left about the vertical.
std::string LoadCapture() {
  std::ifstream in(QXM_REPLAY_BVH_SAMPLE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
const std::string kCapture = LoadCapture();

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The same capture with the Biovision skeleton's names.
std::string AsBiovision() {
  std::string s = kCapture;
  for (const char* side : {"Left", "Right"}) {
    const std::string n = side;
    s = Replaced(s, n + "ForeArm", n + "Elbow");
    s = Replaced(s, n + "Arm", n + "Shoulder");
    s = Replaced(s, n + "Hand", n + "Wrist");
    s = Replaced(s, n + "UpLeg", n + "Hip");
  }
  return Replaced(s, "Spine1", "Chest");
}

bool Import(const std::string& text, Recording& out, std::vector<BodyPoints>& truth, std::string& error,
            BvhImportOptions options = {}) {
  std::istringstream in(text);
  return ImportBvh(in, options, out, truth, error);
}

void ExpectPoint(const Vector3f& p, float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(p.x, x, 1e-5f) << what;
  EXPECT_NEAR(p.y, y, 1e-5f) << what;
  EXPECT_NEAR(p.z, z, 1e-5f) << what;
}

TEST(BvhImport, ForwardKinematicsFollowsOffsetsAndChannelsInOrder) {
  std::istringstream in(kCapture);
  BvhMotion m;
  std::string error;
  ASSERT_TRUE(ParseBvh(in, m, error)) << error;
  ASSERT_EQ(m.joints.size(), 12u);
  EXPECT_EQ(m.channelsPerFrame, 39);
  EXPECT_EQ(m.frames, 3u);
  EXPECT_DOUBLE_EQ(m.frameTime, 0.01);
  std::vector<Vector3f> joints, ends;
  BvhWorldPositions(m, 1, joints, ends);
  ExpectPoint(joints[10], 110.0f - 45.0f, 90.0f + 48.0f, 50.0f, "right elbow");
  ExpectPoint(joints[11], 110.0f - 45.0f, 90.0f + 23.0f, 50.0f, "right wrist, forearm turned down");
  ExpectPoint(ends[5], 110.0f, 90.0f + 70.0f, 50.0f, "head end site");
  ExpectPoint(ends[11], joints[11].x, joints[11].y, joints[11].z, "a joint without an end site");
  BvhWorldPositions(m, 2, joints, ends);
  ExpectPoint(joints[1], 100.0f, 90.0f, 40.0f, "left hip, turned a quarter");
}

// Both skeletons' names give the same 15 points: camera space with the
// first frame's hip centre 2.5 m in front of the camera, the person's right
// at -x and their face toward the camera, 1 cm a unit (hips to head 55).
TEST(BvhImport, EachSkeletonsNamesGiveTheBodyPointsInCameraSpace) {
  for (const std::string& text : {kCapture, AsBiovision()}) {
    Recording r;
    std::vector<BodyPoints> truth;
    std::string error;
    ASSERT_TRUE(Import(text, r, truth, error)) << error;
    ASSERT_EQ(r.frames.size(), 3u);
    ASSERT_EQ(truth.size(), 3u);
    EXPECT_FALSE(r.hasStandard);
    const BodyPoints& b = r.frames[0].body;
    const struct {
      int point;
      float x, y, z;
    } kExpected[] = {{0, -0.20f, 0.48f, 2.5f}, {1, -0.45f, 0.48f, 2.5f}, {2, -0.70f, 0.48f, 2.5f},
                     {3, 0.20f, 0.48f, 2.5f},  {4, 0.45f, 0.48f, 2.5f},  {5, 0.70f, 0.48f, 2.5f},
                     {6, 0.0f, 0.70f, 2.5f},   {7, 0.0f, 0.50f, 2.5f},   {8, 0.0f, 0.30f, 2.5f},
                     {9, 0.0f, 0.57f, 2.4f},   {10, -0.10f, 0.0f, 2.5f}, {11, 0.10f, 0.0f, 2.5f},
                     {12, 0.0f, 0.0f, 2.5f},   {13, -0.06f, 0.48f, 2.5f}, {14, 0.06f, 0.48f, 2.5f}};
    for (const auto& e : kExpected) ExpectPoint(b[e.point], e.x, e.y, e.z, "point " + std::to_string(e.point));
    ExpectPoint(r.frames[1].body[2], -0.35f, 0.23f, 2.5f, "frame 1 right wrist");
    ExpectPoint(r.frames[2].body[10], 0.0f, 0.0f, 2.4f, "frame 2 right hip, nearer the camera");
    ExpectPoint(r.frames[2].body[11], 0.0f, 0.0f, 2.6f, "frame 2 left hip");
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(std::memcmp(&truth[k], &r.frames[k].body, sizeof truth[k]), 0) << "frame " << k;
      EXPECT_FALSE(r.frames[k].hands[0].present);
      EXPECT_FALSE(r.frames[k].hands[1].present);
    }
    EXPECT_DOUBLE_EQ(r.frames[2].time, 0.02);
  }
}

TEST(BvhImport, StepDepthAndScaleOptions) {
  Recording r;
  std::vector<BodyPoints> truth;
  std::string error;
  BvhImportOptions o;
  o.step = 2;
  o.depth = 3.0f;
  o.scale = 0.02f;
  ASSERT_TRUE(Import(kCapture, r, truth, error, o)) << error;
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_DOUBLE_EQ(r.frames[1].time, 0.02);
  ExpectPoint(r.frames[0].body[2], -1.40f, 0.96f, 3.0f, "right wrist at 2 cm a unit");
  ExpectPoint(r.frames[1].body[10], 0.0f, 0.0f, 2.8f, "the third frame's right hip");
}

TEST(BvhImport, DamagedFilesAreRefusedWithTheLine) {
  const std::string good = kCapture;
  const std::string valuesLine = "100 90 50 0 0 0";
  const struct {
    std::string text;
    const char* error;
  } kCases[] = {
      {"", "line 1: ends where HIERARCHY should be"},
      {Replaced(good, "HIERARCHY", "HIERARCHIE"), "line 1: \"HIERARCHY\" expected, not \"HIERARCHIE\""},
      {Replaced(good, "CHANNELS 6 Xposition", "CHANNELS 6 Wposition"), "line 5: unknown channel \"Wposition\""},
      {Replaced(good, "CHANNELS 6 Xposition Yposition", "CHANNELS 6 Xposition Xposition"),
       "line 5: channel Xposition given twice"},
      {Replaced(good, "CHANNELS 6", "CHANNELS 7"), "line 5: a joint has 0 to 6 channels"},
      {Replaced(good, "CHANNELS 6", "CHANNELS 2.5"), "line 5: a joint has 0 to 6 channels"},
      {Replaced(good, "RightHand", "LeftHand"), "line 65: joint \"LeftHand\" named twice"},
      {Replaced(good, "  }\n}\nMOTION", "  }\nMOTION"), "line 73: \"JOINT\", \"End Site\" or \"}\" expected, not \"MOTION\""},
      {Replaced(good, "OFFSET 25 0 0", "OFFSET 25 0"), "line 49: an offset is not a finite number: \"CHANNELS\""},
      {Replaced(good, "Frames: 3", "Frames: 0"), "line 75: the frame count must be 1 or more"},
      {Replaced(good, "Frame Time: 0.01", "Frame Time: -0.01"), "line 76: the frame time must be more than 0"},
      {Replaced(good, valuesLine, "100 90 nan 0 0 0"), "line 77: a channel value is not a finite number: \"nan\""},
      {Replaced(good, valuesLine, "100 90 1e999 0 0 0"), "line 77: a channel value is not a finite number"},
      {Replaced(good, valuesLine, "100 90 five 0 0 0"), "line 77: a channel value is not a finite number: \"five\""},
      {Replaced(good, "Frames: 3", "Frames: 4"), "ends where a channel value should be"},
      {Replaced(good, "JOINT Head", "JOINT " + std::string(300, 'H')), "line 32: a word longer than 256 characters"},
      {Replaced(good, "Head", "Skull"), "no known skeleton"},
  };
  for (const auto& c : kCases) {
    Recording r;
    std::vector<BodyPoints> truth;
    std::string error;
    EXPECT_FALSE(Import(c.text, r, truth, error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << "wanted \"" << c.error << "\", got \"" << error << "\"";
  }
}

TEST(BvhImport, AFrameBeyondTheDeclaredCountIsIgnored) {
  Recording r;
  std::vector<BodyPoints> truth;
  std::string error;
  ASSERT_TRUE(Import(Replaced(kCapture, "Frames: 3", "Frames: 2"), r, truth, error)) << error;
  EXPECT_EQ(r.frames.size(), 2u);
}

TEST(BvhImport, TruthRoundTripsAndSitsBesideTheRecording) {
  EXPECT_EQ(TruthPathFor("dir/walk.jsonl"), "dir/walk.truth.jsonl");
  EXPECT_EQ(TruthPathFor("walk"), "walk.truth.jsonl");
  Recording r;
  std::vector<BodyPoints> truth;
  std::string error;
  ASSERT_TRUE(Import(kCapture, r, truth, error)) << error;
  std::stringstream file;
  WritePositionTruth(file, r, truth);
  std::vector<BodyPoints> back;
  ASSERT_TRUE(ReadPositionTruth(file, back, error)) << error;
  ASSERT_EQ(back.size(), truth.size());
  for (size_t k = 0; k < truth.size(); ++k) EXPECT_EQ(std::memcmp(&back[k], &truth[k], sizeof back[k]), 0);

  for (const char* bad : {"{\"frame\":0,\"body\":[]}", "{\"positions\":[[0,0,0]]}", "[1,2]"}) {
    std::istringstream in(std::string("\n") + bad + "\n");
    EXPECT_FALSE(ReadPositionTruth(in, back, error)) << bad;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
}

// Per-frame worst arm error: settled is within 1 cm of the steady level
// (the 95th percentile from frame 30 on) through frame 29.
TEST(PositionFigures, FramesToSettle) {
  const auto run = [](std::initializer_list<std::pair<size_t, double>> early) {
    std::vector<double> e(100, 0.005);
    for (const auto& [frame, value] : early) e[frame] = value;
    return FramesToSettle(e);
  };
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(run({{0, 0.2}}), 1);
  EXPECT_EQ(run({{1, 0.2}, {2, 0.1}, {3, 0.05}, {4, 0.0149}}), 4);
  EXPECT_EQ(run({{1, 0.2}, {12, 0.02}}), 13);  // a relapse counts
  EXPECT_EQ(run({{40, 0.5}}), 0);              // later errors are not the reset's
}

TEST(PositionFigures, ErrorLagAndJitterAgainstTheTruth) {
  std::vector<BodyPoints> truth(90);
  for (size_t k = 0; k < truth.size(); ++k) {
    for (int i = 0; i < kBodyPoints; ++i) {
      truth[k][i] = Vector3f(0.1f * static_cast<float>(i), 0.3f * std::sin(0.1f * static_cast<float>(k)), 2.0f);
    }
  }
  PositionFigures same = MeasurePositions(truth, truth);
  for (int g = 0; g < kPositionGroups; ++g) EXPECT_EQ(same.p95[g], 0.0) << kPositionGroupNames[g];
  EXPECT_EQ(same.lag, 0);
  EXPECT_EQ(same.wristLag, 0);
  EXPECT_EQ(same.settle, 0);
  EXPECT_GT(same.wristJitter, 0.0);  // the motion's own
  EXPECT_EQ(same.wristJitter, same.truthWristJitter);
  // The sine's largest step: 0.3 * 0.1 per frame at most.
  EXPECT_GT(same.wristMaxStep, 0.025);
  EXPECT_LE(same.wristMaxStep, 0.0301);

  // Three frames late, the first frame 30 cm off.
  std::vector<BodyPoints> late(truth.size());
  for (size_t k = 0; k < truth.size(); ++k) late[k] = truth[k < 3 ? 0 : k - 3];
  for (Vector3f& p : late[0].p) p.y += 0.3f;
  const PositionFigures f = MeasurePositions(late, truth);
  EXPECT_EQ(f.lag, 3);
  EXPECT_EQ(f.wristLag, 3);
  EXPECT_GT(f.wristMaxStep, 0.29);  // the first frame's jump back
  EXPECT_LT(f.lagRms, 1e-6);
  EXPECT_EQ(f.settle, 1);
  EXPECT_GT(f.median[kWrists], 0.0);
  EXPECT_GT(f.jitter, 0.0);
}

}  // namespace
}  // namespace qxm_replay
