// The browser library's UI side: the operations of lumacast/browser.h on
// WebKitGTK 6 and GTK 4. Every export is a barrier: nothing thrown crosses
// it, and a bad handle gives the defined fallback (null, 0, undefined). Those
// that only read or store a field, and cannot throw, need no Guard.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "arena.h"
#include "centre.h"
#include "guard.h"
#include "loading.h"
#include "lumacast/browser.h"
#include "origins.h"
#include "serving.h"
#include "trust.h"
#include "view.h"
#include "webprocess_cache.h"

// Marks the extern "C" operations as exported symbols, so the launcher can look them up by name
// whatever the build's default visibility is.
#define WKE_EXPORT __attribute__((visibility("default")))

namespace browser = lumacast::browser;
using browser::Guard;
using browser::Keep;
using browser::Lookup;

namespace {

// Process-wide state set by wkeInitializeEx. Every view shares the one web context and the one
// ephemeral session, so cookie and cache settings apply to all views at once.
struct Browser {
  bool ready = false;
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
};
Browser state;

// wchar_t is taken as UCS-4, as on Linux. Null text, or text that fails to convert, gives an empty
// string.
std::string Utf8FromWide(const wchar_t* text) {
  if (text == nullptr) return {};
  gchar* utf8 = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text), -1, nullptr, nullptr, nullptr);
  std::string result = utf8 != nullptr ? utf8 : "";
  g_free(utf8);
  return result;
}

void Initialize() {
  // A second call, or a failed gtk_init_check, leaves everything as it was; until `ready` is set,
  // CreateWebWindow returns null.
  if (state.ready || !gtk_init_check()) return;
  state.context = webkit_web_context_new();
  const std::string folder = browser::WebProcessFolder();
  webkit_web_context_set_web_process_extensions_directory(state.context, folder.c_str());
  // The web process runs in a sandbox that sees only what is added to it.
  webkit_web_context_add_path_to_sandbox(state.context, folder.c_str(), TRUE);
  // In an ephemeral session, cookies and cache stay in memory. The TLS policy makes a certificate
  // error fail the load instead of being ignored.
  state.session = webkit_network_session_new_ephemeral();
  webkit_network_session_set_tls_errors_policy(state.session, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  // The CA bundle is the launcher's setting, which reaches the library
  // through the environment: the operations carry no settings.
  browser::LoadTrust(g_getenv("LUMACAST_BROWSER_CA_FILE"));
  state.ready = true;
}

wkeWebView CreateWebWindow(wkeWindowType type, int width, int height) {
  if (!state.ready) return nullptr;
  auto* view = new wkeWebViewRecord;
  // The back pointer lets an exec state handed out by wkeGlobalExec lead to its view.
  view->global.view = view;
  view->window = GTK_WINDOW(gtk_window_new());
  // Takes the view's own reference to the window, in addition to the one GTK holds.
  g_object_ref_sink(view->window);
  gtk_window_set_default_size(view->window, width, height);
  // The page draws its own frame and title strip.
  gtk_window_set_decorated(view->window, type == WKE_WINDOW_TYPE_CONTROL);
  view->web = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context, "network-session", state.session, nullptr));
  // A page kept in the back/forward cache comes back without saying hello
  // again, on a channel the launcher may have given to another process: it
  // would find its native functions dead. Pages are loaded afresh instead.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view->web), FALSE);
  gtk_window_set_child(view->window, GTK_WIDGET(view->web));
  // Call serving, load notifications and map-time centring are all wired before the view is
  // returned, so they are in place before wkeLoadURL can start a load.
  browser::ServeView(view);
  browser::WatchLoads(view);
  browser::CentreWhenMapped(view);
  return view;
}

}  // namespace

