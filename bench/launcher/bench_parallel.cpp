// The download pass on a release of many small files, from nginx on loopback
// (HTTPS with a test certificate, HTTP/2 offered), directly and through a
// proxy of ours that holds every piece of traffic 25 ms each way, so that a
// request pays 50 ms of round trip. Ratios in one run:
//   the pass with the default number in flight / the bound (aim <= 1.5),
//   where bound = bytes / bandwidth + ceil(files / in flight) * round trip
//   and the bandwidth is libcurl fetching the large objects on the direct link;
//   the sequential pass / the same bound, beside it;
//   the default pass / the sequential pass on the direct link (aim <= 1.0);
//   and, from the development service, the large objects each cut once at
//   60 % and continued: the bytes sent after the cut / the objects (0.40 is
//   the least) and all bytes sent / the objects (aim <= 1.1), with one and
//   with the default number in flight.
// Skipped, with a line saying so, when nginx is not installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include <lumacast/devserver/service.h>
#include <lumacast/devserver/testca.h>
#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>
#include <lumacast/core/paths.h>
#include <lumacast/release/release.h>

#include "ratio_reporter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace core = lumacast::core;
using Clock = std::chrono::steady_clock;

constexpr int kSmallFiles = 2000;
constexpr size_t kSmallMin = 1024, kSmallMax = 64 * 1024;
constexpr int kLargeFiles = 10;
constexpr size_t kLargeSize = 10 * 1024 * 1024;
constexpr auto kOneWayDelay = std::chrono::milliseconds(25);
constexpr double kRoundTripSeconds = 0.05;

void DropLog(std::string_view, bool) {}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A port on 127.0.0.1 free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("free port");
    std::abort();
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool Connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string FindNginx() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// nginx serving `root` on 127.0.0.1 with the certificate and key given, in a
// prefix folder of its own; stopped with the object.
class Nginx {
 public:
  Nginx(const std::string& program, const fs::path& prefix, const fs::path& root, const fs::path& cert,
        const fs::path& key)
      : port_(FreePort()) {
    fs::create_directories(prefix / "logs");
    const fs::path conf = prefix / "nginx.conf";
    // Run as root, the workers would otherwise take the rights of "nobody",
    // which cannot read the temporary folder.
    std::ofstream(conf) << (geteuid() == 0 ? "user root;\n" : "")
                        << "daemon off;\nmaster_process on;\nworker_processes 1;\npid " << (prefix / "nginx.pid").string()
                        << ";\nerror_log " << (prefix / "logs" / "error.log").string()
                        << " warn;\nevents { worker_connections 256; }\n"
                           "http {\n  access_log off;\n  sendfile on;\n  tcp_nodelay on;\n"
                           "  keepalive_requests 100000;\n  keepalive_timeout 300s;\n"
                           "  client_body_temp_path "
                        << (prefix / "tmp").string() << ";\n  proxy_temp_path " << (prefix / "tmp").string()
                        << ";\n  fastcgi_temp_path " << (prefix / "tmp").string() << ";\n  uwsgi_temp_path "
                        << (prefix / "tmp").string() << ";\n  scgi_temp_path " << (prefix / "tmp").string()
                        << ";\n  types { application/octet-stream bin; }\n  default_type application/octet-stream;\n"
                        << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n    ssl_certificate "
                        << cert.string() << ";\n    ssl_certificate_key " << key.string()
                        << ";\n    http2_max_concurrent_streams 128;\n    root " << root.string()
                        << ";\n  }\n}\n";
    const std::string prefixText = prefix.string() + "/", confText = conf.string(),
                      errorText = (prefix / "logs" / "error.log").string();
    std::vector<std::string> args = {program, "-p", prefixText, "-c", confText, "-e", errorText};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!Connects(port_) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  bool Running() const { return pid_ > 0 && Connects(port_); }
  int Port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// A TCP proxy on 127.0.0.1 that passes every piece of traffic on after
// `delay`, in both directions, without limiting its rate: each direction of
// each connection has a reader that stamps what it reads and a writer that
// sends it when due.
class DelayingProxy {
 public:
  DelayingProxy(int upstreamPort, std::chrono::milliseconds delay)
      : upstream_(upstreamPort), delay_(delay), listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener_, 64) != 0) {
      std::perror("proxy");
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~DelayingProxy() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    {
      std::lock_guard lock(mutex_);
      for (auto& link : links_) link->Abort();
    }
    for (auto& link : links_) link->Join();
  }
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;
  int Port() const { return port_; }

