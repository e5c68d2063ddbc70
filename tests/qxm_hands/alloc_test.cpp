// Per-frame paths must not allocate: this program replaces the global
// operator new and counts its calls around the solver and the filters.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "hand_fixtures.h"
#include "qxm/hands/palms.h"
#include "qxm/hands/smoothing.h"

namespace {
std::atomic<long> newCalls{0};

void* Allocate(std::size_t n) {
  newCalls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  newCalls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  newCalls.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(NoAllocation, CalcPalmTfmsAllocatesNothingPerCall) {
  const HandPoints hands[] = {MakeHand(HandShape::Open, false), MakeHand(HandShape::Fist, true),
                              MakeHand(HandShape::Pinch, false)};
  HandPose pose;
  CalcPalmTfms(0, &hands[0], &pose);  // warm-up
  const long before = newCalls.load();
  for (int i = 0; i < 30; ++i) CalcPalmTfms(static_cast<uint8_t>(i % 2), &hands[i % 3], &pose);
  EXPECT_EQ(newCalls.load() - before, 0);
}

TEST(NoAllocation, ChainFilterAllocatesNothingPerCall) {
  PhySmootherChain chain(1.0f);
  MotionStats3 stats;
  stats.Reset();
  const long before = newCalls.load();
  float sink = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    sink += chain.Filter(static_cast<float>(i % 17) * 0.01f);
    stats.Push(Vector3f(sink, 0.0f, 1.0f));
  }
  EXPECT_EQ(newCalls.load() - before, 0);
  EXPECT_TRUE(std::isfinite(sink));
}

TEST(NoAllocation, CounterSeesAllocations) {
  const long before = newCalls.load();
  static int* volatile kept;
  kept = new int(3);
  delete kept;
  EXPECT_EQ(newCalls.load() - before, 1);
}

}  // namespace
