#include "lumacast/window/window_host.h"

#include <cinttypes>
#include <algorithm>
#include <cctype>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

#include "lumacast/launcher/desktop.h"
#include "lumacast/launcher/dialogs.h"
#include "lumacast/launcher/environment.h"
#include "lumacast/launcher/log.h"
#include "lumacast/launcher/process.h"
#include "lumacast/setup/flow.h"
#include "lumacast/setup/launch.h"
#include "lumacast/setup/login.h"
#include "lumacast/window/window_system.h"

namespace lumacast::launcher {

namespace {

struct WindowHost {
  BrowserApi api;
  SetupState* state = nullptr;
  wkeWebView view = nullptr;
  DragArea drag;
  // The page polls every 300 ms until its navigation commits: the step that
  // sends it on runs once.
  bool checkLeft = false;
  bool transferLeft = false;
};

WindowHost& Host(void* param) { return *static_cast<WindowHost*>(param); }

// Calls a global function of the page with one string, inside whatever call
// of the page is in progress (or from the top when none is).
void CallPage(WindowHost& host, jsExecState es, std::string_view function, const std::string& argument) {
  const BrowserApi& api = host.api;
  if (es == nullptr) es = api.wkeGlobalExec(host.view);
  const jsValue target = api.jsGetGlobal(es, std::string(function).c_str());
  jsValue arg = api.jsString(es, argument.c_str());
  api.jsCallGlobal(es, target, &arg, 1);
}

// The page's functions for the flow, called inside the page's call `es`.
PageCall PageOf(WindowHost& host, jsExecState es) {
  return [&host, es](std::string_view function, const std::string& argument) {
    CallPage(host, es, function, argument);
  };
}

jsValue OnLogin(jsExecState es, void* param) {
  WindowHost& host = Host(param);
  const BrowserApi& api = host.api;
  const std::string account = api.jsToString(es, api.jsArg(es, 0));
  const std::string password = api.jsToString(es, api.jsArg(es, 1));
  Login(*host.state, account, password, PageOf(host, es));
  return api.jsUndefined();
}

jsValue OnRenew(jsExecState, void* param) {
  WindowHost& host = Host(param);
  return host.api.jsDouble(static_cast<double>(StartDownloadPass(*host.state->installer, &ReportDownloadFailure)));
}

jsValue OnStart(jsExecState, void* param) { StartMainProgram(*Host(param).state); }

jsValue OnExit(jsExecState, void* param) {
  PostQuit();
  return Host(param).api.jsUndefined();
}

jsValue QueryNow(jsExecState es, void* param) {
  WindowHost& host = Host(param);
  Installer& installer = *host.state->installer;
  Log(LogTo::launcher, "%s: queryNow", Where().c_str());
  if (!installer.finished.load(std::memory_order_acquire)) {
    const uint64_t done = installer.doneBytes.load();
    Log(LogTo::launcher, "%s: todo=%" PRIu64 ", done=%" PRIu64, Where().c_str(), installer.todoBytes.load(), done);
    return host.api.jsDouble(static_cast<double>(done));
  }
  if (std::exchange(host.transferLeft, true)) return 0;
  AfterDownload(*host.state, PageOf(host, es));
  return 0;
}

jsValue QueryCheckCount(jsExecState, void* param) {
  WindowHost& host = Host(param);
  Log(LogTo::launcher, "%s: queryCheckCount", Where().c_str());
  return host.api.jsInt(host.state->installer->totalFiles.load());
}

jsValue QueryCheckNow(jsExecState es, void* param) {
  WindowHost& host = Host(param);
  Installer& installer = *host.state->installer;
  Log(LogTo::launcher, "%s: queryCheckNow", Where().c_str());
  if (installer.checkFailed.load(std::memory_order_acquire)) {
    // The page would poll a check that never ends: the user hears of it.
    ShowMessageBox("获取版本信息失败！", kErrorCaption);
    EndProcess(0);
  }
  if (!installer.checkDone.load(std::memory_order_acquire)) {
    Log(LogTo::launcher, "%s: check progress =%d / %d", Where().c_str(), installer.checkedFiles.load(),
        installer.totalFiles.load());
    return host.api.jsInt(installer.checkedFiles.load());
  }
  if (std::exchange(host.checkLeft, true)) return 0;
  AfterCheck(*host.state, PageOf(host, es));
  return 0;
}

// The functions with a fixed argument count log their name first and do
// nothing for another count.
bool Takes(const BrowserApi& api, jsExecState es, const char* logName, int count, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  Log(LogTo::launcher, "%s: %s ", Where(file, line).c_str(), logName);
  return api.jsArgCount(es) == count;
}

jsValue OpenUrlFunction(jsExecState es, void* param) {
  const BrowserApi& api = Host(param).api;
  if (!Takes(api, es, "OpenURL", 1)) return api.jsUndefined();
  const std::string url = api.jsToString(es, api.jsArg(es, 0));
  Log(LogTo::launcher, "%s: URL %s", Where().c_str(), Printable(url).c_str());
  if (!OpenUrl(url)) Log(LogTo::launcher, "%s: not opened (only http and https are)", Where().c_str());
  return 0;
}

jsValue SetCreateShortcut(jsExecState es, void* param) {
  WindowHost& host = Host(param);
  const BrowserApi& api = host.api;
  if (!Takes(api, es, "SetCreateShortcut", 1)) return api.jsUndefined();
  host.state->createShortcut = api.jsToBoolean(es, api.jsArg(es, 0));
  Log(LogTo::launcher, "%s: %d", Where().c_str(), host.state->createShortcut ? 1 : 0);
  return 0;
}

jsValue SetMoveRect(jsExecState es, void* param) {
  WindowHost& host = Host(param);
  const BrowserApi& api = host.api;
  if (!Takes(api, es, "setMoveRect", 4)) return api.jsUndefined();
  int v[4];
  for (int i = 0; i < 4; ++i) v[i] = api.jsToInt(es, api.jsArg(es, i));
  // Rectangle arithmetic as the window system does it: 32-bit, wrapping.
  host.drag.left = v[0];
  host.drag.top = v[1];
  host.drag.right = static_cast<int>(static_cast<unsigned>(v[0]) + static_cast<unsigned>(v[2]));
  host.drag.bottom = static_cast<int>(static_cast<unsigned>(v[1]) + static_cast<unsigned>(v[3]));
  host.drag.enabled = true;
  std::string values;
  for (int i = 0; i < 4; ++i) values += (i > 0 ? ", " : "") + std::to_string(static_cast<unsigned>(v[i]));
  Log(LogTo::launcher, "%s: %s", Where().c_str(), values.c_str());
  return 0;
}

// Called inside a catch handler: logs what escaped a callback as `name`.
void ReportEscaped(const char* name) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      Log(LogTo::launcher, "%s: %s failed: %s", Where().c_str(), name, Printable(error.what()).c_str());
    } catch (...) {
      Log(LogTo::launcher, "%s: %s failed", Where().c_str(), name);
    }
  } catch (...) {
    // Not even the log could be written; nothing is left to tell.
  }
}

