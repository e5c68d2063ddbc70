// Delta updates: what a patch saves and costs. For files of 64 MB and 512 MB
// with 0.1 %, 1 % and 10 % of their bytes changed (runs overwritten at
// scattered places, and insertions that move everything after them), in one
// run:
//   the patch's size / the file's (aim <= 2 x the changed share, <= 2 % at 1 %);
//   the release side's time per MB of new file to make and check the patch;
//   applying the patch / fetching the whole object over HTTPS from the
//   development service on loopback (libcurl, nothing written);
// and an update of a release of 2,000 files of which 20 changed: the download
// pass with patches / without (time and bytes fetched).
// With LUMACAST_BENCH_SMOKE set the files are 4 MB and 16 MB and the release
// 200 files, for a quick pass that only shows it runs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>
#include <lumacast/core/patch.h>
#include <lumacast/core/paths.h>
#include <lumacast/devserver/service.h>
#include <lumacast/release/delta.h>
#include <lumacast/release/release.h>

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace core = lumacast::core;
namespace release = lumacast::release;
using Bytes = std::vector<uint8_t>;

const bool kSmoke = std::getenv("LUMACAST_BENCH_SMOKE") != nullptr;
const size_t kSizes[] = {kSmoke ? size_t{4} << 20 : size_t{64} << 20, kSmoke ? size_t{16} << 20 : size_t{512} << 20};
const int kReleaseFiles = kSmoke ? 200 : 2000;
constexpr int kChangedFiles = 20;
constexpr double kShares[] = {0.001, 0.01, 0.1};