extern "C" {

// Guard keeps anything thrown from crossing the C boundary. In the forms with a value, that value
// is the fallback result.
WKE_EXPORT void wkeInitializeEx(const wkeSettings*) { Guard(__func__, Initialize); }

// The parent and position are ignored; the window is placed by the window manager or by
// wkeMoveToCenter.
WKE_EXPORT wkeWebView wkeCreateWebWindow(wkeWindowType type, wkeWindowHandle, int, int, int width, int height) {
  return Guard(__func__, wkeWebView{nullptr}, [&] { return CreateWebWindow(type, width, height); });
}

// The view only has to be non-null: the policy is set on the shared session, so it holds for every
// view.
WKE_EXPORT void wkeSetCookieEnabled(wkeWebView view, bool enable) {
  if (view == nullptr) return;
  Guard(__func__, [&] {
    webkit_cookie_manager_set_accept_policy(webkit_network_session_get_cookie_manager(state.session),
                                            enable ? WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS : WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  });
}

// The cache model belongs to the shared context, so it changes for every view; turning the cache
// off selects the document-viewer model.
WKE_EXPORT void wkeSetMemoryCacheEnable(wkeWebView view, bool enable) {
  if (view == nullptr) return;
  Guard(__func__, [&] {
    webkit_web_context_set_cache_model(state.context,
                                       enable ? WEBKIT_CACHE_MODEL_WEB_BROWSER : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  });
}

// Needs no Guard, since it only reads a field.
WKE_EXPORT wkeWindowHandle wkeGetWindowHandle(wkeWebView view) { return view != nullptr ? view->window : nullptr; }

WKE_EXPORT void wkeMoveToCenter(wkeWebView view) {
  if (view != nullptr) Guard(__func__, [&] { browser::CentreWindow(view); });
}

WKE_EXPORT void wkeSetWindowTitleW(wkeWebView view, const wchar_t* title) {
  if (view != nullptr) Guard(__func__, [&] { gtk_window_set_title(view->window, Utf8FromWide(title).c_str()); });
}

WKE_EXPORT void wkeShowWindow(wkeWebView view, bool show) {
  if (view == nullptr) return;
  Guard(__func__, [&] {
    // gtk_window_present both shows and raises the window, while hiding only makes it invisible.
    if (show) gtk_window_present(view->window);
    else gtk_widget_set_visible(GTK_WIDGET(view->window), FALSE);
  });
}

WKE_EXPORT void wkeJsBindFunction(const char* name, jsNativeFunction fn, void* param, unsigned int argCount) {
  // A null name or function is ignored silently.
  if (name != nullptr && fn != nullptr) Guard(__func__, [&] { browser::BindFunction(name, fn, param, argCount); });
}

WKE_EXPORT void wkeOnLoadUrlEnd(wkeWebView view, wkeLoadUrlEndCallback callback, void* param) {
  if (view == nullptr) return;
  // A plain field store that cannot throw, so no Guard is needed.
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
  Guard(__func__, [&] {
    // When LoadAfterTrustCheck returns true, it has taken over the load; otherwise the URI loads
    // at once.
    if (!browser::LoadAfterTrustCheck(view, url)) webkit_web_view_load_uri(view->web, url);
  });
}

// The text belongs to the view and changes when a later load commits.
WKE_EXPORT const char* wkeGetURL(wkeWebView view) { return view != nullptr ? view->committedUri.c_str() : ""; }

WKE_EXPORT jsExecState wkeGlobalExec(wkeWebView view) { return view != nullptr ? &view->global : nullptr; }

// A null exec state counts as having no arguments.
WKE_EXPORT int jsArgCount(jsExecState es) { return es != nullptr ? static_cast<int>(es->args.size()) : 0; }

WKE_EXPORT jsValue jsArg(jsExecState es, int index) {
  return Guard(__func__, jsValue{0}, [&] {
    // A null state or an index out of range gives a fresh undefined handle instead of 0.
    if (es == nullptr || index < 0 || static_cast<size_t>(index) >= es->args.size()) return Keep(nullptr);
    return es->args[static_cast<size_t>(index)];
  });
}

WKE_EXPORT const char* jsToString(jsExecState, jsValue value) {
  // The text is kept in the arena, so it lasts as long as the values kept with it; a stale handle
  // looks up as null and reads as "undefined".
  return Guard(__func__, "", [&] { return browser::KeepText(browser::ValueText(Lookup(value))); });
}

// A stale or 0 handle looks up as null, which converts to 0 here and to false in jsToBoolean.
WKE_EXPORT int jsToInt(jsExecState, jsValue value) { return browser::ValueInt32(Lookup(value)); }

WKE_EXPORT bool jsToBoolean(jsExecState, jsValue value) { return browser::ValueTruth(Lookup(value)); }

WKE_EXPORT jsValue jsInt(int number) {
  // An int is stored as a double, the only number type a value carries, so jsInt(5) and
  // jsDouble(5) read the same.
  return Guard(__func__, jsValue{0}, [&] { return Keep(g_variant_new_double(number)); });
}

WKE_EXPORT jsValue jsDouble(double number) {
  return Guard(__func__, jsValue{0}, [&] { return Keep(g_variant_new_double(number)); });
}

WKE_EXPORT jsValue jsUndefined() {
  return Guard(__func__, jsValue{0}, [] { return Keep(nullptr); });
}

WKE_EXPORT jsValue jsString(jsExecState, const char* text) {
  return Guard(__func__, jsValue{0}, [&] {
    // GVariant strings must be UTF-8, so invalid or null text becomes undefined.
    if (text == nullptr || !g_utf8_validate(text, -1, nullptr)) return Keep(nullptr);
    return Keep(g_variant_new_string(text));
  });
}

WKE_EXPORT jsValue jsGetGlobal(jsExecState, const char* name) {
  // Only a reference by name is made here; whether the page has such a global shows only when it
  // is called.
  return Guard(__func__, jsValue{0}, [&] { return Keep(name != nullptr ? browser::GlobalReference(name) : nullptr); });
}

WKE_EXPORT jsValue jsCallGlobal(jsExecState es, jsValue function, jsValue* args, int argCount) {
  // CallPageGlobal makes the round trip to the page. Anything thrown inside gives handle 0, the
  // empty value.
  return Guard(__func__, jsValue{0}, [&] { return browser::CallPageGlobal(es, function, args, argCount); });
}

WKE_EXPORT void lumacastAllowOrigins(const char* const* origins, int count) {
  Guard(__func__, [&] { browser::AllowOrigins(origins, count); });
}

}  // extern "C"
