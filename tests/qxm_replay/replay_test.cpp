// Whole runs of the command: a generated recording replayed into poses and
// pictures (count, size and a few pixels, not a golden image), and the
// failures a user meets reported with the right exit status.
#include <cairo.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "draw.h"
#include "gif.h"
#include "json_reader.h"
#include "recording.h"

namespace qxm_replay {
namespace {

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qxm-replay-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // Runs the command; what it printed lands in out_ and err_.
  int Run(std::vector<std::string> args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = RunCommand(args, out, err);
    out_ = Slurp(out);
    err_ = Slurp(err);
    return status;
  }

  static std::string Slurp(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
  }

  std::string dir_, out_, err_;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t LineCount(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

struct Rgb {
  int r, g, b;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

Picture LoadPng(const std::string& path) {
  Picture p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        uint32_t v;
        std::memcpy(&v, data + y * stride + 4 * x, 4);
        p.pixels.push_back({static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
                            static_cast<int>(v & 255)});
      }
    }
  }
  cairo_surface_destroy(s);
  return p;
}

// Pixels in a rectangle drawn in side A's red or side B's blue.
void CountSides(const Picture& p, int x0, int y0, int x1, int y1, int& red, int& blue) {
  red = blue = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const Rgb c = p.At(x, y);
      red += c.r > 180 && c.g < 90 && c.b < 90;
      blue += c.b > 180 && c.r < 90 && c.g < 140;
    }
  }
}

TEST_F(ReplayTest, GeneratedRecordingGivesPosesAndPictures) {
  const std::string recording = dir_ + "/fist.jsonl";
  const std::string truth = dir_ + "/truth.jsonl";
  ASSERT_EQ(Run({"--generate", "fist", recording, "--frames", "61", "--hand-noise", "0.002", "--truth", truth}), 0)
      << err_;
  EXPECT_EQ(LineCount(recording), 62u);  // the standard pose first
  EXPECT_EQ(LineCount(truth), 61u);

  const std::string out = dir_ + "/out";
  ASSERT_EQ(Run({recording, "--out", out, "--every", "20"}), 0) << err_;
  EXPECT_EQ(err_, "");  // no terminal, no progress line
  EXPECT_EQ(LineCount(out + "/poses.jsonl"), 61u);
  EXPECT_NE(out_.find("61 frames"), std::string::npos) << out_;
  EXPECT_NE(out_.find("4 pictures"), std::string::npos) << out_;
  for (const char* name : {"/frame-000000.png", "/frame-000020.png", "/frame-000040.png", "/frame-000060.png"}) {
    const Picture p = LoadPng(out + name);
    ASSERT_EQ(p.width, kPictureWidth) << name;
    ASSERT_EQ(p.height, kPictureHeight) << name;
    const Rgb corner = p.At(kPanelSize - 5, kPanelSize - 5);
    EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255) << name;
    int red, blue;
    for (int panel = 0; panel < 4; ++panel) {
      const int x0 = (panel % 2) * kPanelSize, y0 = (panel / 2) * kPanelSize;
      CountSides(p, x0, y0, x0 + kPanelSize, y0 + kPanelSize, red, blue);
      // From the side the arms of a symmetric pose cover each other.
      EXPECT_TRUE(panel == 1 || red > 30) << name << " panel " << panel;
      EXPECT_GT(blue, 30) << name << " panel " << panel;
    }
    // Seen from the front the person's side A is on the left.
    CountSides(p, 0, 0, kPanelSize / 2, kPanelSize, red, blue);
    EXPECT_GT(red, 5 * blue) << name;
    // Each hand stays in its own half panel, from the front and the side.
    for (int panel = 0; panel < 2; ++panel) {
      const int x0 = panel * kPanelSize, half = kPanelSize / 2;
      CountSides(p, x0, kPanelSize, x0 + half, 2 * kPanelSize, red, blue);
      EXPECT_EQ(blue, 0) << name << " hand A's half of panel " << panel;
      CountSides(p, x0 + half, kPanelSize, x0 + kPanelSize, 2 * kPanelSize, red, blue);
      EXPECT_EQ(red, 0) << name << " hand B's half of panel " << panel;
    }
  }
  std::ifstream poses(out + "/poses.jsonl");
  std::string first;
  std::getline(poses, first);
  EXPECT_EQ(first.rfind("{\"frame\":0,\"t\":0.000000,\"body\":[[", 0), 0u) << first.substr(0, 80);
}

