#include "lumacast/core/http.h"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include <curl/curl.h>

#include "lumacast/core/digest.h"
#include "lumacast/core/log.h"

namespace lumacast::core {

namespace {

CURL* httpHandle = nullptr;
std::mutex httpMutex;  // the handle carries one transfer at a time
std::atomic<bool> httpReady{false};  // HttpInit has run; read without waiting for the handle
std::string caBundle;
// Apart from httpMutex, so that the parallel transfers can read them while
// the shared handle is busy.
std::mutex settingsMutex;
std::string authHeader;  // under settingsMutex
HttpLimits limits;       // under settingsMutex

// The shared rate: one schedule for every body, so that transfers side by
// side split the rate between them rather than each taking all of it.
std::atomic<uint64_t> rateLimit{0};
std::mutex rateMutex;
std::chrono::steady_clock::time_point rateDue;  // under rateMutex: when the bytes let through so far are due
// What may arrive at once ahead of the schedule: smooths the sleeps, and is
// small against any transfer worth limiting.
constexpr std::chrono::milliseconds kRateBurst{100};

// When `bytes` more keep to the rate (a virtual schedule: each piece moves
// the due time on by its share of a second); the past when there is no limit.
std::chrono::steady_clock::time_point Charge(uint64_t bytes) {
  using Clock = std::chrono::steady_clock;
  const uint64_t rate = rateLimit.load(std::memory_order_relaxed);
  if (rate == 0 || bytes == 0) return Clock::time_point();
  std::lock_guard lock(rateMutex);
  const auto share =
      std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate)));
  rateDue = std::max(rateDue, Clock::now()) + share;
  return rateDue - kRateBurst;
}

// Holds the caller until `wakeAt`; false when `cancel` is set meanwhile.
// Sleeping in the write callback of the one transfer on the shared handle
// stalls its connection, and TCP's window passes that on to the sender.
// Transfers side by side pause instead (HttpTransfers), so that one waiting
// never holds the others' handshakes and requests.
bool SleepUntil(std::chrono::steady_clock::time_point wakeAt, const std::atomic<bool>* cancel) {
  using Clock = std::chrono::steady_clock;
  for (Clock::time_point now = Clock::now(); now < wakeAt; now = Clock::now()) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(wakeAt - now, std::chrono::milliseconds(50)));
  }
  return true;
}

// Whether the body that begins may go into `target`: a resumed request's
// body only where it continues what is there, or whole after a start over.
bool AcceptBody(HttpTarget& target) {
  target.bodyStarted = true;
  if (target.resumeFrom == 0) return true;
  if (target.headerStatus == 206 && target.rangeStart == static_cast<int64_t>(target.resumeFrom)) {
    target.resumed = true;
    target.written = target.resumeFrom;
    return true;
  }
  if (target.headerStatus == 200) {
    if (target.startOver && target.startOver()) return true;
    target.failure = "cannot start the file over";
    return false;
  }
  target.failure = target.headerStatus == 206 ? "the server did not continue at byte " + std::to_string(target.resumeFrom)
                                               : "HTTP status " + std::to_string(target.headerStatus);
  return false;
}

// Keeps the status and the Content-Range's first byte of the last response
// (a redirect or an interim response comes before the real one).
size_t RecordHeader(char* data, size_t size, size_t count, void* user) {
  auto& target = *static_cast<HttpTarget*>(user);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  const auto numberAt = [&](size_t at, auto& value) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || std::from_chars(line.data() + at, line.data() + line.size(), value).ec != std::errc()) {
      value = -1;
    }
  };
  if (line.substr(0, 5) == "HTTP/") {
    const size_t space = line.find(' ');
    numberAt(space == std::string_view::npos ? line.size() : space, target.headerStatus);
    target.rangeStart = -1;
    return bytes;
  }
  constexpr std::string_view name = "content-range:";
  if (line.size() < name.size()) return bytes;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return bytes;
  }
  size_t at = name.size();
  while (at < line.size() && line[at] == ' ') ++at;
  if (line.substr(at, 6) != "bytes ") return bytes;
  numberAt(at + 6, target.rangeStart);
  return bytes;
}

std::string CurlText(CURLcode code) {
  return std::to_string(static_cast<int>(code)) + ": " + curl_easy_strerror(code);
}

