// The engine library's UI side: the operations of lumacast/wke.h on
// WebKitGTK 6 and GTK 4. Every export is a barrier: nothing thrown crosses
// it, and a bad handle gives the defined fallback (null, 0, undefined).
#include <gdk/x11/gdkx.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge.h"
#include "extension_blob.h"
#include "lumacast/launcher/log.h"
#include "lumacast/wke.h"

#define WKE_EXPORT __attribute__((visibility("default")))

namespace wke = lumacast::wke;

namespace {

// How long the launcher waits for a page global ("goPage") to return: a
// page that hangs or is gone must not stop the launcher.
constexpr int kPageCallMs = 10000;

struct Binding {
  std::string name;
  jsNativeFunction fn;
  void* param;
  unsigned argCount;
};

struct Engine {
  bool ready = false;
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
  GTlsDatabase* trust = nullptr;  // the CA bundle pages are verified against; null: the system's only
  std::vector<Binding> bindings;
  std::set<std::string> checkedHosts;  // hosts whose certificate the CA bundle was asked about
  std::set<std::string> origins;  // the service's own origins: only their pages reach the native functions
};
Engine engine;

// Values handed to the launcher, kept until the outermost call from the page
// returns (or the main loop goes idle): a handle carries the arena's
// generation, so a stale handle reads as undefined instead of freed memory.
struct Arena {
  std::vector<GVariant*> values;
  std::deque<std::string> texts;
  uint32_t generation = 1;
  guint idle = 0;
  int depth = 0;  // bound-function calls in progress
};
Arena arena;

void ClearArena() {
  for (GVariant* value : arena.values) g_variant_unref(value);
  arena.values.clear();
  arena.texts.clear();
  ++arena.generation;
}

jsValue Keep(GVariant* value) {
  if (value == nullptr) value = wke::UndefinedValue();
  arena.values.push_back(g_variant_take_ref(value));
  if (arena.depth == 0 && arena.idle == 0) {
    arena.idle = g_idle_add_once([](gpointer) { arena.idle = 0; if (arena.depth == 0) ClearArena(); }, nullptr);
  }
  return static_cast<jsValue>(static_cast<uint64_t>(arena.generation) << 32 | arena.values.size());
}

GVariant* Lookup(jsValue handle) {
  const auto bits = static_cast<uint64_t>(handle);
  const auto index = static_cast<uint32_t>(bits);
  if (static_cast<uint32_t>(bits >> 32) != arena.generation || index == 0 || index > arena.values.size()) {
    return nullptr;
  }
  return arena.values[index - 1];
}

}  // namespace

struct jsExecStateRecord {
  wkeWebViewRecord* view = nullptr;
  std::vector<jsValue> args;
};

struct wkeWebViewRecord {
  GtkWindow* window = nullptr;
  WebKitWebView* web = nullptr;
  wkeLoadUrlEndCallback onEnd = nullptr;
  void* onEndParam = nullptr;
  wkeLoadUrlFailCallback onFail = nullptr;
  void* onFailParam = nullptr;
  std::unique_ptr<wke::Channel> channel;
  guint channelWatch = 0;
  bool centre = false;  // centre once the window has a surface
  int restarts = 0;      // loads again after the page's web process ended
  jsExecStateRecord global;
};

