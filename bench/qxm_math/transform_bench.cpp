// World matrix of the deepest node of a 35-node chain: recomputed after a
// change at the root (the 30-level pass plus the iterative path above it)
// and read from the cache. The ratio benchmark times both in the same run, so
// a noisy machine still reports how much the cache saves.
#include <benchmark/benchmark.h>

#include <chrono>

#include "qxm/transform.h"

namespace {

class Chain {
 public:
  static constexpr int kCount = 35;

  Chain() {
    for (int i = 0; i < kCount; ++i) {
      if (i > 0) nodes_[i].SetParent(&nodes_[i - 1]);
      const float f = static_cast<float>(i);
      const Quaternionf q = NormalizeSafe(Quaternionf(0.1f * f, 0.05f, -0.02f * f, 1.0f));
      // Every third node scaled, so the scale paths are part of the cost.
      const Vector3f s = i % 3 == 0 ? Vector3f(1.1f, 0.9f, 1.0f) : Vector3f(1.0f, 1.0f, 1.0f);
      nodes_[i].SetLocalTRS(Vector3f(0.1f, 0.2f * f, -0.05f), q, s);
    }
  }
  ~Chain() {
    for (Transform& n : nodes_) {
      n.GetChildrenInternal().clear();
      n.GetParentPtrInternal().Reset();
    }
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  Transform& Root() { return nodes_[0]; }
  Transform& Deepest() { return nodes_[kCount - 1]; }

  // A change at the root invalidates every cache below it.
  void TouchRoot() { Root().SetLocalPosition(Root().GetLocalPosition()); }

 private:
  Transform nodes_[kCount];
};

void BM_DeepestWorldMatrix_Uncached(benchmark::State& state) {
  Chain chain;
  Matrix4x4f m;
  for (auto _ : state) {
    chain.TouchRoot();
    chain.Deepest().CalculateTransformMatrix(m);
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeepestWorldMatrix_Uncached);

void BM_DeepestWorldMatrix_Cached(benchmark::State& state) {
  Chain chain;
  Matrix4x4f m;
  chain.Deepest().CalculateTransformMatrix(m);
  for (auto _ : state) {
    chain.Deepest().CalculateTransformMatrix(m);
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeepestWorldMatrix_Cached);

// Both forms timed in alternating batches within one benchmark.
void BM_DeepestWorldMatrix_CacheRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 64;
  Chain chain;
  Matrix4x4f m;
  double uncachedNs = 0.0, cachedNs = 0.0;
  long calls = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      chain.TouchRoot();
      chain.Deepest().CalculateTransformMatrix(m);
      benchmark::DoNotOptimize(m);
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      chain.Deepest().CalculateTransformMatrix(m);
      benchmark::DoNotOptimize(m);
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    uncachedNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    cachedNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    calls += kBatch;
  }
  if (calls > 0 && cachedNs > 0.0) {
    state.counters["uncached_ns"] = uncachedNs / static_cast<double>(calls);
    state.counters["cached_ns"] = cachedNs / static_cast<double>(calls);
    state.counters["uncached/cached"] = uncachedNs / cachedNs;
  }
}
BENCHMARK(BM_DeepestWorldMatrix_CacheRatio);

}  // namespace
