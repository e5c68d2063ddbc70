// The origin policy: a native function runs only for a document of the
// service's own origins; any other page the window comes to (a link, a
// redirect) gets undefined. Also the one reading of a URI's host, which the
// TLS trust shares.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace lumacast::browser {

// Where a URI points: scheme and host in lower case, the port with the
// scheme's default (443, 80; 0 for others) filled in.
struct Address {
  std::string scheme;
  std::string host;
  int port = 0;
};
// Nothing for no URI, one that does not parse, or one without a host.
std::optional<Address> AddressOf(const char* uri);

// The origins ("scheme://host[:port]", separated by spaces or tabs) whose
// documents reach the native functions; null allows none.
void AllowOrigins(const char* list);

// Whether the document at the URI `caller` (a string value, as its web
// process reports it) may call the native function `name`: that URI and
// `committed`, the view's document as the launcher's process saw its load
// commit, must both be of the service, so that a web process that lies about
// its document cannot pass alone. A refusal is logged.
bool CallerAllowed(const std::string& name, GVariant* caller, const std::string& committed);

}  // namespace lumacast::browser
