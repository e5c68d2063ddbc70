// The MediaPipe importer on a small hand-written frame: every body point
// taken or derived as documented, y turned up, the person placed at the
// chosen depth, and each hand hung on the wrist of its side.
#include <gtest/gtest.h>

#include <sstream>

#include "mediapipe.h"

namespace qxm_replay {
namespace {

std::string Point(float x, float y, float z) {
  std::ostringstream s;
  s << "{\"x\":" << x << ",\"y\":" << y << ",\"z\":" << z << ",\"visibility\":0.9}";
  return s.str();
}

// A person with shoulders at y = -0.4 (MediaPipe's y points down), ears at
// -0.6, hips at 0, arms hanging; the other landmarks at the hip centre.
std::string Pose() {
  std::string points[33];
  for (std::string& p : points) p = Point(0.0f, 0.0f, 0.0f);
  points[0] = Point(0.0f, -0.6f, -0.1f);    // nose
  points[7] = Point(0.08f, -0.6f, 0.0f);    // left ear
  points[8] = Point(-0.08f, -0.6f, 0.0f);   // right ear
  points[11] = Point(0.2f, -0.4f, 0.0f);    // left shoulder
  points[12] = Point(-0.2f, -0.4f, 0.0f);   // right shoulder
  points[13] = Point(0.3f, -0.15f, 0.0f);   // left elbow
  points[14] = Point(-0.3f, -0.15f, 0.0f);  // right elbow
  points[15] = Point(0.35f, 0.1f, -0.05f);  // left wrist
  points[16] = Point(-0.35f, 0.1f, -0.05f);
  points[23] = Point(0.1f, 0.0f, 0.0f);  // left hip
  points[24] = Point(-0.1f, 0.0f, 0.0f);
  std::string s = "[";
  for (int i = 0; i < 33; ++i) s += (i ? "," : "") + points[i];
  return s + "]";
}

// A hand whose point i sits at (i, 2i, 3i) millimetres, as arrays.
std::string HandPointsText() {
  std::string s = "[";
  for (int i = 0; i < 21; ++i) {
    std::ostringstream p;
    p << (i ? "," : "") << "[" << 0.001f * static_cast<float>(i) << "," << 0.002f * static_cast<float>(i) << ","
      << 0.003f * static_cast<float>(i) << "]";
    s += p.str();
  }
  return s + "]";
}

void ExpectPoint(const Vector3f& p, float x, float y, float z, const char* what) {
  EXPECT_NEAR(p.x, x, 1e-5f) << what;
  EXPECT_NEAR(p.y, y, 1e-5f) << what;
  EXPECT_NEAR(p.z, z, 1e-5f) << what;
}

TEST(MediaPipeImport, HandWrittenFrameMapsToEveryPoint) {
  std::istringstream in("{\"timestampMs\":40,\"pose\":" + Pose() + ",\"rightHand\":" + HandPointsText() +
                        ",\"leftHand\":null}\n");
  Recording r;
  std::string error;
  ASSERT_TRUE(ImportMediaPipe(in, 2.0f, r, error)) << error;
  ASSERT_EQ(r.frames.size(), 1u);
  const RecordedFrame& f = r.frames[0];
  EXPECT_DOUBLE_EQ(f.time, 0.04);
  const BodyPoints& b = f.body;
  // Taken: side A is the person's right.
  ExpectPoint(b[0], -0.2f, 0.4f, 2.0f, "shoulder A");
  ExpectPoint(b[1], -0.3f, 0.15f, 2.0f, "elbow A");
  ExpectPoint(b[2], -0.35f, -0.1f, 1.95f, "wrist A");
  ExpectPoint(b[3], 0.2f, 0.4f, 2.0f, "shoulder B");
  ExpectPoint(b[4], 0.3f, 0.15f, 2.0f, "elbow B");
  ExpectPoint(b[5], 0.35f, -0.1f, 1.95f, "wrist B");
  ExpectPoint(b[9], 0.0f, 0.6f, 1.9f, "nose");
  ExpectPoint(b[10], -0.1f, 0.0f, 2.0f, "hip A");
  ExpectPoint(b[11], 0.1f, 0.0f, 2.0f, "hip B");
  // Derived: S = (0, 0.4), E = (0, 0.6), H = (0, 0).
  ExpectPoint(b[6], 0.0f, 0.69f, 2.0f, "head top");
  ExpectPoint(b[7], 0.0f, 0.46f, 2.0f, "neck");
  ExpectPoint(b[8], 0.0f, 0.3f, 2.0f, "chest");
  ExpectPoint(b[12], 0.0f, 0.0f, 2.0f, "hip centre");
  ExpectPoint(b[13], -0.06f, 0.4f, 2.0f, "collar A");
  ExpectPoint(b[14], 0.06f, 0.4f, 2.0f, "collar B");
  // The right hand is hand A (side 0), its wrist on wrist A, y turned up.
  ASSERT_TRUE(f.hands[0].present);
  EXPECT_EQ(f.hands[0].side, 0);
  ExpectPoint(f.hands[0].points[0], -0.35f, -0.1f, 1.95f, "hand A wrist");
  ExpectPoint(f.hands[0].points[20], -0.35f + 0.02f, -0.1f - 0.04f, 1.95f + 0.06f, "hand A little tip");
  EXPECT_FALSE(f.hands[1].present);
  EXPECT_EQ(f.hands[1].side, 1);
}

TEST(MediaPipeImport, ArrayOfFramesAndBadFramesNamed) {
  const std::string frame = "{\"pose\":" + Pose() + "}";
  {
    std::istringstream in("[" + frame + "," + frame + "]");
    Recording r;
    std::string error;
    ASSERT_TRUE(ImportMediaPipe(in, 1.5f, r, error)) << error;
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_NEAR(r.frames[1].time, 1.0 / 30.0, 1e-9);
    EXPECT_NEAR(r.frames[1].body[0].z, 1.5f, 1e-6f);
  }
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {frame + "\n{\"pose\":[]}\n", "line 2: \"pose\" must be an array of 33 points"},
      {frame + "\n\n{}\n", "line 3: no \"pose\""},
      {"[" + frame + ",{\"pose\":" + Pose() + ",\"leftHand\":[[1,2]]}]", "frame 1: \"leftHand\" must be an array of 21 points"},
      {"{\"pose\":" + Pose() + ",\"rightHand\":" + HandPointsText().replace(1, 7, "[1,2,null]") + "}\n",
       "line 1: \"rightHand\" point 0 needs finite x, y and z"},
      {"{\"pose\":", "line 1: not JSON"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    Recording r;
    std::string error;
    EXPECT_FALSE(ImportMediaPipe(in, 2.0f, r, error));
    EXPECT_EQ(error.compare(0, c.error.size(), c.error), 0) << "got: " << error << "\nwant: " << c.error;
  }
}

}  // namespace
}  // namespace qxm_replay