namespace {

// "scheme://host:port" of a URI, case and default port made plain; empty
// when it has no host.
std::string OriginOf(const char* uri) {
  GUri* parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (parsed == nullptr) return {};
  std::string origin;
  if (const char* host = g_uri_get_host(parsed); host != nullptr && *host != '\0') {
    gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
    gchar* lowerHost = g_ascii_strdown(host, -1);
    int port = g_uri_get_port(parsed);
    if (port < 0) port = std::strcmp(scheme, "https") == 0 ? 443 : std::strcmp(scheme, "http") == 0 ? 80 : 0;
    origin = std::string(scheme) + "://" + lowerHost + ":" + std::to_string(port);
    g_free(lowerHost);
    g_free(scheme);
  }
  g_uri_unref(parsed);
  return origin;
}

// A native function runs only for a document of the service's own origins:
// any other page the window comes to (a link, a redirect) gets undefined.
bool CallerAllowed(const std::string& name, GVariant* caller) {
  const std::string uri = wke::ValueText(caller);
  const std::string origin = OriginOf(uri.c_str());
  if (!origin.empty() && engine.origins.count(origin) != 0) return true;
  lumacast::launcher::LogVerbose("wke: " + lumacast::launcher::Printable(name) +
                                 " refused to a page outside the service: " + lumacast::launcher::Printable(uri));
  return false;
}

GVariant* ServePage(wkeWebViewRecord* view, const std::string& name, GVariant* args) {
  for (const Binding& binding : engine.bindings) {
    if (binding.name != name) continue;
    const size_t count = g_variant_n_children(args);
    GVariant* caller = nullptr;
    if (count > 0) {
      GVariant* boxed = g_variant_get_child_value(args, 0);
      caller = g_variant_get_variant(boxed);
      g_variant_unref(boxed);
    }
    const bool allowed = CallerAllowed(name, caller);
    if (caller != nullptr) g_variant_unref(caller);
    if (!allowed) return nullptr;
    jsExecStateRecord state;
    state.view = view;
    for (size_t i = 1; i < count; ++i) {
      GVariant* boxed = g_variant_get_child_value(args, i);
      state.args.push_back(Keep(g_variant_get_variant(boxed)));
      g_variant_unref(boxed);
    }
    ++arena.depth;
    const jsValue result = binding.fn(&state, binding.param);
    --arena.depth;
    GVariant* value = Lookup(result);
    return value != nullptr ? g_variant_ref(value) : nullptr;
  }
  return nullptr;
}

wke::CallServer Server(wkeWebViewRecord* view) {
  return [view](const std::string& name, GVariant* args) { return ServePage(view, name, args); };
}

void DropChannel(wkeWebViewRecord* view) {
  if (view->channelWatch != 0) g_source_remove(view->channelWatch);
  view->channelWatch = 0;
  view->channel.reset();
}

gboolean ChannelReady(gint, GIOCondition, gpointer data) {
  auto* view = static_cast<wkeWebViewRecord*>(data);
  ++arena.depth;
  // A call served here may have found the page gone and closed the channel.
  const bool open = view->channel->ServeOne(Server(view)) && view->channel->Open();
  if (--arena.depth == 0) ClearArena();
  if (open) return G_SOURCE_CONTINUE;
  view->channelWatch = 0;
  view->channel.reset();
  return G_SOURCE_REMOVE;
}

GVariant* BindingList() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(su)"));
  for (const Binding& binding : engine.bindings) {
    g_variant_builder_add(&builder, "(su)", binding.name.c_str(), binding.argCount);
  }
  return g_variant_builder_end(&builder);
}

// A page (a new web process, or the first) asks for its channel: one end of
// a new socket pair goes back with the names to bind.
gboolean UserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* view = static_cast<wkeWebViewRecord*>(data);
  if (std::strcmp(webkit_user_message_get_name(message), wke::kHelloMessage) != 0) return FALSE;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return FALSE;
  DropChannel(view);
  view->channel = std::make_unique<wke::Channel>(fds[0]);
  view->channelWatch = g_unix_fd_add(fds[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), ChannelReady, view);
  GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes fds[1]
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(wke::kHelloMessage, BindingList(), list));
  g_object_unref(list);
  return TRUE;
}

// The page's web process ended (it crashed, or was killed for its memory):
// the window would stay blank, and with the page go its own title strip and
// close button. The page is loaded again, a few times at most; then its
// load counts as failed.
constexpr int kMaxPageRestarts = 3;

void WebProcessEnded(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = static_cast<wkeWebViewRecord*>(data);
  DropChannel(view);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // never asked for here
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  const char* uri = webkit_web_view_get_uri(web);
  const std::string url = uri != nullptr ? uri : "";
  if (view->restarts == kMaxPageRestarts) {
    std::fprintf(stderr, "wke: the page's web process %s again (%d times); the page counts as failed\n", why,
                 kMaxPageRestarts + 1);
    if (view->onFail != nullptr) view->onFail(view, view->onFailParam, url.c_str());
    return;
  }
  ++view->restarts;
  std::fprintf(stderr, "wke: the page's web process %s; loading the page again\n", why);
  webkit_web_view_reload(web);
}

