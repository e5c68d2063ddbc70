// AddFrame and AddFrameRaw must not allocate: this program links the
// allocation counter, which replaces the global operator new, and counts
// around the frame solves.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_counter.h"
#include "body_test_util.h"

using namespace qxm::body;

namespace {

// Both motion modes.
constexpr bool kLowLatency[] = {false, true};

TEST(NoAllocation, AddFrameAllocatesNothingPerFrame) {
  for (bool lowLatency : kLowLatency) {
    auto t = body_test::CalibratedTracker();
    t->lowLatency = lowLatency;
    std::vector<BodyFrameInput> inputs;
    for (int f = 0; f < 60; ++f) inputs.push_back(MotionFrame(f, {Vector3f::zero, 0.004f}));
    body_test::FrameOutputs o;
    const long before = alloc_counter::NewCalls();
    for (int f = 0; f < 60; ++f) {
      const BodyFrameInput& in = inputs[f];
      if (f == 30) ResetTracker(*t);  // the first frame after a reset seeds the history
      AddBodyFrame(*t, &in.body, f % 9 == 4 ? nullptr : &in.handA, &in.handB, (f / 10) % 4, &o.body, &o.handA,
                   &o.handB);
    }
    EXPECT_EQ(alloc_counter::NewCalls() - before, 0) << "low latency " << lowLatency;
  }
}

TEST(NoAllocation, AddFrameRawAllocatesNothingPerFrame) {
  for (bool lowLatency : kLowLatency) {
    auto t = body_test::CalibratedTracker();
    t->lowLatency = lowLatency;
    std::vector<RawFrameInput> inputs;
    for (int f = 0; f < 60; ++f) {
      inputs.push_back(RawMotionFrame(f, body_test::kRawFov, {Vector3f::zero, 0.004f}));
      for (int i = 0; i < kRawBodyPoints; ++i) inputs.back().weights.w[i] = (f + i) % 4 == 0 ? 0.3f : 1.0f;
    }
    body_test::FrameOutputs o;
    const long before = alloc_counter::NewCalls();
    for (int f = 0; f < 60; ++f) {
      const RawFrameInput& in = inputs[f];
      if (f == 30) ResetTracker(*t);
      AddRawFrame(*t, &in.body, f % 9 == 4 ? nullptr : &in.handA, &in.handB, f % 11 == 5 ? nullptr : &in.weights,
                  &o.body, &o.handA, &o.handB);
    }
    EXPECT_EQ(alloc_counter::NewCalls() - before, 0) << "low latency " << lowLatency;
  }
}

}  // namespace