// The engine calls back from inside GLib's main loop, which no exception may
// unwind: a callback that fails is logged and does nothing more.
void LoadEnd(wkeWebView, void*, const char* url) {
  try {
    Log(LogTo::launcher, "URL Load End: %s", Printable(url).c_str());
  } catch (...) {
    ReportEscaped("URL Load End");
  }
}

void LoadFailed(wkeWebView, void* param, const char* url) {
  try {
    Log(LogTo::launcher, "URL Load Failed: %s", Printable(url).c_str());
    if (IsServiceUrl(Host(param).state->settings, url)) ShowMessageBox("无法加载页面，请检查网络连接！", "网络异常");
  } catch (...) {
    ReportEscaped("URL Load Failed");
  }
}

struct NativeFunction {
  const char* name;
  jsNativeFunction fn;
  unsigned argCount;
};
constexpr NativeFunction kNativeFunctions[] = {
    {"onBtnLoginClick", OnLogin, 2},      {"onBtnRenewClick", OnRenew, 0},
    {"onBtnStartClick", OnStart, 0},      {"onBtnExitClick", OnExit, 0},
    {"queryNow", QueryNow, 0},            {"queryCheckCount", QueryCheckCount, 0},
    {"queryCheckNow", QueryCheckNow, 0},  {"openURL", OpenUrlFunction, 0},
    {"SetCreateShortcut", SetCreateShortcut, 0}, {"SetMoveRect", SetMoveRect, 0},
};

