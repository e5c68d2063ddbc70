// Property: the frame exports take any standard pose and any run of frames
// (any floats, NaN, infinities and huge values included, any arm flags,
// confidences and fields of view, missing records, resets and read-backs in
// between) without a crash or a sanitizer report, and every pose they
// return is finite: a record holding an unusable value counts as missing,
// so nothing poisons the filters.
//
// Input: byte 0 picks the encoding of the floats (bit 0 set: raw
// little-endian floats; clear: signed 16-bit fixed point in 1/4096 units,
// so realistic people in metres and image coordinates stay common); bit 1
// set gives every frame a second control byte (below); bit 2 set takes the
// standard pose as image points (SetStdSizeFD: 12 points and a field of
// view) instead of camera points; bit 3 set runs in the low-latency motion
// mode. Then the standard pose: 15 body points
// (or 12 and the field of view) and 21 points of hand A. Then frames, each a
// control byte and 15 body points, 21 of hand A and 21 of hand B; control
// bits 0-1 are the arm flags, bits 2-4 pass a null body, hand A, hand B,
// bit 5 resets before the frame, bit 6 reads the stages back after it, bit
// 7 flips the encoding for this frame. With the second control byte: bit 0
// sends the frame through AddFrameRaw (the first 12 body points as image
// points with depth, the hands as hand crops) with 12 confidences read after
// the hands, bit 1 passes null confidences, bit 2 switches to the other
// motion mode before the frame. Floats the input does not reach are 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qxm/body/exports.h"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

constexpr int kMaxFrames = 64;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool AtEnd() const { return p_ == end_; }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }

  float Float(bool raw) {
    uint8_t b[4] = {};
    const size_t n = raw ? 4 : 2;
    for (size_t i = 0; i < n && p_ < end_; ++i) b[i] = *p_++;
    if (raw) {
      float f;
      std::memcpy(&f, b, 4);
      return f;
    }
    return static_cast<float>(static_cast<int16_t>(b[0] | b[1] << 8)) / 4096.0f;
  }

  void Points(Vector3f* out, int count, bool raw) {
    for (int i = 0; i < count; ++i) {
      const float x = Float(raw);
      const float y = Float(raw);
      out[i] = Vector3f(x, y, Float(raw));
    }
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

template <class Pose>
void CheckFinite(const Pose& pose, int n) {
  for (int i = 0; i < n; ++i) {
    const JointPose& j = pose[i];
    const float c[7] = {j.position.x, j.position.y, j.position.z, j.rotation.x,
                        j.rotation.y, j.rotation.z, j.rotation.w};
    for (float f : c) {
      if (!std::isfinite(f)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);

  const uint8_t mode = in.Byte();
  const bool raw = (mode & 1) != 0;
  const bool secondControl = (mode & 2) != 0;

  bool lowLatency = (mode & 8) != 0;
  SetMotionMode(lowLatency ? kMotionModeLowLatency : kMotionModeDefault);
  ClearUHBFrame();
  BodyPoints standard;
  HandPoints standardHand;
  BodyPose body;
  HandPose handA;
  HandPose handB;
  if (mode & 4) {
    RawBodyPoints image;
    in.Points(image.p, kRawBodyPoints, raw);
    const float fov = in.Float(raw);
    in.Points(standardHand.p, kHandJoints, raw);
    SetStdSizeFD(&image, fov, &standardHand, &body, &handA, &handB);
  } else {
    in.Points(standard.p, kBodyPoints, raw);
    in.Points(standardHand.p, kHandJoints, raw);
    SetStdSizeFD2(&standard, &standardHand, &body, &handA, &handB);
  }

  for (int frame = 0; frame < kMaxFrames && !in.AtEnd(); ++frame) {
    const uint8_t control = in.Byte();
    const uint8_t control2 = secondControl ? in.Byte() : 0;
    const bool frameRaw = raw != ((control & 0x80) != 0);
    BodyPoints points;
    HandPoints a;
    HandPoints b;
    in.Points(points.p, kBodyPoints, frameRaw);
    in.Points(a.p, kHandJoints, frameRaw);
    in.Points(b.p, kHandJoints, frameRaw);
    if (control & 0x20) ClearUHBFrame();
    if (control2 & 4) {
      lowLatency = !lowLatency;
      SetMotionMode(lowLatency ? kMotionModeLowLatency : kMotionModeDefault);
    }
    const HandPoints* handInA = control & 0x08 ? nullptr : &a;
    const HandPoints* handInB = control & 0x10 ? nullptr : &b;
    if (control2 & 1) {
      RawBodyPoints image;
      std::copy(points.p, points.p + kRawBodyPoints, image.p);
      LandmarkWeights weights;
      for (float& w : weights.w) w = in.Float(frameRaw);
      AddFrameRaw(control & 0x04 ? nullptr : &image, handInA, handInB, control2 & 2 ? nullptr : &weights, &body,
                  &handA, &handB);
    } else {
      AddFrame(control & 0x04 ? nullptr : &points, handInA, handInB, control & 3, &body, &handA, &handB);
    }
    CheckFinite(body, kBodyPoints);
    CheckFinite(handA, kHandJoints);
    CheckFinite(handB, kHandJoints);
    if (control & 0x40) {
      BodyPoints stages[4];
      HandPoints handStages[10];
      GetLatestFDPos(&stages[0], &stages[1], &stages[2], &stages[3], &handStages[0], &handStages[1],
                     &handStages[2], &handStages[3], &handStages[4], &handStages[5], &handStages[6],
                     &handStages[7], &handStages[8], &handStages[9]);
    }
  }
  return 0;
}
