// HTTPS trust beyond the system's: a certificate is accepted for its host
// when it chains to the configured CA bundle for that host name. WebKit takes
// no CA file, only certificates per host, so the bundle's decision is handed
// to the network session host by host.
#pragma once

#include "view.h"

namespace lumacast::browser {

// The CA bundle (a PEM file) the certificates are checked against; null or
// empty: the system's trust only.
void LoadTrust(const char* caFile);

// The one decision: when the bundle trusts `certificate` for the host of
// `uri`, the view's network session accepts it for that host from now on.
bool AcceptedByBundle(WebKitWebView* web, const char* uri, GTlsCertificate* certificate);

// Before the first load from an HTTPS host, the library fetches that host's
// certificate with a TLS handshake of its own and decides on it, then loads
// `uri`. True when the load waits for that.
bool LoadAfterTrustCheck(wkeWebViewRecord* view, const char* uri);

}  // namespace lumacast::browser
