// World matrix of the deepest node of a 35-node chain: recomputed after a
// change at the root (the 30-level pass plus the iterative path above it)
// and read from the cache. The ratio benchmark times both in the same run, so
// a noisy machine still reports how much the cache saves.
#include <benchmark/benchmark.h>

#include <time.h>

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

// Thread CPU time, so that other processes on a busy machine do not count.
double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Both forms timed in alternating batches within one benchmark; the batches
// are long enough that reading the clock does not matter.
void BM_DeepestWorldMatrix_CacheRatio(benchmark::State& state) {
  constexpr int kUncachedBatch = 32;
  constexpr int kCachedBatch = 4096;
  Chain chain;
  Matrix4x4f m;
  double uncachedNs = 0.0, cachedNs = 0.0;
  double batches = 0.0;
  for (auto _ : state) {
    const double t0 = ThreadCpuNs();
    for (int i = 0; i < kUncachedBatch; ++i) {
      chain.TouchRoot();
      chain.Deepest().CalculateTransformMatrix(m);
      benchmark::DoNotOptimize(m);
      benchmark::ClobberMemory();
    }
    const double t1 = ThreadCpuNs();
    for (int i = 0; i < kCachedBatch; ++i) {
      chain.Deepest().CalculateTransformMatrix(m);
      benchmark::DoNotOptimize(m);
      benchmark::ClobberMemory();
    }
    const double t2 = ThreadCpuNs();
    uncachedNs += t1 - t0;
    cachedNs += t2 - t1;
    batches += 1.0;
  }
  if (batches > 0.0 && cachedNs > 0.0) {
    const double perUncached = uncachedNs / (batches * kUncachedBatch);
    const double perCached = cachedNs / (batches * kCachedBatch);
    state.counters["uncached_ns"] = perUncached;
    state.counters["cached_ns"] = perCached;
    state.counters["uncached/cached"] = perUncached / perCached;
  }
}
BENCHMARK(BM_DeepestWorldMatrix_CacheRatio);

}  // namespace