 private:
  // One direction: bytes read from `from` go to `to` after the delay.
  struct Direction {
    int from = -1, to = -1;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<Clock::time_point, std::string>> pieces;  // an empty piece: the end
    std::thread reader, writer;
  };
  struct Link {
    int client, server;
    Direction up, down;
    void Abort() {
      shutdown(client, SHUT_RDWR);
      shutdown(server, SHUT_RDWR);
      for (Direction* d : {&up, &down}) {
        std::lock_guard lock(d->mutex);
        d->pieces.emplace_back(Clock::time_point{}, std::string());
        d->ready.notify_all();
      }
    }
    void Join() {
      for (Direction* d : {&up, &down}) {
        d->reader.join();
        d->writer.join();
      }
      close(client);
      close(server);
    }
  };

  void Run(Direction& d) {
    d.reader = std::thread([this, &d] {
      std::string buffer(256 * 1024, '\0');
      while (true) {
        const ssize_t got = read(d.from, buffer.data(), buffer.size());
        std::lock_guard lock(d.mutex);
        d.pieces.emplace_back(Clock::now() + delay_, got > 0 ? buffer.substr(0, static_cast<size_t>(got)) : "");
        d.ready.notify_all();
        if (got <= 0) return;
      }
    });
    d.writer = std::thread([&d] {
      while (true) {
        std::unique_lock lock(d.mutex);
        d.ready.wait(lock, [&] { return !d.pieces.empty(); });
        auto [due, piece] = std::move(d.pieces.front());
        d.pieces.pop_front();
        lock.unlock();
        if (piece.empty()) {
          shutdown(d.to, SHUT_WR);
          return;
        }
        std::this_thread::sleep_until(due);
        for (size_t sent = 0; sent < piece.size();) {
          const ssize_t put = send(d.to, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
          if (put <= 0) {
            shutdown(d.from, SHUT_RD);  // the reader ends too
            break;
          }
          sent += static_cast<size_t>(put);
        }
      }
    });
  }

  void Accept() {
    while (!stopping_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(upstream_));
      if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        close(server);
        continue;
      }
      const int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto link = std::make_unique<Link>();
      link->client = client;
      link->server = server;
      link->up.from = client;
      link->up.to = server;
      link->down.from = server;
      link->down.to = client;
      std::lock_guard lock(mutex_);
      Run(link->up);
      Run(link->down);
      links_.push_back(std::move(link));
    }
  }

  int upstream_;
  std::chrono::milliseconds delay_;
  int listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> links_;
};

struct Data {
  fs::path dir;
  std::string skip;  // why the benchmarks cannot run
  Json::Value manifest;
  uint64_t objectBytes = 0;
  int files = 0;
  std::vector<std::string> largeObjects;  // paths under the release folder
  uint64_t largeObjectBytes = 0;
  Json::Value largeManifest;  // the manifest with only the large files
  // Of the cut passes, by number in flight: bytes sent after the cuts and in all.
  std::map<unsigned, std::pair<uint64_t, uint64_t>> cutSent;
  std::unique_ptr<Nginx> nginx;
  std::unique_ptr<DelayingProxy> proxy;
  std::string caFile;

  // The servers go before the folder they serve from.
  ~Data() {
    proxy.reset();
    nginx.reset();
    if (!dir.empty()) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }
};

