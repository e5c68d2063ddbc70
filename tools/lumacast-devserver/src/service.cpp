#include "lumacast/devserver/service.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <httplib.h>

#include "lumacast/devserver/testca.h"

namespace lumacast::devserver {

namespace fs = std::filesystem;

namespace {

fs::path NewStateDir() {
  const char* tmp = std::getenv("TMPDIR");
  // Uses $TMPDIR, or /tmp when it is unset or empty. mkdtemp replaces the XXXXXX and creates the
  // directory.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lumacast-devserver-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

// The file under `root` a decoded request path names, or empty when the path
// would leave the folder or names no regular file.
fs::path MapRequestPath(const fs::path& root, const std::string& requestPath, std::string& name) {
  fs::path file = root;
  size_t start = 0;
  // The <= lets the segment after the last slash be read too.
  while (start <= requestPath.size()) {
    size_t end = requestPath.find('/', start);
    if (end == std::string::npos) end = requestPath.size();
    const std::string part = requestPath.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('\0') != std::string::npos) return {};
    file /= part;
    // name ends as the last segment. Counters and fault switches are keyed on it, so files with
    // the same base name in different folders share them.
    name = part;
  }
  std::error_code error;
  // Directories and missing files both give an empty path.
  if (!fs::is_regular_file(file, error)) return {};
  return file;
}

// A "*" entry in a switch set matches every name.
bool Matches(const std::set<std::string>& names, const std::string& name) {
  return names.count(name) != 0 || names.count("*") != 0;
}

// The value a fault switch holds for `name` (or for "*"), if any.
template <typename Value>
const Value* Lookup(const std::map<std::string, Value>& values, const std::string& name) {
  auto it = values.find(name);
  if (it == values.end()) it = values.find("*");
  return it == values.end() ? nullptr : &it->second;
}

}  // namespace

// Sizes the buffer from the file's reported size and reads it in one go. Returns false if the file
// cannot be opened or sized, or yields fewer bytes than that size.
bool ReadFile(const fs::path& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return false;
  bytes.resize(size);
  file.read(bytes.data(), static_cast<std::streamsize>(size));
  return file.gcount() == static_cast<std::streamsize>(size);
}

DevService::DevService(ServiceOptions options) : options_(std::move(options)) {}

DevService::~DevService() { Stop(); }

std::string DevService::Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Counts are keyed by the last path segment; a name never requested gives 0.
int DevService::Requests(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(name);
  return it == requests_.end() ? 0 : it->second;
}

uint64_t DevService::BytesSent(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = sent_.find(name);
  return it == sent_.end() ? 0 : it->second;
}

std::string DevService::LastAuthorization() const {
  std::lock_guard lock(mutex_);
  return lastAuthorization_;
}

int DevService::Start() {
  // TLS writes to a client that went away (a killed updater, a body cut at
  // its limit) raise SIGPIPE; in a host program such as a test that would end
  // the whole process instead of the one connection.
  std::signal(SIGPIPE, SIG_IGN);
  // The new temporary directory is stored in options_, so a later Start finds and reuses its CA.
  if (options_.stateDir.empty()) options_.stateDir = NewStateDir();
  const CertAndKey ca = LoadOrMakeCa(options_.stateDir);
  // With the switch on, clients that trust ca.pem see a stranger's certificate.
  const CertAndKey issuer = options_.foreignCert ? MakeCa("Unknown development CA") : CertAndKey{};
  const CertAndKey identity = IssueServerCert(options_.foreignCert ? issuer : ca);
  server_ = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
  if (!server_->is_valid()) throw std::runtime_error("the TLS server could not be set up");
  // Lets one client reuse a single connection for a very large number of requests.
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(options_.keepAliveSeconds);
  AddContentRoutes();
  if (options_.addRoutes) options_.addRoutes(*server_);
  // Port 0 binds any free port. A failed fixed-port bind gives -1, which the check below turns
  // into an exception.
  port_ = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1")
                             : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Set so the wait below also ends when the listen loop returns at once.
    listenEnded_.store(true);
  });
  // A stop that came before the listen loop runs would not reach it, and the
  // join in Stop() would wait forever.
  while (!server_->is_running() && !listenEnded_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port_;
}