// A certificate WebKit's own trust does not accept is accepted for its host
// when it chains to the configured CA bundle for that host name; the load is
// then made again. Anything else stays an error.
bool TrustedByBundle(WebKitWebView* web, const char* uri, GTlsCertificate* certificate) {
  if (engine.trust == nullptr || certificate == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr || g_uri_get_host(parsed) == nullptr) {
    if (parsed != nullptr) g_uri_unref(parsed);
    return false;
  }
  const std::string host = g_uri_get_host(parsed);
  GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(g_uri_get_port(parsed)));
  g_uri_unref(parsed);
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(engine.trust, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                  nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  g_object_unref(identity);
  if (flags != 0) return false;
  webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(web), certificate,
                                                        host.c_str());
  return true;
}

// Before the first load from an HTTPS host, the engine makes one TLS
// handshake of its own with the CA bundle as the only trust and the host name
// checked; the certificate that passes is accepted for that host, and then
// the page loads. (WebKit takes no CA file, only certificates per host.)
struct TrustCheck {
  wkeWebViewRecord* view;
  std::string uri;
  std::string host;
  GTlsCertificate* certificate = nullptr;
};

void TrustCheckEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                     gpointer data) {
  auto* check = static_cast<TrustCheck*>(data);
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection)) {
    g_tls_connection_set_database(G_TLS_CONNECTION(connection), engine.trust);
  }
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED && G_IS_TLS_CONNECTION(connection) && check->certificate == nullptr) {
    if (GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection))) {
      check->certificate = G_TLS_CERTIFICATE(g_object_ref(peer));
    }
  }
}

void TrustCheckDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TrustCheck> check(static_cast<TrustCheck*>(data));
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(source), result, &error);
  if (connection != nullptr && check->certificate != nullptr) {
    webkit_network_session_allow_tls_certificate_for_host(engine.session, check->certificate, check->host.c_str());
  } else if (error != nullptr) {
    // The load below fails the ordinary way and is reported.
    gchar* why = g_strescape(error->message, nullptr);
    std::fprintf(stderr, "wke: %s is not trusted: %s\n", lumacast::Printable(check->host).c_str(), why);
    g_free(why);
  }
  if (error != nullptr) g_error_free(error);
  if (connection != nullptr) g_object_unref(connection);
  if (check->certificate != nullptr) g_object_unref(check->certificate);
  g_object_unref(source);
  webkit_web_view_load_uri(check->view->web, check->uri.c_str());
}

// True when the load waits for the check.
bool TrustFirst(wkeWebViewRecord* view, const char* uri) {
  if (engine.trust == nullptr || g_ascii_strncasecmp(uri, "https://", 8) != 0) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  if (host.empty() || !engine.checkedHosts.insert(host).second) return false;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, 15);
  auto* check = new TrustCheck{view, uri, host};
  g_signal_connect(client, "event", G_CALLBACK(TrustCheckEvent), check);
  g_socket_client_connect_to_uri_async(client, uri, 443, nullptr, TrustCheckDone, check);
  return true;
}

gboolean TlsFailed(WebKitWebView* web, const char* uri, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer) {
  if (!TrustedByBundle(web, uri, certificate)) return FALSE;
  // Again once the failed load has wound down: loading from inside its
  // signal would be cancelled with it.
  struct Again {
    WebKitWebView* web;
    std::string uri;
  };
  g_idle_add_once(
      [](gpointer data) {
        std::unique_ptr<Again> again(static_cast<Again*>(data));
        webkit_web_view_load_uri(again->web, again->uri.c_str());
        g_object_unref(again->web);
      },
      new Again{WEBKIT_WEB_VIEW(g_object_ref(web)), uri});
  return TRUE;
}

