// AddFrame with a body and two valid hands per frame, and AddFrameRaw on the
// same recording in raw form (image points with depth, hand crops, a
// confidence per point), both in the default and in the low-latency motion
// mode, beside one CalcPalmTfms in the same run: the ratios
// printed at the end (CPU time) are what to compare between machines; the
// `_median` rows give the time per frame. The allocations counters must read
// 0 (the program links the allocation counter, which replaces the global
// operator new). The same two frame paths also run through libQXM and
// through QXMReference (the library before its results were allowed to move
// within a tolerance), both loaded by path as the player loads QXM: their
// ratio is this build's frame against the earlier one's in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "alloc_counter.h"
#include "body_fixtures.h"
#include "lumacast/shared_library.h"
#include "qxm/body/exports.h"
#include "qxm/hands/palms.h"
#include "ratio_reporter.h"
#include "raw_fixtures.h"

using namespace qxm::hands;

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

// The same frames as AddFrameRaw takes them, with the default field of view;
// every tenth frame reports one wrist and one elbow unsure, so the arm
// repairs run too.
const std::vector<RawFrameInput>& RawRecording() {
  static const std::vector<RawFrameInput> frames = [] {
    std::vector<RawFrameInput> f;
    for (const BodyFrameInput& in : Recording()) {
      f.push_back(ToRawFrame(in, 60.0f));
      if (f.size() % 10 == 0) f.back().weights.w[2] = f.back().weights.w[4] = 0.5f;
    }
    return f;
  }();
  return frames;
}

// Calibrated with the generated person in the given motion mode, no frames
// yet.
void StartTracking(int32_t mode) {
  SetMotionMode(mode);
  const BodyPoints standard = StandardBody();
  const HandPoints hand = StandardHand();
  SetStdSizeFD2(&standard, &hand, nullptr, nullptr, nullptr);
  ClearUHBFrame();
}

