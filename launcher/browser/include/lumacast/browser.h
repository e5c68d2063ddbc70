// The browser library's plain-function interface as the launcher uses it:
// our own declarations of the wke/js operations, which our Linux browser
// library (WebKitGTK 6) exports and the launcher looks up by name.
//
// Threads: every operation is called on the thread that runs the GTK main
// loop (the message loop on Windows), and every callback (bound functions, load notifications) runs there.
// Nothing thrown crosses an operation, and a callback that throws is
// reported on standard error and ends there: a bound function's value is
// then undefined.
//
// Values (jsValue) are handles owned by the library. A value handed to a
// bound function, or made by jsInt/jsDouble/jsUndefined/jsString, lives until
// the outermost bound-function call returns to the page (outside such a call,
// until the main loop next goes idle). 0 is the empty value handle: the page
// sees undefined. Text from jsToString is valid as long as its value.
//
// HTTPS: verification is always on. The CA file named by the environment
// variable LUMACAST_BROWSER_CA_FILE (set before wkeInitializeEx) is trusted as
// well as the system's: before the first load from a host the library checks
// that host's certificate against it and then accepts that certificate.
//
// Native functions answer only pages of the origins ("scheme://host[:port]")
// handed to lumacastAllowOrigins (below): a call from any other page, or from
// any page before that call, gets undefined without the function running, and
// one line is logged.
#pragma once

#include <cstdint>

extern "C" {

typedef struct wkeWebViewRecord* wkeWebView;
typedef struct jsExecStateRecord* jsExecState;
typedef int64_t jsValue;
typedef void* wkeWindowHandle;  // the view's GtkWindow* (an HWND on Windows)

struct wkeSettings;  // no settings are defined; pass null

enum wkeWindowType { WKE_WINDOW_TYPE_POPUP = 0, WKE_WINDOW_TYPE_TRANSPARENT = 1, WKE_WINDOW_TYPE_CONTROL = 2 };

// A native function bound into every page: a page of the allowed origins
// calls it as a global function and waits for its value.
typedef jsValue (*jsNativeFunction)(jsExecState es, void* param);
// The URL (UTF-8) of a load that finished or failed: every resource of the
// page, the page itself included.
typedef void (*wkeLoadUrlEndCallback)(wkeWebView webView, void* param, const char* url);
typedef void (*wkeLoadUrlFailCallback)(wkeWebView webView, void* param, const char* url);

// wkeGetURL: the URL (UTF-8) of the document the view shows, as its load
// committed; empty before the first. Valid until the next operation.
//
// The operations in the order the launcher looks them up (X(name, return type,
// parameter list)). wkeInitializeEx comes first and is called before any other.
#define LUMACAST_WKE_OPERATIONS(X)                                                                       \
  X(wkeInitializeEx, void, (const wkeSettings* settings))                                               \
  X(wkeCreateWebWindow, wkeWebView,                                                                      \
    (wkeWindowType type, wkeWindowHandle parent, int x, int y, int width, int height))                  \
  X(wkeSetCookieEnabled, void, (wkeWebView webView, bool enable))                                        \
  X(wkeSetMemoryCacheEnable, void, (wkeWebView webView, bool enable))                                    \
  X(wkeGetWindowHandle, wkeWindowHandle, (wkeWebView webView))                                           \
  X(wkeMoveToCenter, void, (wkeWebView webView))                                                         \
  X(wkeSetWindowTitleW, void, (wkeWebView webView, const wchar_t* title))                                \
  X(wkeShowWindow, void, (wkeWebView webView, bool show))                                                \
  X(wkeJsBindFunction, void, (const char* name, jsNativeFunction fn, void* param, unsigned int argCount)) \
  X(wkeOnLoadUrlEnd, void, (wkeWebView webView, wkeLoadUrlEndCallback callback, void* param))            \
  X(wkeOnLoadUrlFail, void, (wkeWebView webView, wkeLoadUrlFailCallback callback, void* param))          \
  X(wkeLoadURL, void, (wkeWebView webView, const char* url))                                             \
  X(wkeGetURL, const char*, (wkeWebView webView))                                                        \
  X(wkeGlobalExec, jsExecState, (wkeWebView webView))                                                    \
  X(jsArgCount, int, (jsExecState es))                                                                   \
  X(jsArg, jsValue, (jsExecState es, int index))                                                         \
  X(jsToString, const char*, (jsExecState es, jsValue value))                                            \
  X(jsToInt, int, (jsExecState es, jsValue value))                                                       \
  X(jsToBoolean, bool, (jsExecState es, jsValue value))                                                  \
  X(jsInt, jsValue, (int number))                                                                        \
  X(jsDouble, jsValue, (double number))                                                                  \
  X(jsUndefined, jsValue, ())                                                                            \
  X(jsString, jsValue, (jsExecState es, const char* text))                                               \
  X(jsGetGlobal, jsValue, (jsExecState es, const char* name))                                            \
  X(jsCallGlobal, jsValue, (jsExecState es, jsValue function, jsValue* args, int argCount))

#define LUMACAST_WKE_TYPEDEF(name, ret, params) typedef ret(*name##Fn) params;
LUMACAST_WKE_OPERATIONS(LUMACAST_WKE_TYPEDEF)
#undef LUMACAST_WKE_TYPEDEF

// Our library's own operation, outside the list above: engines of other
// makers lack it, and the launcher then goes on without it (its own origin
// rule still holds). Called after wkeInitializeEx, before the first page:
// the `count` origins whose pages reach the native functions, in place of any
// handed before.
typedef void (*lumacastAllowOriginsFn)(const char* const* origins, int count);

}  // extern "C"
