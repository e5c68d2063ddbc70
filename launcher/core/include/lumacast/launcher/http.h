// HTTPS requests of the launcher, all on one shared libcurl easy handle that
// carries one transfer at a time. Peer and host verification are always on;
// only HTTPS URLs are followed.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace lumacast::launcher {

struct Installer;
class Sha256Stream;

// Global libcurl initialisation and creation of the shared handle; a failure
// is an error report. Safe to call more than once.
void HttpInit();

// CA bundle the peer is verified against; empty means the system's bundle.
void SetCaBundle(std::string path);
const std::string& CaBundle();

// "Authorization: <token>" once logged in; sent by HttpGet when not empty.
// Never logged.
void SetAuthHeader(std::string header);

// Where received bytes go. Every byte is also counted into
// `progress->doneBytes` (capped at todoBytes - 1). A body longer than `limit`
// is cut after limit bytes have been written and the transfer fails. The
// written bytes also go into `digest` when one is given.
struct HttpTarget {
  std::ostream* stream = nullptr;
  Installer* progress = nullptr;
  Sha256Stream* digest = nullptr;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  uint64_t written = 0;
  bool cut = false;
};

// GET into `target`; returns the HTTP status, 0 when no response came.
long HttpGet(const std::string& url, HttpTarget& target);
// POST of `body` as form fields; returns the status and fills `response`, or
// -1 and an empty response when the transfer failed.
long HttpPost(const std::string& url, const std::string& body, std::string& response);

// Every byte except ASCII letters, digits and - . _ ~ as %XX (uppercase).
std::string UrlEscape(const std::string& text);

// The write callback's counting rule: doneBytes grows by `count`, but never
// beyond todoBytes - 1 (an unsigned subtraction: no cap while todoBytes is 0).
void CountReceivedBytes(Installer& installer, uint64_t count);

}  // namespace lumacast::launcher
