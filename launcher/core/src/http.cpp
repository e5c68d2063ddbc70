#include "lumacast/launcher/http.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <sstream>
#include <system_error>

#include <curl/curl.h>

#include "lumacast/launcher/digest.h"
#include "lumacast/launcher/log.h"

namespace lumacast::launcher {

namespace {

CURL* httpHandle = nullptr;
std::mutex httpMutex;  // the handle carries one transfer at a time
std::string caBundle;
std::string authHeader;
HttpLimits limits;  // under httpMutex

std::string CurlText(CURLcode code) {
  return std::to_string(static_cast<int>(code)) + ": " + curl_easy_strerror(code);
}

size_t WriteToTargetUnchecked(char* data, size_t size, size_t count, void* user) {
  auto& target = *static_cast<HttpTarget*>(user);
  if (target.cancel != nullptr && target.cancel->load(std::memory_order_relaxed)) {
    target.failure = "cancelled";
    return 0;
  }
  const uint64_t bytes = static_cast<uint64_t>(size) * count;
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
    LogVerbose(Where() + ": " + error.what());
    return 0;
  }
}

// A failed option setting is an error report naming the caller's line.
void Set(CURLcode code, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (code != CURLE_OK) RaiseError(Where(file, line) + ": " + CurlText(code));
}

// Resets the handle and sets the options every request needs.
void SetCommonOptions(const std::string& url) {
  if (httpHandle == nullptr) RaiseError(Where() + ": HttpInit has not run");
  curl_easy_reset(httpHandle);
  Set(curl_easy_setopt(httpHandle, CURLOPT_SSL_VERIFYPEER, 1L));
  Set(curl_easy_setopt(httpHandle, CURLOPT_SSL_VERIFYHOST, 2L));
  // Windows builds carry no CA file: there the system's store is the trust,
  // beside the settings' bundle; libcurl ignores the option elsewhere.
  Set(curl_easy_setopt(httpHandle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)));
  if (!caBundle.empty()) Set(curl_easy_setopt(httpHandle, CURLOPT_CAINFO, caBundle.c_str()));
  Set(curl_easy_setopt(httpHandle, CURLOPT_PROTOCOLS_STR, "https"));
  Set(curl_easy_setopt(httpHandle, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  // Transfers also run on worker threads.
  Set(curl_easy_setopt(httpHandle, CURLOPT_NOSIGNAL, 1L));
  Set(curl_easy_setopt(httpHandle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())));
  Set(curl_easy_setopt(httpHandle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.lowSpeedBytes)));
  Set(curl_easy_setopt(httpHandle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count())));
  Set(curl_easy_setopt(httpHandle, CURLOPT_URL, url.c_str()));
  Set(curl_easy_setopt(httpHandle, CURLOPT_WRITEFUNCTION, &WriteToTarget));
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

}  // namespace

void HttpInit() {
  std::lock_guard lock(httpMutex);
  if (httpHandle != nullptr) return;
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) RaiseError(Where());
  httpHandle = curl_easy_init();
  if (httpHandle == nullptr) RaiseError(Where());
}

void SetCaBundle(std::string path) { caBundle = std::move(path); }
const std::string& CaBundle() { return caBundle; }

void SetAuthHeader(std::string header) {
  // Never the header itself in the report: it carries the token.
  if (HasControlCharacter(header)) RaiseError(Where() + ": the authorization header holds a control character");
  std::lock_guard lock(httpMutex);
  authHeader = std::move(header);
}

void SetHttpLimits(const HttpLimits& newLimits) {
  std::lock_guard lock(httpMutex);
  limits = newLimits;
}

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
  target.written = 0;
  target.cut = false;
  target.writeError = 0;
  target.failure.clear();
  std::lock_guard lock(httpMutex);
  SetCommonOptions(url);
  Set(curl_easy_setopt(httpHandle, CURLOPT_HTTPGET, 1L));
  Set(curl_easy_setopt(httpHandle, CURLOPT_TIMEOUT_MS, static_cast<long>(target.timeLimit.count())));
  Set(curl_easy_setopt(httpHandle, CURLOPT_WRITEDATA, &target));
  char detail[CURL_ERROR_SIZE] = "";
  Set(curl_easy_setopt(httpHandle, CURLOPT_ERRORBUFFER, detail));
  curl_slist* headers = nullptr;
  if (!authHeader.empty()) {
    headers = curl_slist_append(nullptr, authHeader.c_str());
    if (CURLcode code = curl_easy_setopt(httpHandle, CURLOPT_HTTPHEADER, headers); code != CURLE_OK) {
      LogVerbose(Where() + ": " + CurlText(code));
    }
  }
  if (CURLcode code = curl_easy_perform(httpHandle); code != CURLE_OK) {
    LogVerbose(Where() + ": " + CurlText(code));
    target.failure = FailureText(code, detail, target);
  }
  curl_slist_free_all(headers);
  // The list and the buffer are gone; the next reset must not see them.
  curl_easy_setopt(httpHandle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(httpHandle, CURLOPT_ERRORBUFFER, nullptr);
  long status = 0;
  if (CURLcode code = curl_easy_getinfo(httpHandle, CURLINFO_RESPONSE_CODE, &status); code != CURLE_OK) {
    LogVerbose(Where() + ": " + CurlText(code));
  }
  return status;
}

std::string HttpProblem(long status, const HttpTarget& target) {
  if (status != 200 && status != 0) return "HTTP status " + std::to_string(status);
  if (!target.failure.empty()) return target.failure;
  return "no response from the server";
}

long HttpPost(const std::string& url, const std::string& body, std::string& response,
              std::chrono::milliseconds timeLimit) {
  LogVerbose(Where() + ": httpPost: url=" + url);
  response.clear();
  std::ostringstream collected;
  HttpTarget target;
  target.stream = &collected;
  target.limit = kPostAnswerLimit;
  std::lock_guard lock(httpMutex);
  SetCommonOptions(url);
  Set(curl_easy_setopt(httpHandle, CURLOPT_POST, 1L));
  Set(curl_easy_setopt(httpHandle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count())));
  Set(curl_easy_setopt(httpHandle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  Set(curl_easy_setopt(httpHandle, CURLOPT_POSTFIELDS, body.c_str()));
  Set(curl_easy_setopt(httpHandle, CURLOPT_WRITEDATA, &target));
  if (CURLcode code = curl_easy_perform(httpHandle); code != CURLE_OK) {
    LogVerbose(Where() + ": " + CurlText(code));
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

}  // namespace lumacast::launcher