std::unique_ptr<Data> data;  // made by main before the benchmarks run

// The release, the test CA, nginx and the proxy; `skip` says why not.
void Prepare(Data& d) {
  const std::string nginx = FindNginx();
  if (nginx.empty()) {
    d.skip = "nginx is not installed (scripts/deps.sh installs it)";
    return;
  }
  std::string pattern = (core::TempFolder() / "lumacast-bench-parallel-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  d.dir = pattern;
  core::SetLogSink(&DropLog);
  core::HttpInit();

  // 2,000 files of 1 to 64 KB (a third of them text the release compresses)
  // and ten of 10 MB, in a few folders.
  const fs::path src = d.dir / "src";
  std::mt19937_64 random(7);
  for (int i = 0; i < kSmallFiles + kLargeFiles; ++i) {
    const bool large = i >= kSmallFiles;
    const size_t size = large ? kLargeSize : kSmallMin + random() % (kSmallMax - kSmallMin + 1);
    std::string bytes(size, '\0');
    if (i % 3 == 0) {
      for (size_t at = 0; at < size; ++at) bytes[at] = "lumacast player data "[(at * 7 + at / 89 + i) % 21];
    } else {
      for (char& c : bytes) c = static_cast<char>(random());
    }
    char rel[64];
    std::snprintf(rel, sizeof rel, "%s/d%d/f%d.bin", large ? "large" : "data", i % 16, i);
    WriteFile(src / rel, bytes);
  }
  lumacast::release::BuildRelease(src, d.dir / "release");
  std::ifstream(d.dir / "release" / "manifest.json") >> d.manifest;
  const Json::Value& files = d.manifest["files"];
  d.largeManifest = d.manifest;
  d.largeManifest["files"] = Json::Value(Json::objectValue);
  for (auto it = files.begin(); it != files.end(); ++it) {
    d.objectBytes += (*it)["csize"].asUInt64();
    ++d.files;
    if (it.name().starts_with("large")) {
      d.largeObjects.push_back((*it)["path"].asString() + "/" + core::UrlEscape(it.name()));
      d.largeObjectBytes += (*it)["csize"].asUInt64();
      d.largeManifest["files"][it.name()] = *it;
    }
  }

  // The test CA and a certificate for 127.0.0.1 that nginx serves.
  const lumacast::devserver::CertAndKey ca = lumacast::devserver::LoadOrMakeCa(d.dir / "ca");
  const lumacast::devserver::CertAndKey server = lumacast::devserver::IssueServerCert(ca);
  lumacast::devserver::WriteCertPem(d.dir / "ca" / "server.pem", server.cert.get());
  lumacast::devserver::WriteKeyPem(d.dir / "ca" / "server-key.pem", server.key.get());
  d.caFile = (d.dir / "ca" / "ca.pem").string();
  core::SetCaBundle(d.caFile);
  fs::create_directories(d.dir / "nginx" / "tmp");
  d.nginx = std::make_unique<Nginx>(nginx, d.dir / "nginx", d.dir / "release", d.dir / "ca" / "server.pem",
                                    d.dir / "ca" / "server-key.pem");
  if (!d.nginx->Running()) {
    d.skip = "nginx did not start (see " + (d.dir / "nginx" / "logs" / "error.log").string() + ")";
    return;
  }
  d.proxy = std::make_unique<DelayingProxy>(d.nginx->Port(), kOneWayDelay);
}

std::string Origin(int port) { return "https://127.0.0.1:" + std::to_string(port); }

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The link's bandwidth: libcurl fetching the large objects on one connection
// straight from nginx, nothing written.
void BM_LinkBandwidth(benchmark::State& state) {
  const Data& d = *data;
  if (!d.skip.empty()) return state.SkipWithError(d.skip.c_str());
  CURL* curl = curl_easy_init();
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& object : d.largeObjects) {
      const std::string url = Origin(d.nginx->Port()) + "/" + object;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_CAINFO, d.caFile.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
      curl_off_t got = 0;
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
          status != 200 || curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &got) != CURLE_OK) {
        state.SkipWithError("fetch failed");
        break;
      }
      bytes += static_cast<uint64_t>(got);
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The whole download pass (fetch, check, unpack, stage, install) of the
// release into an empty root.
void DownloadPass(benchmark::State& state, bool delayed, unsigned parallel) {
  const Data& d = *data;
  if (!d.skip.empty()) return state.SkipWithError(d.skip.c_str());
  const fs::path root = d.dir / "root";
  core::cdnBase = Origin(delayed ? d.proxy->Port() : d.nginx->Port());
  core::SetParallelTransfers(parallel);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    auto installer = core::MakeInstaller(root, "", {});
    core::MakeDirs(installer->tmpDir);
    installer->manifest = d.manifest;
    installer->todoBytes = d.objectBytes;
    state.ResumeTiming();
    const core::DownloadOutcome outcome = core::DownloadPass(*installer);
    if (!outcome.ok) {
      const std::string why = "download pass failed: " + outcome.file + ": " + outcome.reason;
      state.SkipWithError(why.c_str());
      break;
    }
  }
  core::SetParallelTransfers(core::kDefaultParallelTransfers);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.objectBytes));
}