size_t WriteToTargetUnchecked(char* data, size_t size, size_t count, void* user) {
  auto& target = *static_cast<HttpTarget*>(user);
  if (target.cancel != nullptr && target.cancel->load(std::memory_order_relaxed)) {
    target.failure = "cancelled";
    return 0;
  }
  if (!target.bodyStarted && !AcceptBody(target)) return 0;
  const uint64_t bytes = static_cast<uint64_t>(size) * count;
  if (!target.charged) {
    const auto wakeAt = Charge(bytes);
    if (target.pausable && wakeAt > std::chrono::steady_clock::now()) {
      // The same bytes come again once HttpTransfers resumes the transfer.
      target.charged = true;
      target.wakeAt = wakeAt;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!SleepUntil(wakeAt, target.cancel)) {
      target.failure = "cancelled";
      return 0;
    }
  }
  target.charged = false;
  uint64_t keep = bytes;
  if (target.limit - target.written < bytes) {
    keep = target.limit - target.written;
    target.cut = true;
  }
  target.progress.Add(keep);
  if (keep > 0) {
    errno = 0;
    target.stream->write(data, static_cast<std::streamsize>(keep));
    if (!*target.stream) {
      target.writeError = errno != 0 ? errno : EIO;
      return 0;
    }
    if (target.digest != nullptr) target.digest->Update(data, keep);
    target.written += keep;
  }
  // Returning less than was offered ends the transfer with a write error.
  return target.cut ? static_cast<size_t>(keep) : bytes;
}

// Nothing may be thrown through libcurl's frames; a failure ends the transfer.
size_t WriteToTarget(char* data, size_t size, size_t count, void* user) {
  try {
    return WriteToTargetUnchecked(data, size, count, user);
  } catch (const std::exception& error) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), error.what());
    return 0;
  }
}

// A failed option setting is an error report naming the caller's line.
void Set(CURLcode code, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (code != CURLE_OK) RaiseError(Where(file, line) + ": " + CurlText(code));
}

// What a request takes from the shared settings, copied at its start.
struct RequestSettings {
  HttpLimits limits;
  std::string authHeader;
};

RequestSettings CurrentSettings() {
  std::lock_guard lock(settingsMutex);
  return {limits, authHeader};
}

// Resets `handle` and sets the options every request needs.
void SetCommonOptions(CURL* handle, const std::string& url, const HttpLimits& requestLimits) {
  if (handle == nullptr) RaiseError(Where() + ": HttpInit has not run");
  curl_easy_reset(handle);
  Set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  Set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  // Windows builds carry no CA file: there the system's store is the trust,
  // beside the settings' bundle; libcurl ignores the option elsewhere.
  Set(curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)));
  if (!caBundle.empty()) Set(curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str()));
  Set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"));
  Set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  // Transfers also run on worker threads.
  Set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  Set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(requestLimits.connectTimeout.count())));
  Set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(requestLimits.lowSpeedBytes)));
  Set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(requestLimits.lowSpeedTime.count())));
  Set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
  Set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToTarget));
}

// The options of a GET into `target`; `headers` (the authorization, when
// set) and `detail` must outlive the transfer.
void SetGetOptions(CURL* handle, const std::string& url, HttpTarget& target, const RequestSettings& settings,
                   curl_slist*& headers, char* detail) {
  target.written = 0;
  target.resumed = false;
  target.headerStatus = 0;
  target.rangeStart = -1;
  target.bodyStarted = false;
  target.charged = false;
  target.pausable = false;
  target.cut = false;
  target.writeError = 0;
  target.failure.clear();
  SetCommonOptions(handle, url, settings.limits);
  Set(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  Set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &RecordHeader));
  Set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &target));
  if (target.resumeFrom > 0) {
    Set(curl_easy_setopt(handle, CURLOPT_RANGE, (std::to_string(target.resumeFrom) + "-").c_str()));
  }
  Set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(target.timeLimit.count())));
  Set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target));
  detail[0] = '\0';
  Set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail));
  headers = nullptr;
  if (!settings.authHeader.empty()) {
    headers = curl_slist_append(nullptr, settings.authHeader.c_str());
    if (CURLcode code = curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers); code != CURLE_OK) {
      Log(LogTo::launcher, "%s: %s", Where().c_str(), CurlText(code).c_str());
    }
  }
}

// Why a transfer broke off, for the user: libcurl's own words for this
// transfer (its error buffer), and for a certificate that was not trusted,
// the CA file it was checked against.
std::string FailureText(CURLcode code, const char* detail, const HttpTarget& target) {
  if (!target.failure.empty()) return target.failure;
  if (target.writeError != 0) return "cannot write: " + std::generic_category().message(target.writeError);
  if (target.cut) return "the body is longer than " + std::to_string(target.limit) + " bytes";
  std::string text = Printable(detail[0] != '\0' ? detail : curl_easy_strerror(code));
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
    text += caBundle.empty() ? " (checked against the system's CA certificates)"
                             : " (checked against the CA file " + Printable(caBundle) + ")";
  }
  return text;
}