TEST_F(ReplayTest, ImportedRecordingGivesPosesAndPictures) {
  const std::string recording = dir_ + "/imported.jsonl";
  ASSERT_EQ(Run({"--import-mediapipe", QXM_REPLAY_MEDIAPIPE_SAMPLE, recording}), 0) << err_;
  EXPECT_EQ(LineCount(recording), 5u);  // a header without a standard pose, four frames
  const std::string out = dir_ + "/out";
  ASSERT_EQ(Run({recording, "--out", out, "--every", "3"}), 0) << err_;
  EXPECT_EQ(LineCount(out + "/poses.jsonl"), 4u);
  for (const char* name : {"/frame-000000.png", "/frame-000003.png"}) {
    const Picture p = LoadPng(out + name);
    EXPECT_EQ(p.width, kPictureWidth) << name;
    int red, blue;
    CountSides(p, 0, 0, kPanelSize, kPanelSize, red, blue);
    EXPECT_GT(red, 30) << name;
    EXPECT_GT(blue, 30) << name;
  }
}

// --raw replays a frame's raw member as it stands, or converts its
// camera-space points when it has none; without --raw the raw member is
// ignored. Recordings that differ only where the chosen path does not look
// give the same poses, byte for byte.
TEST_F(ReplayTest, RawReplayTakesTheRawMemberOrConvertsTheCameraPoints) {
  const std::string kept = dir_ + "/kept.jsonl";
  ASSERT_EQ(Run({"--generate", "slow-wave", kept, "--raw", "--frames", "45", "--body-noise", "0.003", "--hand-noise",
                 "0.002", "--drop-hands", "0.2", "--nan-every", "10"}),
            0)
      << err_;
  Recording recording;
  {
    std::ifstream in(kept, std::ios::binary);
    std::string error;
    ASSERT_TRUE(ReadRecording(in, recording, error)) << error;
  }
  Recording converted = recording, moved = recording;
  for (RecordedFrame& f : converted.frames) {
    ASSERT_TRUE(f.raw);
    f.raw.reset();
  }
  // Camera points a metre away from where the raw member has the person.
  for (RecordedFrame& f : moved.frames) {
    for (Vector3f& p : f.body.p) p.x += 1.0f;
    for (qxm_motion::HandRecord& h : f.hands) h.points[0].y -= 0.2f;
  }
  for (const auto& [name, r] : {std::pair{"/converted.jsonl", &converted}, std::pair{"/moved.jsonl", &moved}}) {
    std::ofstream file(dir_ + name, std::ios::binary);
    WriteRecording(file, *r);
  }

  // Poses of each recording through each path.
  std::map<std::string, std::string> poses;
  for (const char* recordingName : {"kept", "converted", "moved"}) {
    for (const bool raw : {true, false}) {
      const std::string key = std::string(recordingName) + (raw ? " --raw" : "");
      const std::string out = dir_ + "/out-" + recordingName + (raw ? "-raw" : "");
      std::vector<std::string> args = {dir_ + "/" + recordingName + ".jsonl", "--out", out, "--every", "1000"};
      if (raw) args.push_back("--raw");
      ASSERT_EQ(Run(args), 0) << key << ": " << err_;
      EXPECT_NE(out_.find("45 frames"), std::string::npos) << out_;
      EXPECT_EQ(LineCount(out + "/poses.jsonl"), 45u) << key;
      poses[key] = FileText(out + "/poses.jsonl");
      EXPECT_EQ(poses[key].find("null"), std::string::npos) << key << ": a non-finite output";
    }
  }
  EXPECT_TRUE(poses["kept --raw"] == poses["converted --raw"]);
  EXPECT_TRUE(poses["kept --raw"] == poses["moved --raw"]);
  EXPECT_TRUE(poses["kept"] == poses["converted"]);
  EXPECT_FALSE(poses["kept"] == poses["moved"]);
  // The two paths filter differently, so the same frames give other poses.
  EXPECT_FALSE(poses["kept --raw"] == poses["kept"]);
}