void ResourceFailed(WebKitWebResource* resource, GError* error, gpointer data) {
  // A load that was cancelled (the page moved on) did not fail.
  if (error != nullptr && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
    return;
  }
  g_object_set_data(G_OBJECT(resource), "lumacast-failed", GINT_TO_POINTER(1));
  if (error != nullptr) {
    gchar* why = g_strescape(error->message, nullptr);  // text from the network: no control characters
    std::fprintf(stderr, "wke: a load failed: %s\n", why);
    g_free(why);
  }
  auto* view = static_cast<wkeWebViewRecord*>(data);
  if (view->onFail != nullptr) view->onFail(view, view->onFailParam, webkit_web_resource_get_uri(resource));
}

void ResourceTlsFailed(WebKitWebResource* resource, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
  auto* view = static_cast<wkeWebViewRecord*>(data);
  const char* uri = webkit_web_resource_get_uri(resource);
  if (TrustedByBundle(view->web, uri, certificate) &&
      g_strcmp0(uri, webkit_web_view_get_uri(view->web)) == 0) {
    g_object_set_data(G_OBJECT(resource), "lumacast-failed", GINT_TO_POINTER(1));
    return;  // the page itself: loaded again by TlsFailed
  }
  ResourceFailed(resource, nullptr, data);
}

void ResourceFinished(WebKitWebResource* resource, gpointer data) {
  if (g_object_get_data(G_OBJECT(resource), "lumacast-failed") != nullptr) return;
  auto* view = static_cast<wkeWebViewRecord*>(data);
  if (view->onEnd != nullptr) view->onEnd(view, view->onEndParam, webkit_web_resource_get_uri(resource));
}

void ResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  g_signal_connect(resource, "failed", G_CALLBACK(ResourceFailed), data);
  g_signal_connect(resource, "failed-with-tls-errors", G_CALLBACK(ResourceTlsFailed), data);
  g_signal_connect(resource, "finished", G_CALLBACK(ResourceFinished), data);
}

// GTK 4 has no call that places a window; on X11 the window is moved by the
// server itself (a window manager may place it anew).
void Centre(wkeWebViewRecord* view) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(view->window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = gtk_widget_get_width(GTK_WIDGET(view->window));
  int height = gtk_widget_get_height(GTK_WIDGET(view->window));
  if (width == 0) gtk_window_get_default_size(view->window, &width, &height);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
              area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void Mapped(GtkWidget*, gpointer data) {
  auto* view = static_cast<wkeWebViewRecord*>(data);
  if (!view->centre) return;
  view->centre = false;
  Centre(view);
}

// The engine's web-process half, written out once per content into the
// user's cache (content-named, so two launchers never write one file while
// the other loads it).
std::string ExtensionFolder() {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, wke::ExtensionBytes(), wke::ExtensionSize());
  gchar* folder = g_build_filename(g_get_user_cache_dir(), "lumacast-wke", digest, nullptr);
  g_free(digest);
  std::string result = folder;
  gchar* file = g_build_filename(folder, "lumacast-wke-page.so", nullptr);
  g_free(folder);
  if (!g_file_test(file, G_FILE_TEST_EXISTS)) {
    g_mkdir_with_parents(result.c_str(), 0700);
    // Written to a temporary name and renamed: a second launcher never
    // loads half a file.
    GError* error = nullptr;
    if (!g_file_set_contents(file, reinterpret_cast<const gchar*>(wke::ExtensionBytes()),
                             static_cast<gssize>(wke::ExtensionSize()), &error)) {
      std::fprintf(stderr, "wke: cannot write the page extension into %s: %s\n", result.c_str(), error->message);
      g_error_free(error);
    }
  }
  g_free(file);
  return result;
}

std::string Utf8FromWide(const wchar_t* text) {
  if (text == nullptr) return {};
  gchar* utf8 = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text), -1, nullptr, nullptr, nullptr);
  std::string result = utf8 != nullptr ? utf8 : "";
  g_free(utf8);
  return result;
}

}  // namespace

