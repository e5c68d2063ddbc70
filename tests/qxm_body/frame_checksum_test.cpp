// AddFrame's and AddFrameRaw's results pinned bit for bit over the generated
// recording the frame benchmark replays: every byte of the body and both hand
// poses of each frame. A change meant to keep results (a faster hand solver,
// a reshaped Transform, a tidier raw path) must leave the values as they are
// (each build has its own).
#include <gtest/gtest.h>

#include "body_test_util.h"
#include "palm_checksum.h"
#include "raw_fixtures.h"

using namespace qxm::body;

namespace {

// Ten seconds at 30 frames per second, with detector noise.
constexpr int kRecordingFrames = 300;
const MotionOptions kNoise{Vector3f(0.0f, 0.0f, 0.0f), 0.004f};

template <typename Feed>
std::string RecordingChecksum(Feed feed) {
  auto t = body_test::CalibratedTracker();
  uint64_t hash = kFnv1aOffset;
  for (int frame = 0; frame < kRecordingFrames; ++frame) {
    const body_test::FrameOutputs out = feed(*t, frame);
    hash = Fnv1a(&out.body, sizeof out.body, hash);
    hash = Fnv1a(&out.handA, sizeof out.handA, hash);
    hash = Fnv1a(&out.handB, sizeof out.handB, hash);
  }
  return ChecksumHex(hash);
}

TEST(FrameChecksum, RecordedPoseResultsAreUnchanged) {
  constexpr uint64_t kChecksum = ForThisBuild(0x246a7e38274ce5e6ull, 0x1dedd606a0d98c6dull);
  EXPECT_EQ(RecordingChecksum([](UhbTracker& t, int frame) { return body_test::Feed(t, MotionFrame(frame, kNoise)); }),
            ChecksumHex(kChecksum));
}

TEST(FrameChecksum, RecordedRawResultsAreUnchanged) {
  constexpr uint64_t kChecksum = ForThisBuild(0xc6d1e0ee2de10347ull, 0x249bf5efbce97f1full);
  EXPECT_EQ(RecordingChecksum([](UhbTracker& t, int frame) {
              return body_test::FeedRaw(t, RawMotionFrame(frame, body_test::kRawFov, kNoise));
            }),
            ChecksumHex(kChecksum));
}

}  // namespace
