// Ratios in one run, so a busy machine still tells the truth:
//   check pass throughput / SHA-256 of the same bytes in memory (aim >= 0.9)
//   download pass throughput / libcurl fetching the same objects into files
//   from the same service (aim >= 0.8)
// All data lives in a temporary folder that is removed at the end.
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
#include <json/reader.h>
#include <openssl/evp.h>

#include <lumacast/devserver/service.h>
#include <lumacast/core/digest.h>
#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>
#include <lumacast/core/paths.h>
#include <lumacast/release/release.h>

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace core = lumacast::core;

// The check set is spread over eight folders by i % 8, so each folder holds 40 files.
constexpr int kCheckFiles = 320;
constexpr size_t kCheckFileSize = 640 * 1024;  // 200 MiB in all
// Of the 48 download files, those with i % 3 == 0 (16 of them) get text-like bytes and the rest
// random bytes, so the release has both compressed and stored objects.
constexpr int kDownloadFiles = 48;
constexpr size_t kDownloadFileSize = 1024 * 1024;

// Fills only whole 8-byte words, so a tail shorter than 8 bytes keeps what it held; both file
// sizes are multiples of 8, so nothing is left over. The same seed always gives the same bytes.
void FillRandom(std::string& bytes, uint64_t seed) {
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(&bytes[i], &word, 8);
  }
}

// Makes the parent folders first and truncates any earlier file, so a rerun into the same folder
// overwrites rather than appends.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Log sink that throws every line away; Shared installs it so installer logging does not mix into
// the benchmark output.
void DropLog(std::string_view, bool) {}

// Everything the benchmarks share, made on first use.
struct Data {
  // Made by mkdtemp in Shared and removed with everything under it by the destructor.
  fs::path dir;
  // check pass
  std::vector<std::string> checkBytes;
  // Its "files" object is keyed by the backslash-separated relative path, with one entry per file
  // in checkBytes.
  Json::Value checkManifest;
  uint64_t checkTotal = 0;
  // download pass
  std::unique_ptr<lumacast::devserver::DevService> service;
  Json::Value releaseManifest;
  std::vector<std::string> objectUrls;
  // Sums each entry's "csize", the size of the objects as served, which may be smaller than the
  // files when the release compresses them.
  uint64_t objectTotal = 0;

