// The recording format: what the generator writes reads back exactly, and
// every malformed line is reported with its number and what is wrong,
// outside text escaped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "recording.h"

namespace qxm_replay {
namespace {

// Joins n copies of value into a JSON array. The value goes in as raw text, so callers can pass a
// quoted string, true or 1e300 to produce bad entries.
std::string Numbers(int n, const char* value = "0.5") {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(value);
  return s + "]";
}

// 63 numbers are the 21 points of a hand, three coordinates each.
std::string Hand(int side) { return "{\"side\":" + std::to_string(side) + ",\"points\":" + Numbers(63) + "}"; }

// Builds a minimal valid frame: 45 body numbers (15 points of three coordinates), hand A present
// as side 0, and hand B null. std::to_string writes t with six decimals, so 0.5 reads back
// exactly.
std::string FrameLine(double t) {
  return "{\"t\":" + std::to_string(t) + ",\"body\":" + Numbers(45) + ",\"hands\":[" + Hand(0) + ",null]}";
}

// A frame line carrying the given raw member; Raw builds one of body,
// weights and hands of the given sizes.
std::string RawLine(const std::string& raw) {
  return "{\"t\":1,\"body\":" + Numbers(45) + ",\"hands\":[null,null],\"raw\":" + raw + "}\n";
}
// The sizes can be set off by one to hit each size error. The hands text is pasted in verbatim, so
// it may also carry an extra member after the array.
std::string Raw(int body, int weights, const std::string& hands) {
  return "{\"body\":" + Numbers(body) + ",\"weights\":" + Numbers(weights) + ",\"hands\":" + hands + "}";
}

// Equal floats, or both NaN (written as null, read back as a NaN).
bool SameFloats(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // NaN compares unequal to itself, so a pair of NaNs needs the isnan test to count as equal.
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

bool Read(const std::string& text, Recording& r, std::string& error) {
  std::istringstream in(text);
  return ReadRecording(in, r, error);
}

// The options make the generator produce NaN points, dropped hands and raw records. The counters
// checked at the end prove those cases really occurred; otherwise the round trip could pass
// without reading a single null.
TEST(Recording, GeneratedRecordingReadsBackExactly) {
  qxm_motion::GeneratorOptions o;
  o.motion = qxm_motion::Motion::HandInOut;
  o.frames = 120;
  o.bodyNoise = 0.003f;
  o.handNoise = 0.002f;
  o.nanEvery = 40;
  o.dropHands = 0.1f;
  o.raw = true;
  const Recording written = qxm_motion::Generate(o).recording;
  std::stringstream file;
  WriteRecording(file, written);
  Recording read;
  std::string error;
  ASSERT_TRUE(ReadRecording(file, read, error)) << error;
  ASSERT_TRUE(read.hasStandard);
  // memcmp compares bytes, so the standard pose must survive writing and reading with no rounding
  // at all.
  EXPECT_EQ(std::memcmp(&read.standardBody, &written.standardBody, sizeof(BodyPoints)), 0);
  EXPECT_EQ(std::memcmp(&read.standardHand, &written.standardHand, sizeof(HandPoints)), 0);
  ASSERT_EQ(read.frames.size(), written.frames.size());
  int nanFrames = 0, missingHands = 0;
  for (size_t k = 0; k < read.frames.size(); ++k) {
    const RecordedFrame& a = read.frames[k];
    const RecordedFrame& b = written.frames[k];
    // Time may differ by 1e-6, while every point coordinate must match exactly.
    EXPECT_NEAR(a.time, b.time, 1e-6);
    EXPECT_EQ(a.armFlags, b.armFlags);
    // The body is walked as one run of 3 * kBodyPoints floats, starting at the first point's x.
    const float* pa = &a.body.p[0].x;
    const float* pb = &b.body.p[0].x;
    bool nan = false;
    for (int i = 0; i < 3 * kBodyPoints; ++i) {
      // A NaN is written as null and comes back as NaN.
      if (std::isnan(pb[i])) {
        EXPECT_TRUE(std::isnan(pa[i]));
        nan = true;
      } else {
        EXPECT_EQ(pa[i], pb[i]);
      }
    }
    for (size_t h = 0; h < 2; ++h) {
      // Presence must match before the points are compared; a mismatch ends the test.
      ASSERT_EQ(a.hands[h].present, b.hands[h].present);
      missingHands += !a.hands[h].present;
      if (!a.hands[h].present) continue;
      EXPECT_EQ(a.hands[h].side, b.hands[h].side);
      // A NaN in a hand's first point also marks the frame as one with NaN.
      nan = nan || std::isnan(b.hands[h].points[0].x);
      EXPECT_EQ(std::isnan(a.hands[h].points[0].x), std::isnan(b.hands[h].points[0].x));
      EXPECT_EQ(a.hands[h].points[5].y, b.hands[h].points[5].y);
    }
    // o.raw is set, so every frame on both sides must carry a raw record.
    ASSERT_TRUE(a.raw && b.raw);
    EXPECT_EQ(a.raw->handPresent, b.raw->handPresent);
    // Hands not in view are written as null, so only the present ones count.
    EXPECT_TRUE(SameFloats(&a.raw->input.body.p[0].x, &b.raw->input.body.p[0].x, 3 * kRawBodyPoints)) << k;
    EXPECT_TRUE(SameFloats(a.raw->input.weights.w, b.raw->input.weights.w, kRawBodyPoints)) << k;
    EXPECT_TRUE(!a.raw->handPresent[0] || SameFloats(&a.raw->input.handA.p[0].x, &b.raw->input.handA.p[0].x, 63)) << k;
    EXPECT_TRUE(!a.raw->handPresent[1] || SameFloats(&a.raw->input.handB.p[0].x, &b.raw->input.handB.p[0].x, 63)) << k;
    nanFrames += nan;
  }
  // Both counts must be non-zero, or the NaN and missing-hand paths were never exercised.
  EXPECT_GT(nanFrames, 0);
  EXPECT_GT(missingHands, 0);
}

TEST(Recording, DetectorNoiseIsSeededAndKeepsTheRecordsShape) {
  qxm_motion::GeneratorOptions o;
  o.motion = qxm_motion::Motion::HandInOut;
  o.frames = 100;  // hand B leaves the view in the third second
  o.raw = true;
  const Recording clean = qxm_motion::Generate(o).recording;
  Recording noisy = clean;
  // Setting one confidence to 0.25 before adding noise lets the loop check that AddDetectorNoise
  // leaves the weights alone.
  for (RecordedFrame& f : noisy.frames) f.raw->input.weights.w[3] = 0.25f;
  // The same seed, 7, is used for both copies so that they can be compared byte for byte. The RMS
  // check at the end ties the 0.01 amount to the body points.
  qxm_motion::AddDetectorNoise(noisy, 0.01f, 0.003f, 7);
  Recording again = clean;
  for (RecordedFrame& f : again.frames) f.raw->input.weights.w[3] = 0.25f;
  qxm_motion::AddDetectorNoise(again, 0.01f, 0.003f, 7);

  double sum = 0.0;
  size_t count = 0, handsOut = 0;
  for (size_t k = 0; k < clean.frames.size(); ++k) {
    const RecordedFrame& c = clean.frames[k];
    const RecordedFrame& n = noisy.frames[k];
    EXPECT_EQ(std::memcmp(&n.body, &again.frames[k].body, sizeof n.body), 0) << "frame " << k;
    // Sums the squared offsets of the first kRawBodyPoints body points and counts three
    // coordinates per point, which gives a per-coordinate RMS at the end.
    for (int i = 0; i < kRawBodyPoints; ++i) {
      const Vector3f d = n.body[i] - c.body[i];
      sum += static_cast<double>(Dot(d, d));
      count += 3;
    }
    // The root point must equal the midpoint of points 10 and 11 exactly, so after the noise it
    // still sits between the noisy hips.
    const Vector3f hips = (n.body[10] + n.body[11]) * 0.5f;
    EXPECT_EQ(std::memcmp(&n.body[kRoot], &hips, sizeof hips), 0) << "frame " << k;
    for (int h = 0; h < 2; ++h) {
      // A hand's points change exactly when the hand is present; absent hands are left untouched.
      const bool moved = std::memcmp(&n.hands[h].points, &c.hands[h].points, sizeof(HandPoints)) != 0;
      EXPECT_EQ(moved, c.hands[h].present) << "frame " << k << " hand " << h;
      handsOut += !c.hands[h].present;
    }
    // The raw form follows the noisy points and keeps its confidences.
    RecordedFrame plain = n;
    // Dropping raw makes RawFormOf derive the raw form from the noisy points alone, and the stored
    // raw body must match that result.
    plain.raw.reset();
    const qxm_motion::RawRecord want = qxm_motion::RawFormOf(plain);
    EXPECT_EQ(std::memcmp(&n.raw->input.body, &want.input.body, sizeof want.input.body), 0) << "frame " << k;
    EXPECT_EQ(n.raw->input.weights.w[3], 0.25f);
  }
  EXPECT_GT(handsOut, 0u);
  // The per-coordinate RMS of the body offsets must be 0.01 within 0.001.
  EXPECT_NEAR(std::sqrt(sum / static_cast<double>(count)), 0.01, 0.001);
}

TEST(Recording, HeaderIsOptionalAndBlankLinesAreSkipped) {
  Recording r;
  std::string error;
  // There is no header line, so hasStandard stays false; the empty, space-only and CRLF-ended
  // lines are skipped.
  ASSERT_TRUE(Read(FrameLine(0) + "\n\n  \r\n" + FrameLine(0.5) + "\r\n", r, error)) << error;
  EXPECT_FALSE(r.hasStandard);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_TRUE(r.frames[0].hands[0].present);
  EXPECT_FALSE(r.frames[0].hands[1].present);
  EXPECT_EQ(r.frames[1].time, 0.5);
}

TEST(Recording, RawMemberIsPerLineAndItsHandsMayBeMissing) {
  Recording r;
  std::string error;
  // Only the second line carries raw. Its hand A is null and hand B holds 63 copies of 0.25, so
  // handPresent comes out {false, true}.
  ASSERT_TRUE(Read(FrameLine(0) + "\n" + RawLine(Raw(36, 12, "[null," + Numbers(63, "0.25") + "]")), r, error))
      << error;
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_FALSE(r.frames[0].raw);
  ASSERT_TRUE(r.frames[1].raw);
  const qxm_motion::RawRecord& raw = *r.frames[1].raw;
  EXPECT_EQ(raw.handPresent, (std::array<bool, 2>{false, true}));
  // Every raw body and weight entry is 0.5, so any index reads 0.5.
  EXPECT_EQ(raw.input.body[11].z, 0.5f);
  EXPECT_EQ(raw.input.weights.w[11], 0.5f);
  EXPECT_EQ(raw.input.handB[20].z, 0.25f);
}

TEST(Recording, MalformedLineGivesItsNumberAndWhatIsWrong) {
  const std::string header = "{\"qxmRecording\":1}\n";
  const std::string good = FrameLine(0) + "\n";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {header + good + "{\"t\":1,\"body\":" + Numbers(44) + ",\"hands\":[null,null]}\n",
       "line 3: \"body\" must be an array of 45 numbers"},
      {good + "not json\n", "line 2: not JSON"},
      {good + good + "[1,2]\n", "line 3: not a JSON object"},
      {good + "{\"t\":1,\"body\":" + Numbers(45) + "}\n", "line 2: no \"hands\""},
      {good + "{\"t\":1,\"body\":" + Numbers(45) + ",\"hands\":[null]}\n", "line 2: \"hands\" must hold hand A and hand B"},
      {good + "{\"t\":1,\"body\":" + Numbers(45) + ",\"hands\":[null," + Hand(2) + "]}\n",
       "line 2: \"side\" in hand B must be 0 or 1"},
      {good + "{\"t\":1,\"body\":" + Numbers(45, "\"x\"") + ",\"hands\":[null,null]}\n",
       "line 2: \"body\" entry 0 is not a number"},
      {good + "{\"t\":1,\"body\":" + Numbers(45, "1e300") + ",\"hands\":[null,null]}\n",
       "line 2: \"body\" entry 0 is out of range"},
      {FrameLine(1) + "\n" + FrameLine(0.5) + "\n", "line 2: time goes backwards"},
      {good + header, "line 2: the header must be the first line"},
      {"{\"qxmRecording\":2}\n", "line 1: unsupported \"qxmRecording\" version"},
      {good + "{\"t\":1,\"body\":" + Numbers(45) + ",\"hands\":[null,null],\"armFlags\":1.5}\n",
       "line 2: \"armFlags\" must be a 32-bit integer"},
      // Whole numbers beyond any integer type are refused like fractions.
      {good + "{\"t\":1,\"body\":" + Numbers(45) + ",\"hands\":[null,null],\"armFlags\":1e19}\n",
       "line 2: \"armFlags\" must be a 32-bit integer"},
      {good + "{\"t\":1,\"body\":" + Numbers(45) + ",\"hands\":[null,{\"side\":18446744073709551615}]}\n",
       "line 2: \"side\" in hand B must be 0 or 1"},
      {"{\"qxmRecording\":1e19}\n", "line 1: unsupported \"qxmRecording\" version"},
      {good + "{\"t\":1,\"t\":2}\n", "line 2: not JSON"},
      {good + good + good + std::string(kMaxLineBytes + 10, ' ') + "\n", "line 4: longer than 1048576 bytes"},
      {good + RawLine(Raw(35, 12, "[null,null]")), "line 2: \"raw body\" must be an array of 36 numbers"},
      {good + RawLine(Raw(36, 11, "[null,null]")), "line 2: \"raw weights\" must be an array of 12 numbers"},
      {good + RawLine(Raw(36, 12, "[null]")), "line 2: \"hands\" in \"raw\" must hold hand A and hand B"},
      {good + RawLine(Raw(36, 12, "[null," + Numbers(62) + "]")), "line 2: \"raw hand B\" must be an array of 63"},
      {good + good + RawLine(Raw(36, 12, "[" + Numbers(63, "true") + ",null]")),
       "line 3: \"raw hand A\" entry 0 is not a number"},
      {good + RawLine("{\"body\":" + Numbers(36) + ",\"hands\":[null,null]}"), "line 2: no \"weights\" in \"raw\""},
      {good + RawLine(Raw(36, 12, "[null,null],\"fov\":60")),
       "line 2: unknown member \"fov\" in \"raw\""},
      {good + RawLine("[1]"), "line 2: \"raw\" must be an object"},
      // A control character in a member name reaches the message escaped.
      {good + "{\"t\":1,\"b\x1b[2Jody\":1}\n", "line 2: unknown member \"b\\x1b[2Jody\""},
      // So does a C1 control (CSI as UTF-8) and a byte that is not UTF-8; a
      // long name is cut with a count of what was left out.
      {good + "{\"t\":1,\"b\xc2\x9b" "2J\xffody\":1}\n", "line 2: unknown member \"b\\u009b2J\\xffody\""},
      {good + "{\"t\":1,\"" + std::string(100, 'm') + "\":1}\n",
       "line 2: unknown member \"" + std::string(64, 'm') + "...(36 more bytes)\""},
  };
  for (const Case& c : cases) {
    Recording r;
    std::string error;
    EXPECT_FALSE(Read(c.text, r, error)) << c.error;
    // Every case must fail and leave an error that begins with the expected text; more text may
    // follow.
    EXPECT_EQ(error.compare(0, c.error.size(), c.error), 0) << "got: " << error << "\nwant: " << c.error;
    // No byte below 0x20 may reach a message, and the escaping cases depend on this check.
    for (char ch : error) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << error;
  }
}

}  // namespace
}  // namespace qxm_replay
