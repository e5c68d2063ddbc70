// The records behind the interface's opaque handles: a view (its window,
// web view, load callbacks and channel to the web process) and the state a
// bound function is called with.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge.h"
#include "lumacast/browser.h"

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
  std::unique_ptr<lumacast::browser::Channel> channel;
  guint channelWatch = 0;
  bool centre = false;  // centre once the window has a surface
  int restarts = 0;      // loads again after the page's web process ended
  std::string committedUri;  // of the document shown, as this process saw its load commit
  jsExecStateRecord global;
};