// After a GET on `handle` ended with `code`: the failure into `target`, the
// header list freed, and the status, 0 when no response came.
long EndGet(CURL* handle, CURLcode code, const char* detail, HttpTarget& target, curl_slist*& headers) {
  if (code != CURLE_OK) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), CurlText(code).c_str());
    target.failure = FailureText(code, detail, target);
  }
  // The list and the buffer go; the next reset must not see them.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  headers = nullptr;
  long status = 0;
  if (CURLcode info = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status); info != CURLE_OK) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), CurlText(info).c_str());
  }
  return status;
}

}  // namespace

void HttpInit() {
  std::lock_guard lock(httpMutex);
  if (httpHandle != nullptr) return;
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) RaiseError(Where());
  httpHandle = curl_easy_init();
  if (httpHandle == nullptr) RaiseError(Where());
  httpReady.store(true);
}

void SetCaBundle(std::string path) { caBundle = std::move(path); }
const std::string& CaBundle() { return caBundle; }

void SetAuthHeader(std::string header) {
  // Never the header itself in the report: it carries the token.
  if (HasControlCharacter(header)) RaiseError(Where() + ": the authorization header holds a control character");
  std::lock_guard lock(settingsMutex);
  authHeader = std::move(header);
}

void SetHttpLimits(const HttpLimits& newLimits) {
  std::lock_guard lock(settingsMutex);
  limits = newLimits;
}

void SetRateLimit(uint64_t bytesPerSecond) { rateLimit.store(bytesPerSecond); }
uint64_t RateLimit() { return rateLimit.load(); }

void ByteCounter::Add(uint64_t count) const {
  if (counter == nullptr) return;
  // Only the transfer's thread writes the counter while a pass runs.
  const uint64_t done = counter->load(std::memory_order_relaxed);
  // done + count, but cap when that would pass it (done itself may already lie
  // above cap, for example after a finished pass).
  const uint64_t next = done >= cap || cap - done < count ? cap : done + count;
  counter->store(next, std::memory_order_relaxed);
}

long HttpGet(const std::string& url, HttpTarget& target) {
  const RequestSettings settings = CurrentSettings();
  std::lock_guard lock(httpMutex);
  char detail[CURL_ERROR_SIZE];
  curl_slist* headers = nullptr;
  SetGetOptions(httpHandle, url, target, settings, headers, detail);
  const CURLcode code = curl_easy_perform(httpHandle);
  return EndGet(httpHandle, code, detail, target, headers);
}

struct HttpTransfers::Slot {
  CURL* handle = nullptr;
  HttpTarget* target = nullptr;  // null while the slot is free
  size_t tag = 0;
  curl_slist* headers = nullptr;
  char detail[CURL_ERROR_SIZE] = "";
};

HttpTransfers::HttpTransfers(unsigned maxTransfers) : slots_(maxTransfers == 0 ? 1 : maxTransfers) {
  if (!httpReady.load()) RaiseError(Where() + ": HttpInit has not run");
  multi_ = curl_multi_init();
  if (multi_ == nullptr) RaiseError(Where());
  const auto count = static_cast<long>(slots_.size());
  // A connection per transfer at most (HTTP/1.1); over HTTP/2 they share one.
  if (CURLMcode code = curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, count); code != CURLM_OK) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), curl_multi_strerror(code));
  }
  if (CURLMcode code = curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, count); code != CURLM_OK) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), curl_multi_strerror(code));
  }
  for (Slot& slot : slots_) {
    slot.handle = curl_easy_init();
    if (slot.handle == nullptr) {
      Close();
      RaiseError(Where());
    }
  }
}

HttpTransfers::~HttpTransfers() { Close(); }