// A capture imported with its truth beside it; the replay reports its
// figures against that truth and, with --world, writes world positions with
// each hand's joint 0 on its wrist.
TEST_F(ReplayTest, MotionCaptureReplaysAgainstItsTruth) {
  const std::string recording = dir_ + "/capture.jsonl";
  ASSERT_EQ(Run({"--import-bvh", QXM_REPLAY_BVH_SAMPLE, recording}), 0) << err_;
  EXPECT_NE(out_.find("3 frames"), std::string::npos) << out_;
  const std::string truth = dir_ + "/capture.truth.jsonl";
  EXPECT_EQ(LineCount(truth), 3u);
  for (const char* path : {"", "--raw"}) {
    std::vector<std::string> args = {recording, "--out", dir_ + "/out", "--truth", truth, "--world"};
    if (*path) args.push_back(path);
    ASSERT_EQ(Run(args), 0) << err_;
    EXPECT_NE(out_.find("position error, median / 95th percentile: shoulders"), std::string::npos) << out_;
    EXPECT_NE(out_.find("settled after"), std::string::npos) << out_;
    std::ifstream poses(dir_ + "/out/poses.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(poses, line));
    Json::Value v;
    std::string error;
    ASSERT_TRUE(ReadJson(line, v, error)) << error;
    const Json::Value& world = v["world"];
    ASSERT_EQ(world["body"].size(), 15u);
    for (const auto& [hand, wrist] : {std::pair{"handA", 2u}, std::pair{"handB", 5u}}) {
      ASSERT_EQ(world[hand].size(), 21u);
      for (Json::ArrayIndex k = 0; k < 3; ++k) {
        EXPECT_NEAR(world[hand][0][k].asDouble(), world["body"][wrist][k].asDouble(), 1e-6) << hand;
      }
    }
  }
  EXPECT_EQ(Run({recording, "--out", dir_ + "/out", "--truth", recording}), 1);
  EXPECT_NE(err_.find("line 1: no \"positions\""), std::string::npos) << err_;
  EXPECT_EQ(Run({"--import-bvh", QXM_REPLAY_MEDIAPIPE_SAMPLE, dir_ + "/x.jsonl"}), 1);
  EXPECT_EQ(Run({"--import-bvh", QXM_REPLAY_BVH_SAMPLE, dir_ + "/x.jsonl", "--step", "0"}), 2);
}

// The low-latency mode, seeded detector noise and the wrist plot, which
// replays the recording in both modes.
TEST_F(ReplayTest, LowLatencyNoiseAndTheWristPlot) {
  const std::string recording = dir_ + "/capture.jsonl";
  const std::string truth = dir_ + "/capture.truth.jsonl";
  ASSERT_EQ(Run({"--import-bvh", QXM_REPLAY_BVH_SAMPLE, recording}), 0) << err_;
  const auto poses = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {recording, "--out", dir_ + "/out", "--truth", truth};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(Run(args), 0) << err_;
    EXPECT_NE(out_.find("; wrists: lag "), std::string::npos) << out_;
    return FileText(dir_ + "/out/poses.jsonl");
  };
  const std::string plain = poses({"--low-latency"});
  const std::string noisy = poses({"--low-latency", "--noise", "0.01", "--hand-noise", "0.003", "--seed", "3"});
  EXPECT_NE(noisy, plain);
  EXPECT_EQ(poses({"--low-latency", "--noise", "0.01", "--hand-noise", "0.003", "--seed", "3"}), noisy);
  EXPECT_NE(poses({"--low-latency", "--noise", "0.01", "--hand-noise", "0.003", "--seed", "4"}), noisy);

  for (const char* path : {"", "--raw"}) {
    const std::string plot = dir_ + "/wrist.png";
    std::vector<std::string> args = {recording, "--out", dir_ + "/out", "--truth", truth, "--wrist-plot", plot};
    if (*path) args.push_back(path);
    ASSERT_EQ(Run(args), 0) << err_;
    EXPECT_NE(out_.find("wrist plot -> "), std::string::npos) << out_;
    EXPECT_EQ(FileText(plot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
  }
  // Nothing in the window: no plot, and no partial file.
  EXPECT_EQ(Run({recording, "--out", dir_ + "/out", "--truth", truth, "--wrist-plot", dir_ + "/late.png",
                 "--plot-from", "100"}),
            1);
  EXPECT_NE(access((dir_ + "/late.png").c_str(), F_OK), 0);
  EXPECT_EQ(Run({recording, "--wrist-plot", dir_ + "/p.png"}), 2);  // needs the truth
  EXPECT_EQ(Run({recording, "--noise", "-0.1"}), 2);
  EXPECT_EQ(Run({recording, "--low-latency", "x"}), 2);
}

// The animation: one frame a recording frame at the picture's size, delays
// from the frame times (1/30 s: 3 or 4 hundredths, adding up to the length),
// looping, on the fixed palette.
TEST_F(ReplayTest, GifHoldsEveryFrameWithItsDelay) {
  const std::string recording = dir_ + "/wave.jsonl";
  ASSERT_EQ(Run({"--generate", "slow-wave", recording, "--frames", "31"}), 0) << err_;
  const std::string gif = dir_ + "/wave.gif";
  ASSERT_EQ(Run({recording, "--out", dir_ + "/out", "--gif", gif}), 0) << err_;
  EXPECT_NE(out_.find("animation -> " + gif), std::string::npos) << out_;
  int code = 0;
  GifFileType* file = DGifOpenFileName(gif.c_str(), &code);
  ASSERT_NE(file, nullptr) << code;
  ASSERT_EQ(DGifSlurp(file), GIF_OK);
  EXPECT_EQ(file->SWidth, kPictureWidth);
  EXPECT_EQ(file->SHeight, kPictureHeight);
  ASSERT_EQ(file->ImageCount, 31);
  int total = 0;
  for (int i = 0; i < file->ImageCount; ++i) {
    GraphicsControlBlock control;
    ASSERT_EQ(DGifSavedExtensionToGCB(file, i, &control), GIF_OK) << i;
    EXPECT_TRUE(control.DelayTime == 3 || control.DelayTime == 4) << i << ": " << control.DelayTime;
    total += control.DelayTime;
  }
  EXPECT_EQ(total - 3, 100);  // 30 intervals of 1/30 s, then the last frame held as long
  // giflib files the extensions before the first image with that image.
  bool loops = false;
  const SavedImage& first = file->SavedImages[0];
  for (int i = 0; i < first.ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = first.ExtensionBlocks[i];
    loops = loops || (b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0);
  }
  EXPECT_TRUE(loops);
  const GifColorType corner = file->SColorMap->Colors[file->SavedImages[0].RasterBits[0]];
  EXPECT_EQ(corner.Red + corner.Green + corner.Blue, 3 * 255);
  DGifCloseFile(file, &code);

  const struct {
    uint32_t rgb;
    int r, g, b;
  } kColours[] = {{0xFFFFFF, 255, 255, 255}, {0x000000, 0, 0, 0}, {0xD93333, 204, 51, 51}, {0x3366E6, 51, 102, 255},
                  {0x595959, 91, 91, 91}};
  for (const auto& c : kColours) {
    const uint8_t i = GifPaletteIndex(c.rgb);
    const int r = i < 216 ? i / 36 * 51 : (i - 216) * 255 / 39;
    const int g = i < 216 ? i / 6 % 6 * 51 : r;
    const int b = i < 216 ? i % 6 * 51 : r;
    EXPECT_EQ(r, c.r) << std::hex << c.rgb;
    EXPECT_EQ(g, c.g) << std::hex << c.rgb;
    EXPECT_EQ(b, c.b) << std::hex << c.rgb;
  }
}

TEST_F(ReplayTest, FailuresHaveTheirExitStatus) {
  const std::string bad = dir_ + "/bad.jsonl";
  std::ofstream(bad) << "{\"qxmRecording\":1}\n{\"t\":0,\"body\":[1,2],\"hands\":[null,null]}\n";
  EXPECT_EQ(Run({bad, "--out", dir_ + "/o"}), 1);
  EXPECT_NE(err_.find("line 2: \"body\" must be an array of 45 numbers"), std::string::npos) << err_;
  EXPECT_NE(access((dir_ + "/o/poses.jsonl").c_str(), F_OK), 0);

  const std::string empty = dir_ + "/empty.jsonl";
  std::ofstream(empty) << "{\"qxmRecording\":1}\n";
  EXPECT_EQ(Run({empty}), 1);
  EXPECT_NE(err_.find("no frames"), std::string::npos) << err_;

  ASSERT_EQ(Run({"--generate", "still", dir_ + "/still.jsonl", "--frames", "3"}), 0) << err_;
  EXPECT_EQ(Run({dir_ + "/still.jsonl", "--library", dir_ + "/missing.so"}), 1);
  EXPECT_NE(err_.find("cannot load"), std::string::npos) << err_;
  EXPECT_EQ(Run({dir_ + "/missing.jsonl"}), 1);
  EXPECT_EQ(Run({"--generate", "jump", dir_ + "/x.jsonl"}), 2);
  EXPECT_EQ(Run({dir_ + "/still.jsonl", "--every", "0"}), 2);
  EXPECT_EQ(Run({dir_ + "/still.jsonl", "--colour", "red"}), 2);
  EXPECT_EQ(Run({}), 2);
  // An option name from the command line is escaped in the message too.
  EXPECT_EQ(Run({"--\x1b]0;x\x07"}), 2);
  for (char c : err_) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << err_;
}

TEST_F(ReplayTest, QualityPrintsEveryPathWithFiniteFigures) {
  ASSERT_EQ(Run({"--quality", "--frames", "120"}), 0) << err_;
  for (const char* part : {"AddFrame", "AddFrameRaw", "CalcPalmTfms", "slow-wave", "fast-reach", "fist", "lag"}) {
    EXPECT_NE(out_.find(part), std::string::npos) << part << "\n" << out_;
  }
  // Rows are "motion path group ..."; every moving motion has its raw row.
  for (const char* row : {"slow-wave    AddFrameRaw    body", "fast-reach   AddFrameRaw    body",
                          "fist         AddFrameRaw    fingers", "  AddFrameRaw    "}) {
    EXPECT_NE(out_.find(row), std::string::npos) << row << "\n" << out_;
  }
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(out_.find(bad), std::string::npos) << out_;
}

}  // namespace
}  // namespace qxm_replay
