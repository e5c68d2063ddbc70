// HTTPS requests of the launcher, all on one shared libcurl easy handle that
// carries one transfer at a time. Peer and host verification are always on;
// only HTTPS URLs are followed. Every transfer is bounded in time: a
// connection that is not up within the connect time-out, or a transfer
// slower than the low-speed limit for its whole window, fails.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace lumacast::core {

class Sha256Stream;

// Global libcurl initialisation and creation of the shared handle; a failure
// is an error report. Safe to call more than once.
void HttpInit();

// CA bundle the peer is verified against; empty means the system's bundle.
void SetCaBundle(std::string path);
const std::string& CaBundle();

// "Authorization: <token>" once logged in; sent by HttpGet when not empty.
// Never logged. A header holding a control character (a CR or LF would start
// another header) is an error report and leaves the header as it was.
void SetAuthHeader(std::string header);

struct HttpLimits {
  std::chrono::milliseconds connectTimeout{30000};  // name lookup, TCP and TLS handshakes
  uint64_t lowSpeedBytes = 1024;                    // bytes per second ...
  std::chrono::seconds lowSpeedTime{30};            // ... averaged over this window
};
void SetHttpLimits(const HttpLimits& limits);
// Bytes a second that all GET bodies together may arrive at, whatever
// transfers run at once; 0: no limit.
void SetRateLimit(uint64_t bytesPerSecond);
// The least limit the settings and options take: below it, transfers side
// by side would each fall under the low-speed limit (1024 bytes a second)
// and be ended as stalled.
inline constexpr uint64_t kLeastRateLimit = 32 * 1024;
uint64_t RateLimit();

// A progress counter that grows with every received byte but never beyond
// `cap`; a null counter counts nothing.
struct ByteCounter {
  std::atomic<uint64_t>* counter = nullptr;
  uint64_t cap = std::numeric_limits<uint64_t>::max();

  void Add(uint64_t count) const;
};

// Where received bytes go. Every byte is also counted into `progress`. A body
// longer than `limit` is cut after limit bytes have been written (`cut`) and
// the transfer fails. The written bytes also go into `digest` when one is
// given. A set `cancel` flag ends the transfer at its next piece of body. A
// transfer still running after `timeLimit` (when not zero) fails: a body that
// trickles in just above the low-speed limit would otherwise hold it for as
// long as `limit` allows.
struct HttpTarget {
  std::ostream* stream = nullptr;
  ByteCounter progress;
  const std::atomic<bool>* cancel = nullptr;
  Sha256Stream* digest = nullptr;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  std::chrono::milliseconds timeLimit{0};
  // Above 0: the body continues bytes already in `stream` (counted in
  // `limit`), asked for with a Range request. Only a 206 whose Content-Range
  // starts there is appended; a 200 calls `startOver`, which empties the
  // stream and digest (false ends the transfer); anything else is not
  // written.
  uint64_t resumeFrom = 0;
  std::function<bool()> startOver;
  // Results.
  uint64_t written = 0;  // including resumeFrom once the server continued there
  bool resumed = false;  // a 206 continued at resumeFrom
  long headerStatus = 0;      // the last status line seen
  int64_t rangeStart = -1;    // its Content-Range's first byte
  bool bodyStarted = false;
  // The rate limit: a transfer beside others is paused until its piece is
  // due (charged, held by libcurl) instead of sleeping in the callback.
  bool pausable = false;
  bool charged = false;
  std::chrono::steady_clock::time_point wakeAt;
  bool cut = false;
  int writeError = 0;    // errno of a failed write to `stream`
  std::string failure;   // why the transfer did not complete; empty when the body arrived whole
};

// GET into `target`; returns the HTTP status, 0 when no response came. A
// response that came but broke off (cut short, too slow, cancelled, not
// writable) keeps its status and says why in `target.failure`.
long HttpGet(const std::string& url, HttpTarget& target);
// Several GETs at once on one libcurl multi handle: at most `maxTransfers`
// in flight, on at most that many connections, which transfers share over
// HTTP/2 where the server offers it. The same options, limits, verification
// and results per transfer as HttpGet; it does not use the shared handle.
// One thread drives it.
class HttpTransfers {
 public:
  explicit HttpTransfers(unsigned maxTransfers);
  ~HttpTransfers();
  HttpTransfers(const HttpTransfers&) = delete;
  HttpTransfers& operator=(const HttpTransfers&) = delete;

  size_t Capacity() const;
  size_t InFlight() const;
  // Starts a GET of `url` into `target`, which must stay until the transfer
  // has ended or been stopped; `tag` names it then. Throws when every slot is
  // busy or an option cannot be set. With `freshConnection` the transfer
  // opens a connection of its own rather than take an idle one.
  void Start(const std::string& url, HttpTarget& target, size_t tag, bool freshConnection = false);
  struct Ended {
    size_t tag;
    long status;  // as HttpGet returns it; the target holds the rest
  };
  // Moves the transfers on, waiting at most about `wait` for something to
  // happen; returns those that ended.
  std::vector<Ended> Run(std::chrono::milliseconds wait);
  // Ends every transfer in flight where it stands; returns their tags.
  std::vector<size_t> StopAll();

 private:
  struct Slot;
  void Close();
  void* multi_ = nullptr;  // CURLM*, kept out of this header
  std::vector<Slot> slots_;
};

// Why a GET that returned `status` brought no whole body, for the user: the
// status when one other than 200 came, else the transfer's failure, else
// that no response came.
std::string HttpProblem(long status, const HttpTarget& target);
// POST of `body` as form fields; returns the status and fills `response`, or
// -1 and an empty response when the transfer failed or took longer than
// `timeLimit` (when not zero). An answer longer than kPostAnswerLimit fails:
// the service's answers are a few signed blocks, and one that never ends must
// neither take all memory nor hold the caller while it trickles.
inline constexpr uint64_t kPostAnswerLimit = 64 << 10;
long HttpPost(const std::string& url, const std::string& body, std::string& response,
              std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0));

// Every byte except ASCII letters, digits and - . _ ~ as %XX (uppercase).
std::string UrlEscape(const std::string& text);

}  // namespace lumacast::core