// The large objects from the development service, each cut once at 60 %:
// the next attempt continues with a Range request, so what is sent after
// the cut is the rest of the object, not the object again.
void CutPass(benchmark::State& state, unsigned parallel) {
  Data& d = *data;
  if (!d.skip.empty()) return state.SkipWithError(d.skip.c_str());
  namespace devserver = lumacast::devserver;
  devserver::ServiceOptions options;
  options.releaseDir = d.dir / "release";
  options.stateDir = d.dir / "service";
  options.keepAliveSeconds = 1;
  uint64_t cutBytes = 0;
  for (const std::string& name : d.largeManifest["files"].getMemberNames()) {
    const uint64_t at = d.largeManifest["files"][name]["csize"].asUInt64() * 6 / 10;
    options.faults.cutOnceAt[fs::path(name).filename().string()] = at;
    cutBytes += at;
  }
  const fs::path root = d.dir / "root";
  core::SetParallelTransfers(parallel);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    devserver::DevService service(options);
    service.Start();
    core::SetCaBundle(service.CaFile().string());
    core::cdnBase = service.Origin();
    auto installer = core::MakeInstaller(root, "", {});
    core::MakeDirs(installer->tmpDir);
    installer->manifest = d.largeManifest;
    installer->todoBytes = d.largeObjectBytes;
    state.ResumeTiming();
    const core::DownloadOutcome outcome = core::DownloadPass(*installer);
    state.PauseTiming();
    uint64_t sent = 0;
    for (const auto& [name, at] : options.faults.cutOnceAt) sent += service.BytesSent(name);
    service.Stop();
    core::SetCaBundle(d.caFile);
    state.ResumeTiming();
    if (!outcome.ok) {
      const std::string why = "cut pass failed: " + outcome.file + ": " + outcome.reason;
      state.SkipWithError(why.c_str());
      break;
    }
    d.cutSent[parallel] = {sent - std::min(sent, cutBytes), sent};
  }
  core::SetParallelTransfers(core::kDefaultParallelTransfers);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.largeObjectBytes));
}

