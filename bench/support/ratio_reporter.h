// A console reporter that also remembers each benchmark's mean time per
// iteration over all its repetitions, so a program can print ratios of two
// benchmarks measured in the same run: a noisy machine slows both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumacast::bench {

enum class Clock { real, cpu };

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      Total& total = totals_[run.run_name.function_name];
      total.real += run.real_accumulated_time;
      total.cpu += run.cpu_accumulated_time;
      total.iterations += static_cast<double>(run.iterations);
    }
  }

  // Mean seconds per iteration; 0 when the benchmark did not run.
  double MeanSeconds(const std::string& name, Clock clock) const {
    const auto it = totals_.find(name);
    if (it == totals_.end() || it->second.iterations == 0) return 0;
    return (clock == Clock::real ? it->second.real : it->second.cpu) / it->second.iterations;
  }

  // time(numerator) / time(denominator); 0 when either is missing.
  double Ratio(const std::string& numerator, const std::string& denominator, Clock clock) const {
    const double a = MeanSeconds(numerator, clock);
    const double b = MeanSeconds(denominator, clock);
    return a > 0 && b > 0 ? a / b : 0;
  }

 private:
  struct Total {
    double real = 0;
    double cpu = 0;
    double iterations = 0;
  };
  std::map<std::string, Total> totals_;
};

// A benchmark program's main: runs the benchmarks the command line selects
// through a RatioReporter, then hands the reporter to `printRatios`.
template <typename PrintRatios>
int RunWithRatios(int argc, char** argv, PrintRatios printRatios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(static_cast<const RatioReporter&>(reporter));
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumacast::bench
