// AddFrame with a body and two valid hands per frame, beside one
// CalcPalmTfms in the same run: the ratio printed at the end (CPU time) is
// what to compare between machines; the `_median` rows give the time per
// frame. The allocations counter must read 0 (the program links the
// allocation counter, which replaces the global operator new).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "alloc_counter.h"
#include "body_fixtures.h"
#include "qxm/body/exports.h"
#include "qxm/hands/palms.h"
#include "ratio_reporter.h"

namespace {

constexpr int kRecordingFrames = 300;

// Ten seconds of the generated person with detector noise, calibrated first.
const std::vector<BodyFrameInput>& Recording() {
  static const std::vector<BodyFrameInput> frames = [] {
    std::vector<BodyFrameInput> f;
    for (int i = 0; i < kRecordingFrames; ++i) f.push_back(MotionFrame(i, {Vector3f(0.0f, 0.0f, 0.0f), 0.004f}));
    return f;
  }();
  return frames;
}

void BM_AddFrame(benchmark::State& state) {
  const std::vector<BodyFrameInput>& frames = Recording();
  const BodyPoints standard = StandardBody();
  const HandPoints hand = StandardHand();
  SetStdSizeFD2(&standard, &hand, nullptr, nullptr, nullptr);
  ClearUHBFrame();
  BodyPose body;
  HandPose handA;
  HandPose handB;
  size_t i = 0;
  const long before = alloc_counter::NewCalls();
  for (auto _ : state) {
    const BodyFrameInput& in = frames[i];
    AddFrame(&in.body, &in.handA, &in.handB, 0, &body, &handA, &handB);
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(handA);
    benchmark::DoNotOptimize(handB);
    i = i + 1 == frames.size() ? 0 : i + 1;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(alloc_counter::NewCalls() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AddFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// One hand of the same recording solved alone, as the palm export does.
void BM_CalcPalmTfms(benchmark::State& state) {
  const std::vector<BodyFrameInput>& frames = Recording();
  HandPose pose;
  size_t i = 0;
  for (auto _ : state) {
    CalcPalmTfms(0, &frames[i].handA, &pose);
    benchmark::DoNotOptimize(pose);
    i = i + 1 == frames.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_CalcPalmTfms)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return lumacast::bench::RunWithRatios(argc, argv, [](const lumacast::bench::RatioReporter& r) {
    const double frame = r.MeanSeconds("BM_AddFrame", lumacast::bench::Clock::cpu);
    const double palm = r.MeanSeconds("BM_CalcPalmTfms", lumacast::bench::Clock::cpu);
    if (frame <= 0 || palm <= 0) return;
    std::printf("\nsame run, CPU time: AddFrame %.1f us per frame, CalcPalmTfms %.1f us per hand, ratio %.2fx\n",
                frame * 1e6, palm * 1e6, frame / palm);
  });
}
