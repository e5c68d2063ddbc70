// CalcPalmTfms for one hand and one PhySmootherChain::Filter, each with a
// plain reference measured in the same run; the ratios printed at the end
// (CPU time) are what to compare between machines. The checksum of the palm
// exports' results on the fixtures is printed too: a faster solver must not
// change it (tests/qxm_hands pins its value).
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>

#include "hand_fixtures.h"
#include "palm_checksum.h"
#include "qxm/hands/palms.h"
#include "qxm/hands/smoothing.h"
#include "ratio_reporter.h"

using namespace qxm::hands;

namespace {

const HandPoints* const kHands = RecordedHands();

void BM_CalcPalmTfms(benchmark::State& state) {
  HandPose pose;
  int i = 0;
  for (auto _ : state) {
    CalcPalmTfms(0, &kHands[i], &pose);
    benchmark::DoNotOptimize(pose);
    i = i + 1 == kRecordedHandCount ? 0 : i + 1;
  }
}
BENCHMARK(BM_CalcPalmTfms);

// Reference: rotate the 21 landmarks once (the least any solve must do).
// The rotation is called out of line, as when the goal was set against this
// reference; a solver change that inlines QuatRotate must not move it.
Vector3f (*volatile const referenceRotate)(const Quaternionf&, const Vector3f&) = QuatRotate;

void BM_Rotate21Points(benchmark::State& state) {
  const Quaternionf q = Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
  HandPoints out;
  int i = 0;
  for (auto _ : state) {
    for (int j = 0; j < kHandJoints; ++j) out[j] = referenceRotate(q, kHands[i][j]);
    benchmark::DoNotOptimize(out);
    i = i + 1 == kRecordedHandCount ? 0 : i + 1;
  }
}
BENCHMARK(BM_Rotate21Points);

float Signal(int i) { return static_cast<float>(i % 23) * 0.013f + ((i / 40) % 2 ? 0.5f : 0.0f); }

void BM_ChainFilter(benchmark::State& state) {
  PhySmootherChain chain(1.0f);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.Filter(Signal(i)));
    ++i;
  }
}
BENCHMARK(BM_ChainFilter);

// Reference: a one-pole low-pass of the same signal.
void BM_OnePoleLowPass(benchmark::State& state) {
  float y = 0.0f;
  int i = 0;
  for (auto _ : state) {
    y += 0.3f * (Signal(i) - y);
    benchmark::DoNotOptimize(y);
    ++i;
  }
}
BENCHMARK(BM_OnePoleLowPass);

// Records each benchmark's time per iteration beside the console output.
using lumacast::bench::RatioReporter;

void PrintRatio(const RatioReporter& r, const char* what, const char* of, const char* to) {
  const double ratio = r.Ratio(of, to, lumacast::bench::Clock::cpu);
  if (ratio <= 0) return;
  std::printf("%-46s %8.1fx\n", what, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  return lumacast::bench::RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
    const uint64_t checksum = PalmExportsChecksum();
    std::printf("\npalm exports on the fixtures: checksum 0x%016" PRIx64 "\n", checksum);
    std::printf("\nratios (same run):\n");
    PrintRatio(reporter, "CalcPalmTfms / rotating 21 points", "BM_CalcPalmTfms", "BM_Rotate21Points");
    PrintRatio(reporter, "PhySmootherChain::Filter / one-pole low-pass", "BM_ChainFilter", "BM_OnePoleLowPass");
  });
}
