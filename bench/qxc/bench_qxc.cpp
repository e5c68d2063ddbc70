// qxc decode speed, memory to memory on one core (thread CPU time). Output
// buffer and scratch are prepared (and touched) before timing. Every figure
// that matters is also given as a ratio to the frozen baseline decoder and
// to memcpy of the same number of bytes, each timed in the same iteration,
// so a noisy machine still tells the truth. The stream is made at start-up:
// our encoder over 32 MiB of generated mixed data (mixed_data.h), the same
// bytes on every machine.
//
// Each figure is aggregated over 7 repetitions; read the _median rows.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "decode_internal.h"
#include "frozen_decode.h"
#include "mixed_data.h"
#include "qxc/qxc.h"

namespace {

// Thread CPU time: the machine is shared, and wall time mostly measures
// who else is running.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadClock>;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
};
using Clock = ThreadClock;
constexpr size_t kDecodedSize = 33554432;
// Of MixedData(kDecodedSize): a change to the generator changes what the
// figures measure, so it has to change this too.
constexpr const char* kDecodedDigest = "bb98a9f332045b1ee4d9c67efeab9d2d0a530ccb702571c716c43b3fd6935d39";

std::string Hex(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

using DecodeFunction = size_t(uint8_t* out, size_t capacity, const uint8_t* in, size_t inSize, void* scratch);
static_assert(qxc_frozen::kScratchSize == qxc::kScratchSize);

struct Fixture {
  std::vector<uint8_t> decoded;     // the generated data
  std::vector<uint8_t> stream;      // encoded whole: LZFSE v2 blocks, raw where they do not shrink
  std::vector<uint8_t> lzvnStream;  // the same data as LZVN blocks
  std::vector<uint8_t> out;
  std::vector<uint8_t> copySource;
  std::vector<uint8_t> scratch;
  std::string error;

  Fixture()
      : decoded(qxc_bench::MixedData(kDecodedSize)),
        out(kDecodedSize + 4096, 1),
        copySource(kDecodedSize, 2),
        scratch(qxc::kScratchSize, 0) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(decoded.data(), decoded.size(), digest);
    if (Hex(digest, sizeof digest) != kDecodedDigest) {
      error = "the generated data differs from the pinned digest";
      return;
    }
    stream = qxc::Encode(decoded.data(), decoded.size());
    if (!Decodes(qxc_frozen::DecodeBuffer)) {
      error = "the frozen decoder's output differs from the generated data";
      return;
    }
    if (!Decodes(qxc::DecodeBuffer)) {
      error = "decoded output differs from the generated data";
      return;
    }
    // Our encoder writes LZVN for pieces under 4 KiB; chaining such pieces
    // (end blocks dropped) gives a 32 MiB stream of LZVN blocks.
    for (size_t at = 0; at < kDecodedSize; at += 4000) {
      const size_t len = std::min<size_t>(4000, kDecodedSize - at);
      std::vector<uint8_t> piece = qxc::Encode(decoded.data() + at, len);
      lzvnStream.insert(lzvnStream.end(), piece.begin(), piece.end() - 4);
    }
    lzvnStream.insert(lzvnStream.end(), {'q', 'x', 'c', '$'});
  }

  bool Decodes(DecodeFunction* decode) {
    std::fill(out.begin(), out.end(), uint8_t{1});
    const size_t n = decode(out.data(), out.size(), stream.data(), stream.size(), scratch.data());
    return n == kDecodedSize && std::equal(decoded.begin(), decoded.end(), out.begin());
  }
};

