// The development web service: HTTPS on 127.0.0.1 with a test CA, serving a
// release folder made by lumacast-release (GET /manifest.json and
// /objects/..., /patches/...). Further parts of the service (login, pages) add their routes
// through ServiceOptions::addRoutes, which runs before the service listens.
//
// Fault switches for tests work per object name: the decoded last segment of
// the request path (the manifest name, for example "bin\x.dll"), or "*" for
// every object.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace lumacast::devserver {

// The whole file into bytes; false when it cannot be read in full.
bool ReadFile(const std::filesystem::path& path, std::string& bytes);

struct ContentFaults {
  std::set<std::string> failOnce;  // first request answered with 503
  std::set<std::string> corrupt;   // one byte of the body flipped, every time
  std::set<std::string> overlong;  // the object followed by a body without end (64 MiB)
  std::set<std::string> stall;     // never answered after the handshake; held until the service stops
  std::set<std::string> endless;   // status 200 and a chunked body of filler that never ends
  std::map<std::string, uint64_t> cutAt;  // the full length declared, the connection closed after N bytes
  std::map<std::string, int> trickleMs;   // the body one byte at a time, one every N ms
  std::map<std::string, int> status;      // always answered with this status and a short text
  int delayMs = 0;                 // wait before answering any object
  // Resuming clients: bodies are cut only on their first request; ranges
  // are otherwise honoured (206 with Content-Range).
  std::map<std::string, uint64_t> cutOnceAt;  // the first request cut after N bytes, as cutAt
  std::map<std::string, uint64_t> holdAt;     // N bytes, then held until the service stops
  std::set<std::string> ignoreRange;          // a Range request answered 200 with the whole object
  std::set<std::string> wrongRange;           // a Range request answered 206 from byte 0 onwards
  std::set<std::string> refuseRange;          // a Range request answered 416
  uint64_t rateBytes = 0;                     // each object body at most this many bytes a second; 0: no limit
};

struct ServiceOptions {
  std::filesystem::path releaseDir;
  std::filesystem::path stateDir;  // CA files; a new temporary folder when empty
  int port = 0;                    // 0: any free port
  bool foreignCert = false;        // serve a certificate from another CA than ca.pem
  // How long an idle connection stays open; Stop() waits for idle connections.
  int keepAliveSeconds = 5;
  std::function<void(httplib::Server&)> addRoutes;
  ContentFaults faults;
};

class DevService {
 public:
  explicit DevService(ServiceOptions options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own; returns the port.
  // Throws std::runtime_error when the certificate or the socket fails.
  int Start();
  void Stop();

  int Port() const { return port_; }
  std::string Origin() const;  // https://127.0.0.1:<port>
  std::filesystem::path CaFile() const { return options_.stateDir / "ca.pem"; }
  const std::filesystem::path& ReleaseDir() const { return options_.releaseDir; }

  // Requests seen for an object name (see above).
  int Requests(const std::string& name) const;
  // Body bytes sent for an object name, over all its requests.
  uint64_t BytesSent(const std::string& name) const;
  // The Authorization header of the latest request ("" when it had none).
  std::string LastAuthorization() const;

 private:
  void AddContentRoutes();
  bool Stopping() const;

  ServiceOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, int> requests_;
  std::set<std::string> failedOnce_;
  std::map<std::string, uint64_t> sent_;
  std::string lastAuthorization_;
  bool stopping_ = false;                 // under mutex_; releases stalled requests
  std::condition_variable stopped_;
  std::atomic<bool> listenEnded_{false};
};

}  // namespace lumacast::devserver
