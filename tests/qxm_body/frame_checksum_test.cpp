// AddFrame's results pinned bit for bit over the generated recording the
// frame benchmark replays: every byte of the body and both hand poses of
// each frame. A change meant to keep results (a faster hand solver, a
// reshaped Transform) must leave the value as it is (each build has its own).
#include <gtest/gtest.h>

#include "body_test_util.h"
#include "palm_checksum.h"

namespace {

// Ten seconds at 30 frames per second, with detector noise.
constexpr int kRecordingFrames = 300;

constexpr uint64_t kRecordingChecksum = ForThisBuild(0x246a7e38274ce5e6ull, 0x1dedd606a0d98c6dull);

TEST(FrameChecksum, RecordedPoseResultsAreUnchanged) {
  auto t = body_test::CalibratedTracker();
  uint64_t hash = kFnv1aOffset;
  for (int frame = 0; frame < kRecordingFrames; ++frame) {
    const body_test::FrameOutputs out = body_test::Feed(*t, MotionFrame(frame, {Vector3f(0.0f, 0.0f, 0.0f), 0.004f}));
    hash = Fnv1a(&out.body, sizeof out.body, hash);
    hash = Fnv1a(&out.handA, sizeof out.handA, hash);
    hash = Fnv1a(&out.handB, sizeof out.handB, hash);
  }
  EXPECT_EQ(ChecksumHex(hash), ChecksumHex(kRecordingChecksum));
}

}  // namespace
