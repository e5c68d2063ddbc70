// The origin policy: a native function runs only for a document of the
// service's own origins; any other page the window comes to (a link, a
// redirect) gets undefined. Also the one reading of a URI's host, which the
// TLS trust shares.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "lumacast/origin.h"

namespace lumacast::browser {

// Where a URI points, as the launcher's window reads it too.
using Address = Origin;
// Nothing for no URI, one that does not parse, or one without a host.
std::optional<Address> AddressOf(const char* uri);

// The `count` origins ("scheme://host[:port]") whose documents reach the
// native functions, in place of any before; none until this is called.
void AllowOrigins(const char* const* origins, int count);

// Whether the document at the URI `caller` (a string value, as its web
// process reports it) may call the native function `name`: that URI and
// `committed`, the view's document as the launcher's process saw its load
// commit, must both be of the service, so that a web process that lies about
// its document cannot pass alone. A refusal is logged.
bool CallerAllowed(const std::string& name, GVariant* caller, const std::string& committed);

}  // namespace lumacast::browser