using lumacast::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  data = std::make_unique<Data>();
  Prepare(*data);
  // Each pass moves 2,010 files; one iteration of each is the measurement.
  benchmark::RegisterBenchmark("BM_LinkBandwidth", BM_LinkBandwidth)->Unit(benchmark::kMillisecond)->UseRealTime();
  const unsigned n = core::kDefaultParallelTransfers;
  // The direct passes take a second or two and a busy machine sways them:
  // three of each, taking turns; the ratios use the mean of each.
  const struct {
    const char* name;
    bool delayed;
    unsigned parallel;
  } passes[] = {
      {"BM_PassDirectSequential", false, 1}, {"BM_PassDirectDefault", false, n},
      {"BM_PassDirectSequential", false, 1}, {"BM_PassDirectDefault", false, n},
      {"BM_PassDirectSequential", false, 1}, {"BM_PassDirectDefault", false, n},
      {"BM_PassDelayedDefault", true, n},    {"BM_PassDelayedSequential", true, 1},
  };
  for (const auto& pass : passes) {
    benchmark::RegisterBenchmark(pass.name, [pass](benchmark::State& state) {
      DownloadPass(state, pass.delayed, pass.parallel);
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  for (const unsigned parallel : {1u, n}) {
    benchmark::RegisterBenchmark(parallel == 1 ? "BM_PassCutSequential" : "BM_PassCutDefault",
                                 [parallel](benchmark::State& state) { CutPass(state, parallel); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  const int status = lumacast::bench::RunWithRatios(argc, argv, [n](const RatioReporter& reporter) {
    if (!data->skip.empty()) {
      std::printf("skipped: %s\n", data->skip.c_str());
      return;
    }
    const double bandwidthSeconds = reporter.MeanSeconds("BM_LinkBandwidth", lumacast::bench::Clock::real);
    if (bandwidthSeconds <= 0) return;
    const double bandwidth = static_cast<double>(data->largeObjectBytes) / bandwidthSeconds;
    const double bytes = static_cast<double>(data->objectBytes);
    const auto bound = [&](unsigned inFlight) {
      return bytes / bandwidth + static_cast<double>((data->files + inFlight - 1) / inFlight) * kRoundTripSeconds;
    };
    std::printf("release: %d files, %.1f MB as served; link: %.0f MB/s, %.0f ms round trip through the proxy\n",
                data->files, bytes / 1e6, bandwidth / 1e6, kRoundTripSeconds * 1000);
    const auto seconds = [&](const char* name) { return reporter.MeanSeconds(name, lumacast::bench::Clock::real); };
    const auto print = [](const char* what, double ratio, const char* aim) {
      if (ratio > 0) std::printf("ratio %-58s %.3f%s\n", what, ratio, aim);
    };
    if (const double t = seconds("BM_PassDelayedDefault"); t > 0) {
      std::printf("bound with %u in flight: %.2f s; the pass: %.2f s\n", n, bound(n), t);
      print("delayed link, default in flight / its bound:", t / bound(n), " (aim <= 1.5)");
    }
    if (const double t = seconds("BM_PassDelayedSequential"); t > 0) {
      std::printf("bound with 1 in flight: %.2f s; the sequential pass: %.2f s\n", bound(1), t);
      print("delayed link, sequential / the default's bound:", t / bound(n), "");
      print("delayed link, sequential / its own bound (1 in flight):", t / bound(1), "");
    }
    const double direct = seconds("BM_PassDirectDefault"), directSequential = seconds("BM_PassDirectSequential");
    if (direct > 0 && directSequential > 0) {
      print("direct link, default in flight / sequential:", direct / directSequential, " (aim <= 1.0)");
    }
    const double objects = static_cast<double>(data->largeObjectBytes);
    for (const auto& [parallel, sent] : data->cutSent) {
      std::printf("cut at 60 %% and continued, %u in flight: %.1f MB sent after the cuts, %.1f MB in all, of %.1f MB\n",
                  parallel, static_cast<double>(sent.first) / 1e6, static_cast<double>(sent.second) / 1e6, objects / 1e6);
      const std::string after = "cut at 60 %, " + std::to_string(parallel) + " in flight: sent after the cut / objects:";
      const std::string all = "cut at 60 %, " + std::to_string(parallel) + " in flight: sent in all / objects:";
      print(after.c_str(), static_cast<double>(sent.first) / objects, " (least 0.40)");
      print(all.c_str(), static_cast<double>(sent.second) / objects, " (aim <= 1.1)");
    }
  });
  data.reset();
  return status;
}
