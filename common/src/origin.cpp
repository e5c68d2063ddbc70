/*
 * Parses a URL's scheme and authority by hand into an Origin, refusing rather than decoding
 * anything unusual. It also matches pages against the service's origin strings. IsServicePage
 * parses both sides with OriginOf, so letter case and default ports do not matter. IsServiceUrl
 * only searches text.
 */
#include "lumacast/origin.h"

#include <algorithm>

namespace lumacast {
namespace {

// ASCII only, unlike std::tolower, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool HexDigit(char c) { return Digit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

std::string Lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), Lower);
  return result;
}

}  // namespace

std::optional<Origin> OriginOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !Alpha(url[0])) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  const bool schemeChars = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return Alpha(c) || Digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!schemeChars || url.substr(colon + 1, 2) != "//") return std::nullopt;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // "user:password@host": the host is what follows the last '@'.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    // Needs at least one colon and only hex digits, colons and dots: "[::1]" passes, while "[abc]"
    // and "[]" are refused.
    const bool address = host.find(':') != std::string_view::npos &&
                         std::all_of(host.begin(), host.end(), [](char c) { return HexDigit(c) || c == ':' || c == '.'; });
    if (!address) return std::nullopt;
  } else {
    // The first colon splits the host from the port.
    const size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    if (portColon != std::string_view::npos) rest = authority.substr(portColon);
    const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
      return Alpha(c) || Digit(c) || c == '.' || c == '-' || c == '_';
    });
    if (!plain) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;

  Origin origin{Lowered(scheme), Lowered(host), 0};
  if (!rest.empty()) {
    // Only a port may follow the host, so "[::1]x" is refused.
    if (rest.front() != ':') return std::nullopt;
    const std::string_view digits = rest.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), Digit)) return std::nullopt;
    for (const char c : digits) {
      // Checked digit by digit, so a long run of digits stops at the first value over 65535 before
      // int can overflow.
      origin.port = origin.port * 10 + (c - '0');
      if (origin.port > 65535) return std::nullopt;
    }
  }
  // An empty port (or none) is the scheme's own.
  if (rest.size() <= 1) origin.port = origin.scheme == "https" ? 443 : origin.scheme == "http" ? 80 : 0;
  return origin;
}

bool IsServicePage(std::span<const std::string> origins, std::string_view url) {
  const std::optional<Origin> page = OriginOf(url);
  if (!page) return false;
  // Each configured origin is parsed again on every call. One that does not parse gives nullopt,
  // which never equals a parsed page.
  return std::any_of(origins.begin(), origins.end(), [&page](const std::string& origin) { return OriginOf(origin) == page; });
}

bool IsServiceUrl(std::span<const std::string> origins, std::string_view url) {
  return std::any_of(origins.begin(), origins.end(), [url](const std::string& origin) {
    // Empty entries are skipped, since an empty string is found in any URL.
    return !origin.empty() && url.find(origin) != std::string_view::npos;
  });
}

}  // namespace lumacast