void DropLog(std::string_view, bool) {}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An asset-like file: the first half words of a small vocabulary (what
// packs), the second half noise (what does not).
Bytes MakeFile(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  static const char* const kWords[] = {"mesh ", "bone ", "frame ", "texture ", "weight ", "avatar ", "shader ", "key "};
  size_t at = 0;
  while (at < size / 2) {
    for (const char* c = kWords[random() % 8]; *c != '\0' && at < size / 2; ++c) bytes[at++] = static_cast<uint8_t>(*c);
  }
  for (; at + 8 <= size; at += 8) {
    const uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  for (; at < size; ++at) bytes[at] = static_cast<uint8_t>(random());
  return bytes;
}

// `share` of the bytes changed: runs of 64 bytes to 4 KB at scattered places,
// four in five overwritten, one in five inserted.
Bytes Change(Bytes bytes, double share, uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto target = static_cast<size_t>(static_cast<double>(bytes.size()) * share);
  for (size_t changed = 0; changed < target;) {
    const size_t length = 64 + random() % 4033;
    const size_t at = random() % (bytes.size() - length);
    Bytes run(length);
    for (uint8_t& b : run) b = static_cast<uint8_t>(random());
    if (random() % 5 == 0) {
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
    } else {
      std::copy(run.begin(), run.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    changed += length;
  }
  return bytes;
}

struct Pair {
  Bytes from, to, patch;
  double makeSeconds = 0;
};

struct Figures {
  std::map<std::string, double> shareOfFile;  // by benchmark name
  std::map<std::string, double> makeSecondsPerMb;
  uint64_t bytesWithPatches = 0, bytesWithout = 0;
};

struct Data {
  fs::path dir;
  std::map<std::string, Pair> pairs;  // by the size-and-share label
  Figures figures;
  std::unique_ptr<lumacast::devserver::DevService> service;
  ~Data() {
    service.reset();
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};
std::unique_ptr<Data> data;

std::string Label(size_t size, double share) {
  char text[64];
  std::snprintf(text, sizeof text, "%zuMB/%.1f%%", size >> 20, share * 100);
  return text;
}

// Making and checking the patch, as the release tool does.
void BM_MakePatch(benchmark::State& state, size_t size, double share) {
  const std::string label = Label(size, share);
  Pair& pair = data->pairs[label];
  if (pair.from.empty()) {
    pair.from = MakeFile(size, 11);
    pair.to = Change(pair.from, share, 12);
  }
  for (auto _ : state) {
    pair.patch = release::MakePatch(pair.from, pair.to);
    Bytes check(pair.to.size());
    std::string why;
    if (!core::ApplyPatch(pair.from.data(), pair.from.size(), pair.patch.data(), pair.patch.size(), check.data(),
                          check.size(), why) ||
        check != pair.to) {
      state.SkipWithError(("the patch does not give the file back: " + why).c_str());
      return;
    }
  }
  const double share_ = static_cast<double>(pair.patch.size()) / static_cast<double>(pair.to.size());
  data->figures.shareOfFile["BM_MakePatch/" + label] = share_;
  state.counters["patch_share"] = share_;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.to.size()));
}

void BM_ApplyPatch(benchmark::State& state, size_t size, double share) {
  const Pair& pair = data->pairs[Label(size, share)];
  if (pair.patch.empty()) return state.SkipWithError("no patch made");
  Bytes out(pair.to.size());
  for (auto _ : state) {
    std::string why;
    if (!core::ApplyPatch(pair.from.data(), pair.from.size(), pair.patch.data(), pair.patch.size(), out.data(),
                          out.size(), why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.to.size()));
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The whole new file over HTTPS from the development service on loopback.
void BM_DownloadWhole(benchmark::State& state, size_t size, double share) {
  const std::string label = Label(size, share);
  const Pair& pair = data->pairs[label];
  const fs::path file = data->dir / "whole" / "objects" / "new" / "object.bin";
  WriteFile(file, pair.to);
  lumacast::devserver::ServiceOptions options;
  options.releaseDir = data->dir / "whole";
  options.stateDir = data->dir / "service";
  options.keepAliveSeconds = 1;
  lumacast::devserver::DevService service(options);
  service.Start();
  const std::string url = service.Origin() + "/objects/new/object.bin";
  const std::string ca = service.CaFile().string();
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200) {
      state.SkipWithError("fetch failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  service.Stop();
  fs::remove(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.to.size()));
  data->pairs.erase(label);  // the last to need it: 512 MB files add up
}

// A release of kReleaseFiles small files (1 to 64 KB) and the next one with
// kChangedFiles of them changed by 1 %; the download pass from the installed
// first release to the second, with or without patches.
void PrepareRelease() {
  const fs::path src = data->dir / "release-src";
  std::mt19937_64 random(21);
  std::vector<fs::path> names;
  for (int i = 0; i < kReleaseFiles; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "data/d%d/f%d.bin", i % 16, i);
    names.push_back(src / rel);
    WriteFile(names.back(), MakeFile(1024 + random() % (63 * 1024), static_cast<uint64_t>(i)));
  }
  release::BuildRelease(src, data->dir / "release");
  // The installed copy of the first release.
  core::SetRetryBackoff(std::chrono::milliseconds(1));
  lumacast::devserver::ServiceOptions options;
  options.releaseDir = data->dir / "release";
  options.stateDir = data->dir / "service";
  options.keepAliveSeconds = 1;
  data->service = std::make_unique<lumacast::devserver::DevService>(options);
  data->service->Start();
  core::SetCaBundle(data->service->CaFile().string());
  core::metaUrl = data->service->Origin() + "/manifest.json";
  core::cdnBase = data->service->Origin();
  auto installer = core::MakeInstaller(data->dir / "installed", "", {});
  core::MakeDirs(installer->tmpDir);
  if (core::LoadManifest(*installer) != 0 || core::CheckPass(*installer) != 0 || !core::DownloadPass(*installer).ok) {
    std::fprintf(stderr, "the first release did not install\n");
    std::exit(1);
  }
  for (int i = 0; i < kChangedFiles; ++i) {
    const fs::path& name = names[static_cast<size_t>(i) * names.size() / kChangedFiles];
    std::ifstream in(name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteFile(name, Change(std::move(bytes), 0.01, static_cast<uint64_t>(100 + i)));
  }
  release::BuildRelease(src, data->dir / "release");
}

void BM_UpdateRelease(benchmark::State& state, bool delta) {
  core::SetDeltaUpdates(delta);
  uint64_t fetched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = data->dir / "root";
    fs::remove_all(root);
    fs::copy(data->dir / "installed", root, fs::copy_options::recursive);
    auto installer = core::MakeInstaller(root, "", {});
    core::MakeDirs(installer->tmpDir);
    state.ResumeTiming();
    if (core::LoadManifest(*installer) != 0 || core::CheckPass(*installer) != 0) {
      state.SkipWithError("no manifest");
      break;
    }
    const core::DownloadOutcome outcome = core::DownloadPass(*installer);
    if (!outcome.ok) {
      state.SkipWithError(("update failed: " + outcome.reason).c_str());
      break;
    }
    fetched = installer->doneBytes.load();
  }
  (delta ? data->figures.bytesWithPatches : data->figures.bytesWithout) = fetched;
  core::SetDeltaUpdates(true);
}

}  // namespace

int main(int argc, char** argv) {
  data = std::make_unique<Data>();
  std::string pattern = (core::TempFolder() / "lumacast-bench-delta-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  data->dir = pattern;
  core::SetLogSink(&DropLog);
  core::HttpInit();
  for (const size_t size : kSizes) {
    for (const double share : kShares) {
      const std::string label = Label(size, share);
      benchmark::RegisterBenchmark(("BM_MakePatch/" + label).c_str(), BM_MakePatch, size, share)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
      // Called once each (a set number of iterations): the download frees
      // the pair when it is done.
      benchmark::RegisterBenchmark(("BM_ApplyPatch/" + label).c_str(), BM_ApplyPatch, size, share)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(5);
      benchmark::RegisterBenchmark(("BM_DownloadWhole/" + label).c_str(), BM_DownloadWhole, size, share)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
    }
  }
  PrepareRelease();
  benchmark::RegisterBenchmark("BM_UpdateRelease/patches", BM_UpdateRelease, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_UpdateRelease/whole", BM_UpdateRelease, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  const int status = lumacast::bench::RunWithRatios(argc, argv, [](const lumacast::bench::RatioReporter& reporter) {
    const auto print = [](const std::string& what, double ratio, const char* aim) {
      if (ratio > 0) std::printf("ratio %-52s %.4f%s\n", what.c_str(), ratio, aim);
    };
    for (const size_t size : kSizes) {
      for (const double share : kShares) {
        const std::string label = Label(size, share);
        const auto found = data->figures.shareOfFile.find("BM_MakePatch/" + label);
        if (found == data->figures.shareOfFile.end()) continue;
        char aim[64];
        std::snprintf(aim, sizeof aim, " (aim <= %.4f)", share == 0.01 ? 0.02 : 2 * share);
        print(label + ": patch / file", found->second, aim);
        const double make = reporter.MeanSeconds("BM_MakePatch/" + label, lumacast::bench::Clock::real);
        if (make > 0) std::printf("%-58s %.1f ms per MB\n", (label + ": making and checking the patch").c_str(),
                                  make * 1000 / static_cast<double>(size >> 20));
        print(label + ": applying / downloading the object",
              reporter.Ratio("BM_ApplyPatch/" + label, "BM_DownloadWhole/" + label, lumacast::bench::Clock::real), "");
      }
    }
    const Figures& f = data->figures;
    if (f.bytesWithout > 0) {
      std::printf("release of %d files, %d changed: %llu bytes fetched with patches, %llu without\n", kReleaseFiles,
                  kChangedFiles, static_cast<unsigned long long>(f.bytesWithPatches),
                  static_cast<unsigned long long>(f.bytesWithout));
      print("release update: bytes with patches / without",
            static_cast<double>(f.bytesWithPatches) / static_cast<double>(f.bytesWithout), "");
      print("release update: time with patches / without",
            reporter.Ratio("BM_UpdateRelease/patches", "BM_UpdateRelease/whole", lumacast::bench::Clock::real), "");
    }
  });
  data.reset();
  return status;
}
