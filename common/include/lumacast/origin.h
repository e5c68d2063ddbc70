// Origins ("scheme://host[:port]") and the rule for which pages are the
// service's own: the one the launcher's window and our browser library both
// hold before a page reaches the native functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumacast {

// Where a URL points: scheme and host in lower case (an IPv6 host without its
// brackets), the port with the scheme's default (443, 80; 0 for others)
// filled in.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool operator==(const Origin&) const = default;
};

// Nothing for a URL without a host, or one whose scheme, host or port does
// not parse. User information before the host is skipped, as browsers do;
// a host with anything but letters, digits, '.', '-' and '_' (or an IPv6
// address in brackets) is refused rather than decoded.
std::optional<Origin> OriginOf(std::string_view url);

// Whether the page at `url` is of one of `origins`: same scheme, host and
// port once parsed. Only such pages reach the native functions.
bool IsServicePage(std::span<const std::string> origins, std::string_view url);

// Whether any of `origins` appears in `url` as text: which failed loads the
// user is told about. Looser than IsServicePage on purpose, and only for that
// box.
bool IsServiceUrl(std::span<const std::string> origins, std::string_view url);

}  // namespace lumacast