Fixture& GetFixture() {
  static Fixture f;
  return f;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double TimeMemcpy(Fixture& f) {
  const auto t0 = Clock::now();
  std::memcpy(f.out.data(), f.copySource.data(), kDecodedSize);
  benchmark::ClobberMemory();
  return Seconds(Clock::now() - t0);
}

// Seconds `decode` takes for `stream`; 0 when it does not produce the
// whole output.
double TimeDecode(Fixture& f, DecodeFunction* decode, const std::vector<uint8_t>& stream) {
  const auto t0 = Clock::now();
  const size_t produced = decode(f.out.data(), f.out.size(), stream.data(), stream.size(), f.scratch.data());
  benchmark::ClobberMemory();
  const double dt = Seconds(Clock::now() - t0);
  return produced == kDecodedSize ? dt : 0;
}

// Decodes `stream` each iteration (manual time = decode only), then with
// the frozen baseline and a memcpy of the same size, and reports MB/s of
// each and the decoder's speed as a multiple of the baseline's and as a
// fraction of memcpy's.
void RunDecode(benchmark::State& state, const std::vector<uint8_t>& stream) {
  Fixture& f = GetFixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double decodeTotal = 0, frozenTotal = 0, copyTotal = 0;
  bool frozenFirst = false;
  for (auto _ : state) {
    // Each goes first every other time: the first runs on caches the memcpy
    // has just swept.
    double dt = 0, frozen = 0;
    if (frozenFirst) {
      frozen = TimeDecode(f, qxc_frozen::DecodeBuffer, stream);
      dt = TimeDecode(f, qxc::DecodeBuffer, stream);
    } else {
      dt = TimeDecode(f, qxc::DecodeBuffer, stream);
      frozen = TimeDecode(f, qxc_frozen::DecodeBuffer, stream);
    }
    frozenFirst = !frozenFirst;
    if (dt == 0 || frozen == 0) {
      state.SkipWithError("decode failed");
      return;
    }
    state.SetIterationTime(dt);
    decodeTotal += dt;
    frozenTotal += frozen;
    copyTotal += TimeMemcpy(f);
  }
  const double bytes = static_cast<double>(kDecodedSize) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDecodedSize));
  state.counters["decode_MBps"] = bytes / decodeTotal / 1e6;
  state.counters["frozen_MBps"] = bytes / frozenTotal / 1e6;
  state.counters["memcpy_MBps"] = bytes / copyTotal / 1e6;
  state.counters["x_frozen"] = frozenTotal / decodeTotal;
  state.counters["ratio_to_memcpy"] = copyTotal / decodeTotal;
  state.counters["input_MB"] = static_cast<double>(stream.size()) / 1e6;
}

void BM_DecodeMixed32(benchmark::State& state) { RunDecode(state, GetFixture().stream); }
BENCHMARK(BM_DecodeMixed32)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_DecodeLzvn32(benchmark::State& state) { RunDecode(state, GetFixture().lzvnStream); }
BENCHMARK(BM_DecodeLzvn32)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// The LZFSE stages of the mixed stream: header and table building alone, then with
// the literal decode, then the whole decode; each stage's share is the
// difference, reported in ms per stream and as a fraction of the whole.
void BM_DecodeStagesMixed32(benchmark::State& state) {
  Fixture& f = GetFixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  using qxc::detail::Stage;
  double t[3] = {0, 0, 0};
  for (auto _ : state) {
    const Stage stages[3] = {Stage::tables, Stage::literals, Stage::all};
    for (int i = 0; i < 3; ++i) {
      size_t written = 0;
      const auto t0 = Clock::now();
      const auto st = qxc::detail::DecodeStream(stages[i], f.out.data(), f.out.size(), f.stream.data(), f.stream.size(),
                                                f.scratch.data(), &written);
      benchmark::ClobberMemory();
      t[i] += Seconds(Clock::now() - t0);
      if (st != qxc::DecodeStatus::done) {
        state.SkipWithError("stage decode failed");
        return;
      }
    }
  }
  const double iters = static_cast<double>(state.iterations());
  const double tables = t[0] / iters, literals = (t[1] - t[0]) / iters, lmd = (t[2] - t[1]) / iters;
  const double all = t[2] / iters;
  state.counters["tables_ms"] = tables * 1e3;
  state.counters["literals_ms"] = literals * 1e3;
  state.counters["lmd_exec_ms"] = lmd * 1e3;
  state.counters["tables_share"] = tables / all;
  state.counters["literals_share"] = literals / all;
  state.counters["lmd_exec_share"] = lmd / all;
}
BENCHMARK(BM_DecodeStagesMixed32)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_Memcpy32(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    std::memcpy(f.out.data(), f.copySource.data(), kDecodedSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDecodedSize));
}
BENCHMARK(BM_Memcpy32)->Unit(benchmark::kMillisecond);

}  // namespace

// A stream that cannot be made or does not decode ends the run with 1, so a
// smoke run notices.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (const std::string& error = GetFixture().error; !error.empty()) {
    std::fprintf(stderr, "bench_qxc: %s\n", error.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