// What the engine calls for native function I: the function, and undefined
// for the page when it fails.
template <size_t I>
jsValue NativeEntry(jsExecState es, void* param) {
  try {
    // The engine has its own rule; this one holds whatever engine is
    // installed, and a web process that lies about its page cannot pass it.
    WindowHost& host = Host(param);
    if (const char* url = host.api.wkeGetURL(host.view); !IsServicePage(host.state->settings, url ? url : "")) {
      Log(LogTo::launcher, "%s: %s refused to a page outside the service: %s", Where().c_str(),
          kNativeFunctions[I].name, Printable(url ? url : "").c_str());
      return host.api.jsUndefined();
    }
    return kNativeFunctions[I].fn(es, param);
  } catch (...) {
    ReportEscaped(kNativeFunctions[I].name);
  }
  return Host(param).api.jsUndefined();
}

template <size_t... I>
void BindNativeFunctions(WindowHost& host, std::index_sequence<I...>) {
  (host.api.wkeJsBindFunction(kNativeFunctions[I].name, &NativeEntry<I>, &host, kNativeFunctions[I].argCount), ...);
}

}  // namespace

std::string FirstPageUrl(const Settings& settings) { return settings.serviceOrigin + "/page/login?channel=0"; }

bool IsServiceUrl(const Settings& settings, const std::string& url) {
  for (const std::string& origin : settings.webOrigins) {
    if (!origin.empty() && url.find(origin) != std::string::npos) return true;
  }
  return false;
}

bool IsServicePage(const Settings& settings, const std::string& url) {
  for (const std::string& origin : settings.webOrigins) {
    if (origin.empty() || url.size() < origin.size()) continue;
    const bool same = std::equal(origin.begin(), origin.end(), url.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (same && (url.size() == origin.size() || std::string_view("/?#").find(url[origin.size()]) != std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

int RunWindow(SetupState& state, const std::filesystem::path& library) {
  // Never destroyed: the process ends with the window.
  auto* host = new WindowHost;
  host->state = &state;
  // The engine trusts what the launcher's HTTPS trusts.
  if (!state.settings.caBundle.empty()) SetEnvironment("LUMACAST_BROWSER_CA_FILE", WideToUtf8(state.settings.caBundle.native()));
  // Only the service's own pages reach the native functions.
  std::string origins;
  for (const std::string& origin : state.settings.webOrigins) origins += (origins.empty() ? "" : " ") + origin;
  SetEnvironment("LUMACAST_BROWSER_ORIGINS", origins);
  std::string problem;
  if (!LoadBrowser(library, host->api, problem)) {
    ShowMessageBox("无法加载浏览器组件，请重新安装。\n" + Printable(problem), kErrorCaption);
    return 0;
  }
  if (const std::string missing = MissingOperation(host->api); !missing.empty()) return 0;
  const BrowserApi& api = host->api;
  host->view = api.wkeCreateWebWindow(WKE_WINDOW_TYPE_TRANSPARENT, nullptr, 0, 0, kWindowWidth, kWindowHeight);
  if (host->view == nullptr) {
    ShowMessageBox("无法创建窗口（没有可用的显示器）。", kErrorCaption);
    return 0;
  }
  api.wkeSetCookieEnabled(host->view, true);
  api.wkeSetMemoryCacheEnable(host->view, true);
  InstallWindowRules(api.wkeGetWindowHandle(host->view), &host->drag);
  Log(LogTo::launcher, "%s", Where().c_str());
  api.wkeMoveToCenter(host->view);
  api.wkeSetWindowTitleW(host->view, kWindowTitleW);
  BindNativeFunctions(*host, std::make_index_sequence<std::size(kNativeFunctions)>());
  api.wkeOnLoadUrlFail(host->view, LoadFailed, host);
  api.wkeOnLoadUrlEnd(host->view, LoadEnd, host);
  api.wkeLoadURL(host->view, FirstPageUrl(state.settings).c_str());
  api.wkeShowWindow(host->view, true);
  RunMessageLoop();
  return 0;
}

}  // namespace lumacast::launcher