void HttpTransfers::Close() {
  StopAll();
  for (Slot& slot : slots_) {
    if (slot.handle != nullptr) curl_easy_cleanup(slot.handle);
    slot.handle = nullptr;
  }
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

size_t HttpTransfers::Capacity() const { return slots_.size(); }

size_t HttpTransfers::InFlight() const {
  size_t busy = 0;
  for (const Slot& slot : slots_) busy += slot.target != nullptr ? 1 : 0;
  return busy;
}

void HttpTransfers::Start(const std::string& url, HttpTarget& target, size_t tag, bool freshConnection) {
  Slot* free = nullptr;
  for (Slot& slot : slots_) {
    if (slot.target == nullptr) {
      free = &slot;
      break;
    }
  }
  if (free == nullptr) RaiseError(Where() + ": every transfer slot is busy");
  const RequestSettings settings = CurrentSettings();
  SetGetOptions(free->handle, url, target, settings, free->headers, free->detail);
  // Wait for the first connection to tell whether it multiplexes, rather
  // than open one per transfer at once.
  Set(curl_easy_setopt(free->handle, CURLOPT_PIPEWAIT, 1L));
  target.pausable = true;
  if (freshConnection) Set(curl_easy_setopt(free->handle, CURLOPT_FRESH_CONNECT, 1L));
  if (CURLMcode code = curl_multi_add_handle(multi_, free->handle); code != CURLM_OK) {
    curl_easy_setopt(free->handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(free->headers);
    free->headers = nullptr;
    RaiseError(Where() + ": " + curl_multi_strerror(code));
  }
  free->target = &target;
  free->tag = tag;
}

std::vector<HttpTransfers::Ended> HttpTransfers::Run(std::chrono::milliseconds wait) {
  std::vector<Ended> ended;
  for (int round = 0; round < 2 && ended.empty(); ++round) {
    // Transfers paused for the rate go on once their bytes are due; the wait
    // ends by the first of those.
    const auto now = std::chrono::steady_clock::now();
    for (Slot& slot : slots_) {
      if (slot.target == nullptr || !slot.target->charged) continue;
      if (slot.target->wakeAt <= now) {
        curl_easy_pause(slot.handle, CURLPAUSE_CONT);  // may deliver the held bytes at once
      } else {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(slot.target->wakeAt - now));
      }
    }
    if (round == 1) {
      if (CURLMcode code = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
          code != CURLM_OK) {
        RaiseError(Where() + ": " + curl_multi_strerror(code));
      }
    }
    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      RaiseError(Where() + ": " + curl_multi_strerror(code));
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      for (Slot& slot : slots_) {
        if (slot.target == nullptr || slot.handle != message->easy_handle) continue;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi_, slot.handle);  // `message` is gone from here on
        ended.push_back({slot.tag, EndGet(slot.handle, code, slot.detail, *slot.target, slot.headers)});
        slot.target = nullptr;
        break;
      }
    }
  }
  return ended;
}

std::vector<size_t> HttpTransfers::StopAll() {
  std::vector<size_t> stopped;
  for (Slot& slot : slots_) {
    if (slot.target == nullptr) continue;
    curl_multi_remove_handle(multi_, slot.handle);
    curl_easy_setopt(slot.handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(slot.handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(slot.headers);
    slot.headers = nullptr;
    slot.target->failure = "stopped";
    slot.target = nullptr;
    stopped.push_back(slot.tag);
  }
  return stopped;
}

std::string HttpProblem(long status, const HttpTarget& target) {
  // A 206 that broke off or did not continue as asked says why itself.
  if (status != 200 && status != 0 && (status != 206 || target.failure.empty())) {
    return "HTTP status " + std::to_string(status);
  }
  if (!target.failure.empty()) return target.failure;
  return "no response from the server";
}

long HttpPost(const std::string& url, const std::string& body, std::string& response,
              std::chrono::milliseconds timeLimit) {
  Log(LogTo::launcher, "%s: httpPost: url=%s", Where().c_str(), url.c_str());
  response.clear();
  std::ostringstream collected;
  HttpTarget target;
  target.stream = &collected;
  target.limit = kPostAnswerLimit;
  const RequestSettings settings = CurrentSettings();
  std::lock_guard lock(httpMutex);
  SetCommonOptions(httpHandle, url, settings.limits);
  Set(curl_easy_setopt(httpHandle, CURLOPT_POST, 1L));
  Set(curl_easy_setopt(httpHandle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count())));
  Set(curl_easy_setopt(httpHandle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  Set(curl_easy_setopt(httpHandle, CURLOPT_POSTFIELDS, body.c_str()));
  Set(curl_easy_setopt(httpHandle, CURLOPT_WRITEDATA, &target));
  if (CURLcode code = curl_easy_perform(httpHandle); code != CURLE_OK) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), CurlText(code).c_str());
    return -1;
  }
  long status = 0;
  if (CURLcode code = curl_easy_getinfo(httpHandle, CURLINFO_RESPONSE_CODE, &status); code != CURLE_OK) {
    RaiseError(Where() + ": " + CurlText(code));
  }
  response = collected.str();
  return status;
}

std::string UrlEscape(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~';
    if (plain) {
      escaped.push_back(c);
    } else {
      escaped.push_back('%');
      escaped.push_back(digits[byte >> 4]);
      escaped.push_back(digits[byte & 15]);
    }
  }
  return escaped;
}

}  // namespace lumacast::core