  // The service is stopped before the folder it serves from is removed.
  ~Data() {
    service.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// Reset explicitly by main after the run, so the service stops and the folder goes before static
// destruction.
std::unique_ptr<Data> data;

// Built on first use by whichever benchmark runs first. mkdtemp rewrites the XXXXXX in place;
// without a folder no benchmark can run, hence the abort.
Data& Shared() {
  if (data) return *data;
  data = std::make_unique<Data>();
  std::string pattern = (core::TempFolder() / "lumacast-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  data->dir = pattern;
  core::SetLogSink(&DropLog);
  core::HttpInit();
  return *data;
}

// Built once, guarded by checkBytes being non-empty, so BM_CheckPass and BM_Sha256InMemory hash
// exactly the same bytes.
Data& CheckData() {
  Data& d = Shared();
  if (!d.checkBytes.empty()) return d;
  d.checkManifest["files"] = Json::Value(Json::objectValue);
  for (int i = 0; i < kCheckFiles; ++i) {
    std::string bytes(kCheckFileSize, '\0');
    FillRandom(bytes, static_cast<uint64_t>(i));
    char folder[16], name[32], rel[64];
    std::snprintf(folder, sizeof folder, "d%d", i % 8);
    std::snprintf(name, sizeof name, "f%d.bin", i);
    std::snprintf(rel, sizeof rel, "data\\%s\\%s", folder, name);
    WriteFile(d.dir / "check-root" / "data" / folder / name, bytes);
    Json::Value entry;
    // size equals csize and compress is false, so the check pass reads the files as they lie on
    // disk and compares with this hash.
    entry["size"] = Json::UInt64(bytes.size());
    entry["csize"] = Json::UInt64(bytes.size());
    entry["hash"] = core::Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    entry["check"] = true;
    entry["compress"] = false;
    entry["path"] = "p";
    d.checkManifest["files"][rel] = entry;
    d.checkTotal += bytes.size();
    d.checkBytes.push_back(std::move(bytes));
  }
  return d;
}

// Built once, guarded by the service already existing; the release and the service stay up for
// every download benchmark.
Data& DownloadData() {
  Data& d = Shared();
  if (d.service) return d;
  const fs::path src = d.dir / "download-src";
  for (int i = 0; i < kDownloadFiles; ++i) {
    std::string bytes(kDownloadFileSize, '\0');
    if (i % 3 == 0) {
      // Text-like content the release compresses.
      for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = "lumacast update engine "[(at * 7 + at / 97) % 23];
    } else {
      FillRandom(bytes, 1000u + static_cast<uint64_t>(i));
    }
    char folder[16], name[32];
    std::snprintf(folder, sizeof folder, "d%d", i % 4);
    std::snprintf(name, sizeof name, "f%d.bin", i);
    WriteFile(src / folder / name, bytes);
  }
  // BuildRelease writes the objects and manifest.json into the release folder that the service
  // then serves.
  lumacast::release::BuildRelease(src, d.dir / "release");
  std::ifstream manifest(d.dir / "release" / "manifest.json");
  manifest >> d.releaseManifest;

  lumacast::devserver::ServiceOptions options;
  options.releaseDir = d.dir / "release";
  options.stateDir = d.dir / "state";
  d.service = std::make_unique<lumacast::devserver::DevService>(options);
  d.service->Start();
  // Both settings are global: DownloadPass takes its origin from cdnBase, and BM_CurlFetch reads
  // the same CA bundle through core::CaBundle.
  core::SetCaBundle(d.service->CaFile().string());
  core::cdnBase = d.service->Origin();
  const Json::Value& files = d.releaseManifest["files"];
  for (auto it = files.begin(); it != files.end(); ++it) {
    d.objectUrls.push_back(core::cdnBase + "/" + (*it)["path"].asString() + "/" + core::UrlEscape(it.name()));
    d.objectTotal += (*it)["csize"].asUInt64();
  }
  return d;
}

// The manifest is copied back each iteration because whatever CheckPass leaves in "files" is taken
// as changed; with unchanged files it must come back empty.
void BM_CheckPass(benchmark::State& state) {
  Data& d = CheckData();
  auto installer = core::MakeInstaller(d.dir / "check-root", "", {});
  for (auto _ : state) {
    installer->manifest = d.checkManifest;
    core::CheckPass(*installer);
    if (!installer->manifest["files"].empty()) state.SkipWithError("files listed as changed");
  }
  // Counts the same bytes as BM_Sha256InMemory, so their throughputs can be set side by side.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.checkTotal));
}

void BM_Sha256InMemory(benchmark::State& state) {
  Data& d = CheckData();
  for (auto _ : state) {
    for (const std::string& bytes : d.checkBytes) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.checkTotal));
}

// Clearing the root and making the installer happen with the timer paused, so only DownloadPass
// itself is timed.
void BM_DownloadPass(benchmark::State& state) {
  Data& d = DownloadData();
  const fs::path root = d.dir / "download-root";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    auto installer = core::MakeInstaller(root, "", {});
    core::MakeDirs(installer->tmpDir);
    installer->manifest = d.releaseManifest;
    installer->todoBytes = d.objectTotal;
    state.ResumeTiming();
    if (!core::DownloadPass(*installer).ok) state.SkipWithError("download pass failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.objectTotal));
}

// libcurl calls this with size 1, so the number of items fwrite writes equals the bytes it
// expects; a short write makes libcurl fail the transfer.
size_t WriteToFile(char* bytes, size_t size, size_t count, void* file) {
  return std::fwrite(bytes, size, count, static_cast<FILE*>(file));
}

// One easy handle is reused for every object so its connection can stay open between them, as a
// client fetching many objects would.
void BM_CurlFetch(benchmark::State& state) {
  Data& d = DownloadData();
  const fs::path folder = d.dir / "curl-out";
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    state.ResumeTiming();
    int index = 0;
    for (const std::string& url : d.objectUrls) {
      FILE* file = std::fopen((folder / std::to_string(index++)).c_str(), "wb");
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_CAINFO, core::CaBundle().c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        // The loop goes on after a failure so each opened file is still closed.
        state.SkipWithError("fetch failed");
      }
      std::fclose(file);
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.objectTotal));
}

// Real time is used because most of the work is disk and network waits that CPU time would not
// count.
BENCHMARK(BM_CheckPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints as usual and keeps the mean time per iteration of each benchmark
// over all its repetitions.
using lumacast::bench::RatioReporter;

void PrintRatio(const RatioReporter& reporter, const char* what, const char* ours, const char* baseline,
                double aim) {
  // Throughput ratio: how fast ours runs relative to the baseline.
  const double ratio = reporter.Ratio(baseline, ours, lumacast::bench::Clock::real);
  if (ratio <= 0) return;
  std::printf("ratio %-44s %.3f (aim >= %.1f)\n", what, ratio, aim);
}

}  // namespace

// RunWithRatios runs the registered benchmarks, then calls the lambda with the reporter's
// collected times to print the ratios.
int main(int argc, char** argv) {
  const int status = lumacast::bench::RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
    PrintRatio(reporter, "check pass / SHA-256 of the same bytes:", "BM_CheckPass", "BM_Sha256InMemory", 0.9);
    PrintRatio(reporter, "download pass / libcurl fetching the same:", "BM_DownloadPass", "BM_CurlFetch", 0.8);
  });
  data.reset();
  return status;
}