extern "C" {

// The CA bundle and the service's origins are the launcher's settings, which
// reach the engine through the environment (LUMACAST_WKE_CA_FILE,
// LUMACAST_WKE_ORIGINS): the operations carry no settings.
WKE_EXPORT void wkeInitializeEx(const wkeSettings*) {
  if (engine.ready || !gtk_init_check()) return;
  engine.context = webkit_web_context_new();
  const std::string folder = ExtensionFolder();
  webkit_web_context_set_web_process_extensions_directory(engine.context, folder.c_str());
  // The web process runs in a sandbox that sees only what is added to it.
  webkit_web_context_add_path_to_sandbox(engine.context, folder.c_str(), TRUE);
  engine.session = webkit_network_session_new_ephemeral();
  webkit_network_session_set_tls_errors_policy(engine.session, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  if (const char* ca = g_getenv("LUMACAST_WKE_CA_FILE"); ca != nullptr && *ca != '\0') {
    GError* error = nullptr;
    engine.trust = g_tls_file_database_new(ca, &error);
    if (engine.trust == nullptr) {
      std::fprintf(stderr, "wke: CA bundle %s: %s\n", ca, error->message);
      g_error_free(error);
    }
  }
  if (const char* origins = g_getenv("LUMACAST_WKE_ORIGINS")) {
    gchar** list = g_strsplit_set(origins, " \t", -1);
    for (gchar** origin = list; *origin != nullptr; ++origin) {
      if (std::string plain = OriginOf(*origin); !plain.empty()) engine.origins.insert(plain);
    }
    g_strfreev(list);
  }
  engine.ready = true;
}

WKE_EXPORT wkeWebView wkeCreateWebWindow(wkeWindowType type, wkeWindowHandle, int, int, int width, int height) {
  if (!engine.ready) return nullptr;
  auto* view = new wkeWebViewRecord;
  view->global.view = view;
  view->window = GTK_WINDOW(gtk_window_new());
  g_object_ref_sink(view->window);
  gtk_window_set_default_size(view->window, width, height);
  // The page draws its own frame and title strip.
  gtk_window_set_decorated(view->window, type == WKE_WINDOW_TYPE_CONTROL);
  view->web = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context, "network-session", engine.session, nullptr));
  gtk_window_set_child(view->window, GTK_WIDGET(view->web));
  g_signal_connect(view->web, "user-message-received", G_CALLBACK(UserMessage), view);
  g_signal_connect(view->web, "load-failed-with-tls-errors", G_CALLBACK(TlsFailed), view);
  g_signal_connect(view->web, "resource-load-started", G_CALLBACK(ResourceStarted), view);
  g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(WebProcessEnded), view);
  g_signal_connect(view->window, "map", G_CALLBACK(Mapped), view);
  return view;
}

