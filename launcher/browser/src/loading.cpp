/*
 * Connects a view's web view to WebKit's load signals and turns them into the launcher's end and
 * failure callbacks, each run inside Guard. Each resource gets failed, TLS-failed and finished
 * handlers. A failure sets the "lumacast-failed" data key on the resource, so its finished signal
 * reports nothing more. A page that only the CA bundle vouches for is loaded again from an idle
 * callback. Committed loads record the document's URI, and an ended web process drops the channel
 * and reloads the page a bounded number of times.
 */
#include "loading.h"

#include <memory>
#include <string>

#include "guard.h"
#include "lumacast/logging.h"
#include "serving.h"
#include "trust.h"

namespace lumacast::browser {
namespace {

// Does nothing when the launcher set no failure callback; a throw from the callback is logged, not
// passed on.
void NotifyFailed(wkeWebViewRecord* view, const char* url) {
  if (view->onFail == nullptr) return;
  Guard("the load-failure callback", [&] { view->onFail(view, view->onFailParam, url); });
}

void NotifyFinished(wkeWebViewRecord* view, const char* url) {
  if (view->onEnd == nullptr) return;
  Guard("the load-end callback", [&] { view->onEnd(view, view->onEndParam, url); });
}

// The page's web process ended (it crashed, or was killed for its memory):
// the window would stay blank, and with the page go its own title strip and
// close button. The page is loaded again, a few times at most; then its
// load counts as failed.
constexpr int kMaxPageRestarts = 3;

void WebProcessEnded(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
  Guard("the web-process-terminated handler", [&] {
    auto* view = static_cast<wkeWebViewRecord*>(data);
    // The channel led to the process that ended, so it is dropped before anything else.
    DropChannel(view);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // never asked for here
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    const char* uri = webkit_web_view_get_uri(web);
    const std::string url = uri != nullptr ? uri : "";
    // Example: restarts goes 0, 1, 2, 3 over three ends, each followed by a reload. At the fourth
    // end restarts equals 3, so the log says 4 times and the failure callback gets the page's URI,
    // or an empty one.
    if (view->restarts == kMaxPageRestarts) {
      Log(LogTo::engine, "the page's web process %s again (%d times); the page counts as failed", why,
          kMaxPageRestarts + 1);
      NotifyFailed(view, url.c_str());
      return;
    }
    ++view->restarts;
    Log(LogTo::engine, "the page's web process %s; loading the page again", why);
    webkit_web_view_reload(web);
  });
}

gboolean TlsFailed(WebKitWebView* web, const char* uri, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer) {
  return Guard("the load-failed-with-tls-errors handler", gboolean{FALSE}, [&]() -> gboolean {
    // FALSE leaves the failure to WebKit's own handling; TRUE, returned once the reload is queued,
    // marks the error as handled.
    if (!AcceptedByBundle(web, uri, certificate)) return FALSE;
    // Again once the failed load has wound down: loading from inside its
    // signal would be cancelled with it.
    struct Again {
      WebKitWebView* web;
      std::string uri;
    };
    auto again = std::make_unique<Again>(Again{web, uri});
    // The reference keeps the web view alive until the idle callback has loaded and released it;
    // that callback also takes ownership of the Again record handed over by release and frees it.
    g_object_ref(web);
    g_idle_add_once(
        [](gpointer data) {
          std::unique_ptr<Again> load(static_cast<Again*>(data));
          Guard("the load after a trusted certificate",
                [&] { webkit_web_view_load_uri(load->web, load->uri.c_str()); });
          g_object_unref(load->web);
        },
        again.release());
    return TRUE;
  });
}

void ResourceFailed(WebKitWebResource* resource, GError* error, gpointer data) {
  Guard("the resource's failed handler", [&] {
    // A load that was cancelled (the page moved on) did not fail.
    if (error != nullptr && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
      return;
    }
    // The mark tells ResourceFinished not to report this resource as finished as well.
    g_object_set_data(G_OBJECT(resource), "lumacast-failed", GINT_TO_POINTER(1));
    if (error != nullptr) {
      gchar* why = g_strescape(error->message, nullptr);  // text from the network: no control characters
      Log(LogTo::engine, "a load failed: %s", why);
      g_free(why);
    }
    NotifyFailed(static_cast<wkeWebViewRecord*>(data), webkit_web_resource_get_uri(resource));
  });
}

void ResourceTlsFailed(WebKitWebResource* resource, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
  Guard("the resource's failed-with-tls-errors handler", [&] {
    auto* view = static_cast<wkeWebViewRecord*>(data);
    const char* uri = webkit_web_resource_get_uri(resource);
    // Both conditions are needed: a subresource the bundle accepts is still reported as failed,
    // since only the page's own URI is loaded again.
    if (AcceptedByBundle(view->web, uri, certificate) && g_strcmp0(uri, webkit_web_view_get_uri(view->web)) == 0) {
      g_object_set_data(G_OBJECT(resource), "lumacast-failed", GINT_TO_POINTER(1));
      return;  // the page itself: loaded again by TlsFailed
    }
    // With no error, ResourceFailed marks and reports the resource without a log line.
    ResourceFailed(resource, nullptr, data);
  });
}

void ResourceFinished(WebKitWebResource* resource, gpointer data) {
  Guard("the resource's finished handler", [&] {
    if (g_object_get_data(G_OBJECT(resource), "lumacast-failed") != nullptr) return;
    NotifyFinished(static_cast<wkeWebViewRecord*>(data), webkit_web_resource_get_uri(resource));
  });
}

void LoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
  Guard("the load-changed handler", [&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(web);
    // CallerAllowed checks calling documents against this; a missing URI stores an empty string.
    static_cast<wkeWebViewRecord*>(data)->committedUri = uri != nullptr ? uri : "";
  });
}

void ResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  Guard("the resource-load-started handler", [&] {
    g_signal_connect(resource, "failed", G_CALLBACK(ResourceFailed), data);
    g_signal_connect(resource, "failed-with-tls-errors", G_CALLBACK(ResourceTlsFailed), data);
    g_signal_connect(resource, "finished", G_CALLBACK(ResourceFinished), data);
  });
}

}  // namespace

// Every handler casts its data back to this record.
void WatchLoads(wkeWebViewRecord* view) {
  g_signal_connect(view->web, "load-failed-with-tls-errors", G_CALLBACK(TlsFailed), view);
  g_signal_connect(view->web, "resource-load-started", G_CALLBACK(ResourceStarted), view);
  g_signal_connect(view->web, "load-changed", G_CALLBACK(LoadChanged), view);
  g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(WebProcessEnded), view);
}

}  // namespace lumacast::browser
