/*
 * Hosts the launcher's pages in the engine's window and binds the native functions those pages
 * call. RunPageWindow loads the engine, creates the window and binds every entry of
 * kNativeFunctions with one heap PageHost as their shared parameter. It then loads the login page
 * and runs the message loop. The bound functions reach the setup state through that PageHost: the
 * check and download handlers read the installer's atomics and, once a phase ends, send the page
 * on by calling its global goPage. The page keeps polling queryCheckNow and queryNow, so
 * PageHost's one-shot flags stop each phase's closing step from running twice.
 */
#include "lumacast/page/page_host.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "lumacast/launcher/log.h"
#include "lumacast/page/window.h"
#include "lumacast/setup/launch.h"
#include "lumacast/setup/login.h"

namespace lumacast::launcher {

namespace {

// State shared by every bound function and load callback, created in RunPageWindow and never
// freed.
struct PageHost {
  EngineApi api;
  SetupState* state = nullptr;
  wkeWebView view = nullptr;
  // Filled by SetMoveRect and read by the window rules installed in RunPageWindow, which hold its
  // address.
  DragArea drag;
  // The page polls every 300 ms until its navigation commits: the step that
  // sends it on runs once.
  bool checkLeft = false;
  bool transferLeft = false;
};

// Recovers the PageHost passed as the parameter of a bound function or load callback.
PageHost& Host(void* param) { return *static_cast<PageHost*>(param); }

// Calls a global function of the page with one string, inside whatever call
// of the page is in progress (or from the top when none is).
void CallPage(PageHost& host, jsExecState es, std::string_view function, const std::string& argument) {
  const EngineApi& api = host.api;
  // A null state means no page call is in progress, so the view's global state is used.
  if (es == nullptr) es = api.wkeGlobalExec(host.view);
  const jsValue target = api.jsGetGlobal(es, std::string(function).c_str());
  jsValue arg = api.jsString(es, argument.c_str());
  api.jsCallGlobal(es, target, &arg, 1);
}

jsValue OnLogin(jsExecState es, void* param) {
  PageHost& host = Host(param);
  const EngineApi& api = host.api;
  const std::string account = api.jsToString(es, api.jsArg(es, 0));
  const std::string password = api.jsToString(es, api.jsArg(es, 1));
  // The reporter captures es, so page calls made by Login use this call's execution state.
  Login(*host.state, account, password,
        [&host, es](std::string_view function, const std::string& argument) { CallPage(host, es, function, argument); });
  return api.jsUndefined();
}

jsValue OnRenew(jsExecState, void* param) {
  PageHost& host = Host(param);
  // Hands the page the number StartDownloadPass returns.
  return host.api.jsDouble(static_cast<double>(StartDownloadPass(*host.state->installer, &ReportDownloadFailure)));
}

jsValue OnStart(jsExecState, void* param) { StartMainProgram(*Host(param).state); }

jsValue OnExit(jsExecState, void* param) {
  PostQuit();
  return Host(param).api.jsUndefined();
}

jsValue QueryNow(jsExecState es, void* param) {
  PageHost& host = Host(param);
  Installer& installer = *host.state->installer;
  LogVerbose(Where() + ": queryNow");
  // Until the download ends, each poll returns the bytes done so far.
  if (!installer.finished.load(std::memory_order_acquire)) {
    const uint64_t done = installer.doneBytes.load();
    LogVerbose(Where() + ": todo=" + std::to_string(installer.todoBytes.load()) + ", done=" + std::to_string(done));
    return host.api.jsDouble(static_cast<double>(done));
  }
  // std::exchange sets the flag and returns its old value: the first finished poll runs the steps
  // below, and every later one returns 0.
  if (std::exchange(host.transferLeft, true)) return 0;
  FinishInstall(*host.state);
  // A fresh install does not start the main program; both cases send the page to /page/quit.
  if (!host.state->freshInstall) {
    LogVerbose(Where() + ": starting");
    StartMainProgram(*host.state);
  }
  LogVerbose(Where() + ": finishing");
  CallPage(host, es, "goPage", "/page/quit");
  return 0;
}

jsValue QueryCheckCount(jsExecState, void* param) {
  PageHost& host = Host(param);
  LogVerbose(Where() + ": queryCheckCount");
  return host.api.jsInt(host.state->installer->totalFiles.load());
}

jsValue QueryCheckNow(jsExecState es, void* param) {
  PageHost& host = Host(param);
  Installer& installer = *host.state->installer;
  LogVerbose(Where() + ": queryCheckNow");
  if (installer.checkFailed.load(std::memory_order_acquire)) {
    // The page would poll a check that never ends: the user hears of it.
    ShowMessageBox("获取版本信息失败！", kErrorCaption);
    EndProcess(0);
  }
  // While checking, each poll returns the count of files checked so far, such as 12 while
  // totalFiles is 40.
  if (!installer.checkDone.load(std::memory_order_acquire)) {
    LogVerbose(Where() + ": check progress =" + std::to_string(installer.checkedFiles.load()) + " / " +
               std::to_string(installer.totalFiles.load()));
    return host.api.jsInt(installer.checkedFiles.load());
  }
  // The same one-shot pattern as transferLeft in QueryNow, using the check's own flag.
  if (std::exchange(host.checkLeft, true)) return 0;
  // A non-empty files list in the manifest means something must be downloaded: a fresh install
  // goes to /page/download, an existing one to /page/upgrade.
  if (!installer.manifest["files"].empty()) {
    LogVerbose(Where() + ": need Update");
    CallPage(host, es, "goPage", host.state->freshInstall ? "/page/download" : "/page/upgrade");
    return 0;
  }
  LogVerbose(Where() + ": starting");
  if (!host.state->freshInstall) StartMainProgram(*host.state);
  CallPage(host, es, "goPage", "/page/quit");
  return 0;
}

// The functions with a fixed argument count log their name first and do
// nothing for another count.
bool Takes(const EngineApi& api, jsExecState es, const char* logName, int count, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  // The name is logged before the count is compared, so a call with the wrong count still appears
  // in the log.
  LogVerbose(Where(file, line) + ": " + logName + " ");
  return api.jsArgCount(es) == count;
}

jsValue OpenUrlFunction(jsExecState es, void* param) {
  const EngineApi& api = Host(param).api;
  if (!Takes(api, es, "OpenURL", 1)) return api.jsUndefined();
  const std::string url = api.jsToString(es, api.jsArg(es, 0));
  LogVerbose(Where() + ": URL " + Printable(url));
  // A false result from OpenUrl is only logged; the page gets 0 either way.
  if (!OpenUrl(url)) LogVerbose(Where() + ": not opened (only http and https are)");
  return 0;
}

jsValue SetCreateShortcut(jsExecState es, void* param) {
  PageHost& host = Host(param);
  const EngineApi& api = host.api;
  if (!Takes(api, es, "SetCreateShortcut", 1)) return api.jsUndefined();
  host.state->createShortcut = api.jsToBoolean(es, api.jsArg(es, 0));
  LogVerbose(Where() + ": " + (host.state->createShortcut ? "1" : "0"));
  return 0;
}

jsValue SetMoveRect(jsExecState es, void* param) {
  PageHost& host = Host(param);
  const EngineApi& api = host.api;
  if (!Takes(api, es, "setMoveRect", 4)) return api.jsUndefined();
  int v[4];
  for (int i = 0; i < 4; ++i) v[i] = api.jsToInt(es, api.jsArg(es, i));
  // Rectangle arithmetic as the window system does it: 32-bit, wrapping.
  host.drag.left = v[0];
  host.drag.top = v[1];
  // Adding in unsigned wraps instead of overflowing: left 10 and width 300 give right 310, while
  // left 2147483647 and width 1 give -2147483648.
  host.drag.right = static_cast<int>(static_cast<unsigned>(v[0]) + static_cast<unsigned>(v[2]));
  host.drag.bottom = static_cast<int>(static_cast<unsigned>(v[1]) + static_cast<unsigned>(v[3]));
  // From here on the window rules see a drag area.
  host.drag.enabled = true;
  std::string values;
  // Logged as unsigned, so -1 appears as 4294967295.
  for (int i = 0; i < 4; ++i) values += (i > 0 ? ", " : "") + std::to_string(static_cast<unsigned>(v[i]));
  LogVerbose(Where() + ": " + values);
  return 0;
}

void LoadEnd(wkeWebView, void*, const char* url) { LogVerbose("URL Load End: " + Printable(url)); }

void LoadFailed(wkeWebView, void* param, const char* url) {
  LogVerbose("URL Load Failed: " + Printable(url));
  // Only failures of the service's own pages reach the user; all others are just logged.
  if (IsServiceUrl(Host(param).state->settings, url)) ShowMessageBox("无法加载页面，请检查网络连接！", "网络异常");
}

struct NativeFunction {
  const char* name;
  jsNativeFunction fn;
  unsigned argCount;
};
// Each argCount is handed to wkeJsBindFunction as it stands; openURL, SetCreateShortcut and
// SetMoveRect also check the real count through Takes.
constexpr NativeFunction kNativeFunctions[] = {
    {"onBtnLoginClick", OnLogin, 2},      {"onBtnRenewClick", OnRenew, 0},
    {"onBtnStartClick", OnStart, 0},      {"onBtnExitClick", OnExit, 0},
    {"queryNow", QueryNow, 0},            {"queryCheckCount", QueryCheckCount, 0},
    {"queryCheckNow", QueryCheckNow, 0},  {"openURL", OpenUrlFunction, 0},
    {"SetCreateShortcut", SetCreateShortcut, 0}, {"SetMoveRect", SetMoveRect, 0},
};

std::wstring WideTitle() {
  // Converts the UTF-8 title to UCS-4 code points, whose 32-bit units are then read as wchar_t.
  gunichar* wide = g_utf8_to_ucs4(kWindowTitle, -1, nullptr, nullptr, nullptr);
  std::wstring title(reinterpret_cast<const wchar_t*>(wide));
  g_free(wide);
  return title;
}

}  // namespace

std::string FirstPageUrl(const Settings& settings) { return settings.serviceOrigin + "/page/login?channel=0"; }

bool IsServiceUrl(const Settings& settings, const std::string& url) {
  for (const std::string& origin : settings.webOrigins) {
    // A substring match anywhere in the URL; empty origins are skipped because they would match
    // every URL.
    if (!origin.empty() && url.find(origin) != std::string::npos) return true;
  }
  return false;
}

// Returns 0 on every path, failures included, which are reported by message box (a missing
// operation by LoadEngine's lookup).
int RunPageWindow(SetupState& state, const std::filesystem::path& library) {
  // Never destroyed: the process ends with the window.
  auto* host = new PageHost;
  host->state = &state;
  // The engine trusts what the launcher's HTTPS trusts.
  if (!state.settings.caBundle.empty()) setenv("LUMACAST_WKE_CA_FILE", state.settings.caBundle.c_str(), 1);
  // Only the service's own pages reach the native functions.
  std::string origins;
  // Origins are joined by single spaces: {"a", "b"} becomes "a b".
  for (const std::string& origin : state.settings.webOrigins) origins += (origins.empty() ? "" : " ") + origin;
  // Both variables are set before the engine is loaded, so it sees them.
  setenv("LUMACAST_WKE_ORIGINS", origins.c_str(), 1);
  std::string problem;
  if (!LoadEngine(library, host->api, problem)) {
    ShowMessageBox("无法加载浏览器组件，请重新安装。\n" + Printable(problem), kErrorCaption);
    return 0;
  }
  // Stops quietly, since the lookup in LoadEngine already showed which name was missing.
  if (const std::string missing = MissingOperation(host->api); !missing.empty()) return 0;
  const EngineApi& api = host->api;
  host->view = api.wkeCreateWebWindow(WKE_WINDOW_TYPE_TRANSPARENT, nullptr, 0, 0, kWindowWidth, kWindowHeight);
  if (host->view == nullptr) {
    ShowMessageBox("无法创建窗口（没有可用的显示器）。", kErrorCaption);
    return 0;
  }
  api.wkeSetCookieEnabled(host->view, true);
  api.wkeSetMemoryCacheEnable(host->view, true);
  // The rules receive the drag area's address, which SetMoveRect fills once a page calls it.
  InstallWindowRules(api.wkeGetWindowHandle(host->view), &host->drag);
  LogVerbose(Where());
  api.wkeMoveToCenter(host->view);
  api.wkeSetWindowTitleW(host->view, WideTitle().c_str());
  // Bound before the first load so that the login page finds every function.
  for (const NativeFunction& function : kNativeFunctions) {
    api.wkeJsBindFunction(function.name, function.fn, host, function.argCount);
  }
  api.wkeOnLoadUrlFail(host->view, LoadFailed, host);
  api.wkeOnLoadUrlEnd(host->view, LoadEnd, host);
  api.wkeLoadURL(host->view, FirstPageUrl(state.settings).c_str());
  api.wkeShowWindow(host->view, true);
  // Blocks in the message loop, and the function returns 0 once the loop ends.
  RunMessageLoop();
  return 0;
}

}  // namespace lumacast::launcher
