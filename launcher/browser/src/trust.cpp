/*
 * Holds an optional CA database from LoadTrust. AcceptedByBundle verifies a certificate chain
 * against it for the URI's host and port; on success, it has the view's network session accept
 * that certificate for the host. LoadAfterTrustCheck runs its own TLS connection, once per HTTPS
 * host, accepting any certificate and keeping the peer's. TrustCheckDone then asks
 * AcceptedByBundle about that certificate and loads the URI in the view.
 */
#include "trust.h"

#include <memory>
#include <set>
#include <string>

#include "guard.h"
#include "lumacast/logging.h"
#include "lumacast/printable.h"
#include "origins.h"

namespace lumacast::browser {
namespace {

GTlsDatabase* trust = nullptr;       // null: the system's only
std::set<std::string> checkedHosts;  // hosts whose certificate the bundle was asked about

// Allocated by LoadAfterTrustCheck, shared by the event handler and the completion, and freed by
// TrustCheckDone; certificate holds a reference taken at the handshake.
struct TrustCheck {
  wkeWebViewRecord* view;
  std::string uri;
  std::string host;
  GTlsCertificate* certificate = nullptr;
};

// The check's own handshake takes whatever the host presents: the decision
// is AcceptedByBundle's, and nothing is sent over this connection.
gboolean AcceptForCheck(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  return Guard("the trust check's accept-certificate handler", gboolean{TRUE}, [] { return gboolean{TRUE}; });
}

void TrustCheckEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                     gpointer data) {
  Guard("the trust check's event handler", [&] {
    auto* check = static_cast<TrustCheck*>(data);
    // Hooked at handshaking so that a certificate from an unknown CA does not end the check's
    // handshake.
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection)) {
      g_signal_connect(connection, "accept-certificate", G_CALLBACK(AcceptForCheck), nullptr);
    }
    // Only the first handshake's certificate is kept.
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED && G_IS_TLS_CONNECTION(connection) && check->certificate == nullptr) {
      if (GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection))) {
        check->certificate = G_TLS_CERTIFICATE(g_object_ref(peer));
      }
    }
  });
}

void TrustCheckDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TrustCheck> check(static_cast<TrustCheck*>(data));
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(source), result, &error);
  // A host that is not trusted fails the load below the ordinary way, and
  // that is reported. Whatever happens, what the check holds is released
  // and the page is loaded.
  Guard("the trust check's result", [&] {
    // A connection without a certificate, or one the bundle accepts, logs nothing.
    if (connection != nullptr && check->certificate != nullptr) {
      if (!AcceptedByBundle(check->view->web, check->uri.c_str(), check->certificate)) {
        Log(LogTo::engine, "%s is not trusted: the CA bundle does not vouch for its certificate",
            Printable(check->host).c_str());
      }
    } else if (error != nullptr) {
      const std::string host = Printable(check->host);
      gchar* why = g_strescape(error->message, nullptr);
      Log(LogTo::engine, "%s is not trusted: %s", host.c_str(), why);
      g_free(why);
    }
  });
  if (error != nullptr) g_error_free(error);
  if (connection != nullptr) g_object_unref(connection);
  if (check->certificate != nullptr) g_object_unref(check->certificate);
  // Drops the client made in LoadAfterTrustCheck.
  g_object_unref(source);
  webkit_web_view_load_uri(check->view->web, check->uri.c_str());
}

}  // namespace

void LoadTrust(const char* caFile) {
  // Null or empty leaves the database as it is; a file that fails to load leaves it null, so the
  // system's trust alone applies.
  if (caFile == nullptr || *caFile == '\0') return;
  GError* error = nullptr;
  trust = g_tls_file_database_new(caFile, &error);
  if (trust == nullptr) {
    Log(LogTo::engine, "CA bundle %s: %s", caFile, error->message);
    g_error_free(error);
  }
}

bool AcceptedByBundle(WebKitWebView* web, const char* uri, GTlsCertificate* certificate) {
  if (trust == nullptr || certificate == nullptr) return false;
  const std::optional<Address> address = AddressOf(uri);
  if (!address) return false;
  GSocketConnectable* identity = g_network_address_new(address->host.c_str(), static_cast<guint16>(address->port));
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(trust, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  g_object_unref(identity);
  // Zero flags means verification found no problem; any flag refuses, and the session is left
  // unchanged.
  if (flags != 0) return false;
  webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(web), certificate,
                                                        address->host.c_str());
  return true;
}

bool LoadAfterTrustCheck(wkeWebViewRecord* view, const char* uri) {
  if (trust == nullptr) return false;
  const std::optional<Address> address = AddressOf(uri);
  // A repeated host fails the insert, so each host is checked at most once, even if its check
  // failed. On false, the caller loads the URI directly.
  if (!address || address->scheme != "https" || !checkedHosts.insert(address->host).second) return false;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, 15);
  auto* check = new TrustCheck{view, uri, address->host};
  g_signal_connect(client, "event", G_CALLBACK(TrustCheckEvent), check);
  // 443 is the port used when the URI names none.
  g_socket_client_connect_to_uri_async(client, uri, 443, nullptr, TrustCheckDone, check);
  return true;
}

}  // namespace lumacast::browser