WKE_EXPORT void wkeSetCookieEnabled(wkeWebView view, bool enable) {
  if (view == nullptr) return;
  webkit_cookie_manager_set_accept_policy(webkit_network_session_get_cookie_manager(engine.session),
                                          enable ? WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS : WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
}

WKE_EXPORT void wkeSetMemoryCacheEnable(wkeWebView view, bool enable) {
  if (view == nullptr) return;
  webkit_web_context_set_cache_model(engine.context,
                                     enable ? WEBKIT_CACHE_MODEL_WEB_BROWSER : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WKE_EXPORT wkeWindowHandle wkeGetWindowHandle(wkeWebView view) { return view != nullptr ? view->window : nullptr; }

WKE_EXPORT void wkeMoveToCenter(wkeWebView view) {
  if (view == nullptr) return;
  if (gtk_widget_get_mapped(GTK_WIDGET(view->window))) Centre(view);
  else view->centre = true;
}

WKE_EXPORT void wkeSetWindowTitleW(wkeWebView view, const wchar_t* title) {
  if (view != nullptr) gtk_window_set_title(view->window, Utf8FromWide(title).c_str());
}

WKE_EXPORT void wkeShowWindow(wkeWebView view, bool show) {
  if (view == nullptr) return;
  if (show) gtk_window_present(view->window);
  else gtk_widget_set_visible(GTK_WIDGET(view->window), FALSE);
}

WKE_EXPORT void wkeJsBindFunction(const char* name, jsNativeFunction fn, void* param, unsigned int argCount) {
  if (name == nullptr || fn == nullptr) return;
  for (Binding& binding : engine.bindings) {
    if (binding.name == name) {
      binding = {name, fn, param, argCount};
      return;
    }
  }
  engine.bindings.push_back({name, fn, param, argCount});
}

WKE_EXPORT void wkeOnLoadUrlEnd(wkeWebView view, wkeLoadUrlEndCallback callback, void* param) {
  if (view == nullptr) return;
  view->onEnd = callback;
  view->onEndParam = param;
}

WKE_EXPORT void wkeOnLoadUrlFail(wkeWebView view, wkeLoadUrlFailCallback callback, void* param) {
  if (view == nullptr) return;
  view->onFail = callback;
  view->onFailParam = param;
}

WKE_EXPORT void wkeLoadURL(wkeWebView view, const char* url) {
  if (view == nullptr || url == nullptr) return;
  if (!TrustFirst(view, url)) webkit_web_view_load_uri(view->web, url);
}

WKE_EXPORT jsExecState wkeGlobalExec(wkeWebView view) { return view != nullptr ? &view->global : nullptr; }

WKE_EXPORT int jsArgCount(jsExecState es) { return es != nullptr ? static_cast<int>(es->args.size()) : 0; }

WKE_EXPORT jsValue jsArg(jsExecState es, int index) {
  if (es == nullptr || index < 0 || static_cast<size_t>(index) >= es->args.size()) return Keep(nullptr);
  return es->args[static_cast<size_t>(index)];
}

WKE_EXPORT const char* jsToString(jsExecState, jsValue value) {
  arena.texts.push_back(wke::ValueText(Lookup(value)));
  return arena.texts.back().c_str();
}

WKE_EXPORT int jsToInt(jsExecState, jsValue value) { return wke::ValueInt32(Lookup(value)); }

WKE_EXPORT bool jsToBoolean(jsExecState, jsValue value) { return wke::ValueTruth(Lookup(value)); }

WKE_EXPORT jsValue jsInt(int number) { return Keep(g_variant_new_double(number)); }

WKE_EXPORT jsValue jsDouble(double number) { return Keep(g_variant_new_double(number)); }

WKE_EXPORT jsValue jsUndefined() { return Keep(nullptr); }

WKE_EXPORT jsValue jsString(jsExecState, const char* text) {
  if (text == nullptr || !g_utf8_validate(text, -1, nullptr)) return Keep(nullptr);
  return Keep(g_variant_new_string(text));
}

WKE_EXPORT jsValue jsGetGlobal(jsExecState, const char* name) {
  if (name == nullptr) return Keep(nullptr);
  return Keep(wke::GlobalReference(name));
}

WKE_EXPORT jsValue jsCallGlobal(jsExecState es, jsValue function, jsValue* args, int argCount) {
  GVariant* reference = Lookup(function);
  if (es == nullptr || es->view == nullptr || !es->view->channel || !wke::IsGlobalReference(reference)) {
    return Keep(nullptr);
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  GVariant* name = g_variant_get_child_value(reference, 0);
  g_variant_builder_add_value(&builder, g_variant_new_variant(name));
  g_variant_unref(name);
  for (int i = 0; args != nullptr && i < argCount; ++i) {
    GVariant* value = Lookup(args[i]);
    g_variant_builder_add_value(&builder, g_variant_new_variant(value != nullptr ? value : wke::UndefinedValue()));
  }
  wkeWebViewRecord* view = es->view;
  ++arena.depth;
  GVariant* result = view->channel->Call(wke::kCallGlobal, g_variant_builder_end(&builder), kPageCallMs, Server(view));
  --arena.depth;
  // Inside a call the page made, the channel is still in use up the stack;
  // the serve that started it removes it.
  if (!view->channel->Open() && view->channel->Depth() == 0) DropChannel(view);
  return Keep(result);
}

}  // extern "C"