// Runs `add` on frame after frame of `frames`, counting allocations.
template <class Frame, class Add>
void RunFrames(benchmark::State& state, int32_t mode, const std::vector<Frame>& frames, Add add) {
  StartTracking(mode);
  BodyPose body;
  HandPose handA;
  HandPose handB;
  size_t i = 0;
  const long before = alloc_counter::NewCalls();
  for (auto _ : state) {
    add(frames[i], body, handA, handB);
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(handA);
    benchmark::DoNotOptimize(handB);
    i = i + 1 == frames.size() ? 0 : i + 1;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(alloc_counter::NewCalls() - before) / static_cast<double>(state.iterations());
}

void AddOne(const BodyFrameInput& in, BodyPose& body, HandPose& handA, HandPose& handB) {
  AddFrame(&in.body, &in.handA, &in.handB, 0, &body, &handA, &handB);
}

void AddOneRaw(const RawFrameInput& in, BodyPose& body, HandPose& handA, HandPose& handB) {
  AddFrameRaw(&in.body, &in.handA, &in.handB, &in.weights, &body, &handA, &handB);
}

void BM_AddFrame(benchmark::State& state) { RunFrames(state, kMotionModeDefault, Recording(), AddOne); }
BENCHMARK(BM_AddFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_AddFrameRaw(benchmark::State& state) { RunFrames(state, kMotionModeDefault, RawRecording(), AddOneRaw); }
BENCHMARK(BM_AddFrameRaw)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_AddFrameLowLatency(benchmark::State& state) { RunFrames(state, kMotionModeLowLatency, Recording(), AddOne); }
BENCHMARK(BM_AddFrameLowLatency)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_AddFrameRawLowLatency(benchmark::State& state) {
  RunFrames(state, kMotionModeLowLatency, RawRecording(), AddOneRaw);
}
BENCHMARK(BM_AddFrameRawLowLatency)->Unit(benchmark::kMicrosecond)->Repetitions(5);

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

// A frame library loaded by path from beside the program; null exports when
// it cannot be loaded.
struct FrameLibrary {
  explicit FrameLibrary(const char* file) {
    if (!library.OpenBesideExecutable(file)) return;
    addFrame = library.FindFunction<decltype(&AddFrame)>("AddFrame");
    addFrameRaw = library.FindFunction<decltype(&AddFrameRaw)>("AddFrameRaw");
    setStd2 = library.FindFunction<decltype(&SetStdSizeFD2)>("SetStdSizeFD2");
    clear = library.FindFunction<decltype(&ClearUHBFrame)>("ClearUHBFrame");
  }
  bool Usable() const { return addFrame && addFrameRaw && setStd2 && clear; }

  lumacast::SharedLibrary library;
  decltype(&AddFrame) addFrame = nullptr;
  decltype(&AddFrameRaw) addFrameRaw = nullptr;
  decltype(&SetStdSizeFD2) setStd2 = nullptr;
  decltype(&ClearUHBFrame) clear = nullptr;
};

FrameLibrary& Library(bool reference) {
  static FrameLibrary current(QXM_LIBRARY_FILE);
  static FrameLibrary before(QXM_REFERENCE_FILE);
  return reference ? before : current;
}

// Both paths through one library, calibrated as StartTracking does.
template <bool kReference, bool kRaw>
void BM_Library(benchmark::State& state) {
  FrameLibrary& l = Library(kReference);
  if (!l.Usable()) {
    state.SkipWithError("the library could not be loaded");
    return;
  }
  const BodyPoints standard = StandardBody();
  const HandPoints hand = StandardHand();
  BodyPose body;
  HandPose handA;
  HandPose handB;
  l.setStd2(&standard, &hand, nullptr, nullptr, nullptr);
  l.clear();
  size_t i = 0;
  for (auto _ : state) {
    if (kRaw) {
      const RawFrameInput& in = RawRecording()[i];
      l.addFrameRaw(&in.body, &in.handA, &in.handB, &in.weights, &body, &handA, &handB);
    } else {
      const BodyFrameInput& in = Recording()[i];
      l.addFrame(&in.body, &in.handA, &in.handB, 0, &body, &handA, &handB);
    }
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(handA);
    benchmark::DoNotOptimize(handB);
    i = i + 1 == kRecordingFrames ? 0 : i + 1;
  }
}
BENCHMARK(BM_Library<false, false>)->Name("BM_AddFrameLibrary")->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Library<true, false>)->Name("BM_AddFrameReference")->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Library<false, true>)->Name("BM_AddFrameRawLibrary")->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Library<true, true>)->Name("BM_AddFrameRawReference")->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return lumacast::bench::RunWithRatios(argc, argv, [](const lumacast::bench::RatioReporter& r) {
    const double frame = r.MeanSeconds("BM_AddFrame", lumacast::bench::Clock::cpu);
    const double raw = r.MeanSeconds("BM_AddFrameRaw", lumacast::bench::Clock::cpu);
    const double palm = r.MeanSeconds("BM_CalcPalmTfms", lumacast::bench::Clock::cpu);
    if (frame > 0 && raw > 0 && palm > 0) {
      std::printf("\nsame run, CPU time: AddFrame %.1f us per frame, CalcPalmTfms %.1f us per hand, ratio %.2fx\n",
                  frame * 1e6, palm * 1e6, frame / palm);
      std::printf("same run, CPU time: AddFrameRaw %.1f us per frame, %.2fx AddFrame, %.2fx CalcPalmTfms\n",
                  raw * 1e6, raw / frame, raw / palm);
    }
    const double low = r.MeanSeconds("BM_AddFrameLowLatency", lumacast::bench::Clock::cpu);
    const double rawLow = r.MeanSeconds("BM_AddFrameRawLowLatency", lumacast::bench::Clock::cpu);
    if (frame > 0 && raw > 0 && low > 0 && rawLow > 0) {
      std::printf("same run, CPU time, low-latency mode: AddFrame %.1f us per frame (%.2fx the default mode), "
                  "AddFrameRaw %.1f us (%.2fx)\n",
                  low * 1e6, low / frame, rawLow * 1e6, rawLow / raw);
    }
    const double frameRatio = r.Ratio("BM_AddFrameLibrary", "BM_AddFrameReference", lumacast::bench::Clock::cpu);
    const double rawRatio = r.Ratio("BM_AddFrameRawLibrary", "BM_AddFrameRawReference", lumacast::bench::Clock::cpu);
    if (frameRatio > 0 && rawRatio > 0) {
      std::printf("same run, CPU time, loaded by path: AddFrame %.2fx and AddFrameRaw %.2fx the earlier library's\n",
                  frameRatio, rawRatio);
    }
  });
}
