// Per-frame paths must not allocate: this program counts calls of the global
// operator new around the solver and the filters.
#include <gtest/gtest.h>

#include <cmath>

#include "alloc_counter.h"
#include "hand_fixtures.h"
#include "qxm/hands/palms.h"
#include "qxm/hands/smoothing.h"

using namespace qxm::hands;

namespace {

TEST(NoAllocation, CalcPalmTfmsAllocatesNothingPerCall) {
  const HandPoints hands[] = {MakeHand(HandShape::Open, false), MakeHand(HandShape::Fist, true),
                              MakeHand(HandShape::Pinch, false)};
  HandPose pose;
  // The warm-up call comes first, so that any one-time allocation falls outside the counted
  // window.
  CalcPalmTfms(0, &hands[0], &pose);  // warm-up
  const long before = alloc_counter::NewCalls();
  // Thirty calls alternate side 0 and 1 over three hand shapes.
  for (int i = 0; i < 30; ++i) CalcPalmTfms(static_cast<uint8_t>(i % 2), &hands[i % 3], &pose);
  EXPECT_EQ(alloc_counter::NewCalls() - before, 0);
}

TEST(NoAllocation, ChainFilterAllocatesNothingPerCall) {
  PhySmootherChain chain(1.0f);
  MotionStats3 stats;
  stats.Reset();
  const long before = alloc_counter::NewCalls();
  float sink = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    // Feeding sink back into stats keeps the filter's results in use, and the finiteness check
    // confirms that they stay numbers.
    sink += chain.Filter(static_cast<float>(i % 17) * 0.01f);
    stats.Push(Vector3f(sink, 0.0f, 1.0f));
  }
  EXPECT_EQ(alloc_counter::NewCalls() - before, 0);
  EXPECT_TRUE(std::isfinite(sink));
}

TEST(NoAllocation, CounterSeesAllocations) {
  const long before = alloc_counter::NewCalls();
  // A volatile static pointer keeps the compiler from dropping the new and delete pair, so the
  // counter must see exactly one call.
  static int* volatile kept;
  kept = new int(3);
  delete kept;
  EXPECT_EQ(alloc_counter::NewCalls() - before, 1);
}

}  // namespace