void DevService::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool DevService::Stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void DevService::AddContentRoutes() {
  // Matches only manifest.json, its .sig file, and paths under objects/ or patches/.
  constexpr const char* kContent = R"(/(manifest\.json(?:\.sig)?|objects/.+|patches/.+))";
  server_->Get(kContent, [this](const httplib::Request& request, httplib::Response& response) {
    std::string name;
    const fs::path file = MapRequestPath(options_.releaseDir, request.path, name);
    bool failNow = false;
    bool firstRequest = false;
    {
      std::lock_guard lock(mutex_);
      // Also counted for 404s. firstRequest is true only for the first request of this name, and
      // only cutOnceAt uses it.
      firstRequest = ++requests_[name] == 1;
      lastAuthorization_ = request.get_header_value("Authorization");
      if (!file.empty() && Matches(options_.faults.failOnce, name)) {
        // insert succeeds only the first time, so failOnce fails one request per name. A request
        // for a missing file does not use up that failure.
        failNow = failedOnce_.insert(name).second;
      }
    }
    if (file.empty()) {
      response.status = 404;
      response.set_content("not found\n", "text/plain");
      return;
    }
    // The switches below are tried in order and most return, so a name with several switches
    // mostly gets the first that applies. A stalled request waits until Stop and then answers 503.
    if (Matches(options_.faults.stall, name)) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_; });
      response.status = 503;
      return;
    }
    if (const int* status = Lookup(options_.faults.status, name)) {
      response.status = *status;
      response.set_content("status " + std::to_string(*status) + " on purpose\n", "text/plain");
      return;
    }
    // The delay applies to every request that gets this far, including the fail-once one.
    if (options_.faults.delayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.faults.delayMs));
    }
    if (failNow) {
      response.status = 503;
      response.set_content("failing once on purpose\n", "text/plain");
      return;
    }
    auto bytes = std::make_shared<std::string>();
    if (!ReadFile(file, *bytes)) {
      response.status = 500;
      return;
    }
    // Flips bits in the middle byte; for example, in a 10-byte file byte 5 is XORed with 0x5a. The
    // later switches then send the corrupted bytes.
    if (Matches(options_.faults.corrupt, name) && !bytes->empty()) (*bytes)[bytes->size() / 2] ^= 0x5a;
    if (Matches(options_.faults.overlong, name)) {
      response.set_chunked_content_provider(
          "application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
            static const std::vector<char> filler(65536, 'x');
            // For a chunked provider, offset is the number of bytes already sent, so the real
            // bytes go first and 'x' filler follows.
            if (offset < bytes->size()) return sink.write(bytes->data() + offset, bytes->size() - offset);
            // Until the client gives up; a client that never does ends up
            // with 64 MiB too many rather than a test that never ends.
            if (offset - bytes->size() >= (64u << 20)) {
              sink.done();
              return true;
            }
            return sink.write(filler.data(), filler.size());
          });
      return;
    }
    const std::string type = name == "manifest.json" ? "application/json" : "application/octet-stream";
    // Sends spaces instead of the file until Stop or until a write fails.
    if (Matches(options_.faults.endless, name)) {
      response.set_chunked_content_provider(type, [this](size_t, httplib::DataSink& sink) {
        static const std::vector<char> filler(65536, ' ');
        return !Stopping() && sink.write(filler.data(), filler.size());
      });
      return;
    }
    // Sends and counts; false ends the response.
    const auto send = [this, name](httplib::DataSink& sink, const char* data, size_t length) {
      if (!sink.write(data, length)) return false;
      std::lock_guard lock(mutex_);
      // Only bytes written through send are counted, so overlong, endless and trickle responses
      // add nothing to sent_.
      sent_[name] += length;
      return true;
    };
    const bool asked = !request.ranges.empty();
    // Clearing request.ranges in these branches keeps httplib from slicing the body itself, so the
    // switch decides the status and content.
    if (asked && Matches(options_.faults.wrongRange, name) && !bytes->empty()) {
      // The whole object, labelled as if it were the range asked for.
      const_cast<httplib::Request&>(request).ranges.clear();  // httplib's own is not const
      response.status = 206;
      response.set_header("Content-Range",
                          "bytes 0-" + std::to_string(bytes->size() - 1) + "/" + std::to_string(bytes->size()));
      response.set_content_provider(bytes->size(), type,
                                    [bytes, send](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return send(sink, bytes->data() + offset, length);
                                    });
      return;
    }
    // Refuses with 416 and reports only the total size.
    if (asked && Matches(options_.faults.refuseRange, name)) {
      const_cast<httplib::Request&>(request).ranges.clear();
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(bytes->size()));
      return;
    }
    // Sends the full body as 200 and then falls through to the switches below.
    if (asked && Matches(options_.faults.ignoreRange, name)) {
      const_cast<httplib::Request&>(request).ranges.clear();
      response.status = 200;
    }
    // cutAt takes precedence over cutOnceAt, and cutOnceAt applies only to the first request of
    // the name. For example, cutOnceAt 1000 on a 4000-byte file makes the first response declare
    // 4000 bytes but stop after 1000, while a retry gets the whole file.
    const uint64_t* cutAt = Lookup(options_.faults.cutAt, name);
    if (cutAt == nullptr && firstRequest) cutAt = Lookup(options_.faults.cutOnceAt, name);
    // A cut at or past the file size has no effect.
    if (cutAt != nullptr && *cutAt < bytes->size()) {
      // Returning false after the last byte closes the connection mid-body.
      const size_t keep = static_cast<size_t>(*cutAt);
      response.set_content_provider(
          bytes->size(), type, [bytes, keep, send](size_t offset, size_t length, httplib::DataSink& sink) {
            return offset < keep && send(sink, bytes->data() + offset, std::min(length, keep - offset));
          });
      return;
    }
    // Sends bytes up to holdAt, then keeps the connection open with nothing more until Stop.
    if (const uint64_t* holdAt = Lookup(options_.faults.holdAt, name); holdAt != nullptr && *holdAt < bytes->size()) {
      const size_t keep = static_cast<size_t>(*holdAt);
      response.set_content_provider(
          bytes->size(), type, [this, bytes, keep, send](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset < keep) return send(sink, bytes->data() + offset, std::min(length, keep - offset));
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stopping_; });
            return false;
          });
      return;
    }
    // Writes one byte per call and pauses trickleMs between bytes. Stop cuts the pause short and
    // ends the response.
    if (const int* trickleMs = Lookup(options_.faults.trickleMs, name); trickleMs != nullptr && !bytes->empty()) {
      const int pause = *trickleMs;
      response.set_content_provider(
          bytes->size(), type, [this, bytes, pause](size_t offset, size_t, httplib::DataSink& sink) {
            if (!sink.write(bytes->data() + offset, 1)) return false;
            std::unique_lock lock(mutex_);
            return !stopped_.wait_for(lock, std::chrono::milliseconds(pause), [this] { return stopping_; });
          });
      return;
    }
    if (bytes->empty()) {
      // A provider with length 0 would leave the length unsaid.
      response.set_content(*bytes, type);
      return;
    }
    const size_t size = bytes->size();
    const uint64_t rate = options_.faults.rateBytes;
    response.set_content_provider(
        size, type, [this, bytes, send, rate](size_t offset, size_t length, httplib::DataSink& sink) {
          // A rate of 0 means no limit.
          if (rate == 0) return send(sink, bytes->data() + offset, length);
          // A tenth of a second's worth at a time, then the pause it is due.
          const size_t piece = std::max<size_t>(1, std::min<size_t>(length, rate / 10));
          if (!send(sink, bytes->data() + offset, piece)) return false;
          std::unique_lock lock(mutex_);
          const auto pause = std::chrono::microseconds(piece * 1000000 / rate);
          return !stopped_.wait_for(lock, pause, [this] { return stopping_; });
        });
  });
}

}  // namespace lumacast::devserver
