#include "lumacast/window/window_host.h"

#include <optional>
#include <string_view>
#include <vector>

#include "lumacast/core/desktop.h"
#include "lumacast/dialogs/dialogs.h"
#include "lumacast/core/environment.h"
#include "lumacast/core/log.h"
#include "lumacast/core/process.h"
#include "lumacast/origin.h"
#include "lumacast/thrown.h"
#include "lumacast/window/window_system.h"

namespace lumacast::window {

namespace {

struct WindowHost;

// What the engine hands back to a native function: the window and which
// function it is.
struct Binding {
  WindowHost* host;
  PageFunction function;
  void* context;
};

struct WindowHost {
  BrowserApi api;
  const WindowPages* pages = nullptr;
  wkeWebView view = nullptr;
  DragArea drag;
  std::vector<Binding> bindings;
};

// One call of a native function, inside the page's call `es`.
class EngineCall final : public NativeCall {
 public:
  EngineCall(WindowHost& host, jsExecState es) : host_(host), api_(host.api), es_(es) {}

  int ArgCount() const override { return api_.jsArgCount(es_); }
  std::string StringArg(int index) const override { return api_.jsToString(es_, api_.jsArg(es_, index)); }
  int IntArg(int index) const override { return api_.jsToInt(es_, api_.jsArg(es_, index)); }
  bool BooleanArg(int index) const override { return api_.jsToBoolean(es_, api_.jsArg(es_, index)); }
  jsValue Int(int number) const override { return api_.jsInt(number); }
  jsValue Double(double number) const override { return api_.jsDouble(number); }
  jsValue Undefined() const override { return api_.jsUndefined(); }

  // Inside whatever call of the page is in progress (or from the top when
  // none is).
  void CallPage(std::string_view function, const std::string& argument) const override {
    const jsExecState es = es_ != nullptr ? es_ : api_.wkeGlobalExec(host_.view);
    const jsValue target = api_.jsGetGlobal(es, std::string(function).c_str());
    jsValue arg = api_.jsString(es, argument.c_str());
    api_.jsCallGlobal(es, target, &arg, 1);
  }

 private:
  WindowHost& host_;
  const BrowserApi& api_;
  jsExecState es_;
};

WindowHost& Host(void* context) { return *static_cast<WindowHost*>(context); }

jsValue OnExit(const NativeCall& call, void*) {
  PostQuit();
  return call.Undefined();
}

jsValue SetMoveRect(const NativeCall& call, void* context) {
  WindowHost& host = Host(context);
  Log(LogTo::launcher, "%s: setMoveRect ", core::Where().c_str());
  if (call.ArgCount() != 4) return call.Undefined();
  int v[4];
  for (int i = 0; i < 4; ++i) v[i] = call.IntArg(i);
  // Rectangle arithmetic as the window system does it: 32-bit, wrapping.
  host.drag.left = v[0];
  host.drag.top = v[1];
  host.drag.right = static_cast<int>(static_cast<unsigned>(v[0]) + static_cast<unsigned>(v[2]));
  host.drag.bottom = static_cast<int>(static_cast<unsigned>(v[1]) + static_cast<unsigned>(v[3]));
  host.drag.enabled = true;
  std::string values;
  for (int i = 0; i < 4; ++i) values += (i > 0 ? ", " : "") + std::to_string(static_cast<unsigned>(v[i]));
  Log(LogTo::launcher, "%s: %s", core::Where().c_str(), values.c_str());
  return 0;
}

constexpr PageFunction kWindowFunctions[] = {
    {"onBtnExitClick", OnExit, 0},
    {"SetMoveRect", SetMoveRect, 0},
};

// Called inside a catch handler: logs what escaped a callback as `name`.
void ReportEscaped(const char* name) noexcept {
  try {
    const std::optional<std::string> what = ThrownText();
    Log(LogTo::launcher, "%s: %s failed%s%s", core::Where().c_str(), name, what ? ": " : "", what ? what->c_str() : "");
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
    if (IsServiceUrl(Host(param).pages->origins, url))
      dialogs::ShowMessageBox("无法加载页面，请检查网络连接！", "网络异常");
  } catch (...) {
    ReportEscaped("URL Load Failed");
  }
}

// What the engine calls for every native function: the function, and
// undefined for the page when it fails.
jsValue NativeEntry(jsExecState es, void* param) {
  const Binding& binding = *static_cast<const Binding*>(param);
  WindowHost& host = *binding.host;
  try {
    // The engine may have a rule of its own; this one holds whatever engine
    // is installed, and a web process that lies about its page cannot pass it.
    if (const char* url = host.api.wkeGetURL(host.view); !IsServicePage(host.pages->origins, url ? url : "")) {
      Log(LogTo::launcher, "%s: %s refused to a page outside the service: %s", core::Where().c_str(),
          binding.function.name, Printable(url ? url : "").c_str());
      return host.api.jsUndefined();
    }
    return binding.function.run(EngineCall(host, es), binding.context);
  } catch (...) {
    ReportEscaped(binding.function.name);
  }
  return host.api.jsUndefined();
}

void BindNativeFunctions(WindowHost& host) {
  for (const PageFunction& function : host.pages->functions)
    host.bindings.push_back({&host, function, host.pages->context});
  for (const PageFunction& function : kWindowFunctions) host.bindings.push_back({&host, function, &host});
  // Bound once the vector holds them all: the engine keeps their addresses.
  for (Binding& binding : host.bindings) {
    host.api.wkeJsBindFunction(binding.function.name, &NativeEntry, &binding, binding.function.argCount);
  }
}

// The origins the engine is to hold too, where it can (engines of other
// makers cannot; the rule above holds anyway).
void AllowOrigins(const WindowHost& host) {
  if (host.api.lumacastAllowOrigins == nullptr) return;
  std::vector<const char*> origins;
  for (const std::string& origin : host.pages->origins) origins.push_back(origin.c_str());
  host.api.lumacastAllowOrigins(origins.data(), static_cast<int>(origins.size()));
}

}  // namespace

int RunWindow(const WindowPages& pages, const std::filesystem::path& engineLibrary) {
  // Never destroyed: the process ends with the window.
  auto* host = new WindowHost;
  host->pages = &pages;
  // The engine trusts what the launcher's HTTPS trusts.
  if (!pages.caBundle.empty())
    core::SetEnvironment("LUMACAST_BROWSER_CA_FILE", core::WideToUtf8(pages.caBundle.native()));
  std::string problem;
  if (!LoadBrowser(engineLibrary, host->api, problem)) {
    dialogs::ShowMessageBox("无法加载浏览器组件，请重新安装。\n" + Printable(problem), dialogs::kErrorCaption);
    return 0;
  }
  if (const std::string missing = MissingOperation(host->api); !missing.empty()) return 0;
  const BrowserApi& api = host->api;
  AllowOrigins(*host);
  host->view = api.wkeCreateWebWindow(WKE_WINDOW_TYPE_TRANSPARENT, nullptr, 0, 0, kWindowWidth, kWindowHeight);
  if (host->view == nullptr) {
    dialogs::ShowMessageBox("无法创建窗口（没有可用的显示器）。", dialogs::kErrorCaption);
    return 0;
  }
  api.wkeSetCookieEnabled(host->view, true);
  api.wkeSetMemoryCacheEnable(host->view, true);
  InstallWindowRules(api.wkeGetWindowHandle(host->view), &host->drag);
  Log(LogTo::launcher, "%s", core::Where().c_str());
  api.wkeMoveToCenter(host->view);
  api.wkeSetWindowTitleW(host->view, kWindowTitleW);
  BindNativeFunctions(*host);
  api.wkeOnLoadUrlFail(host->view, LoadFailed, host);
  api.wkeOnLoadUrlEnd(host->view, LoadEnd, host);
  api.wkeLoadURL(host->view, pages.firstPage.c_str());
  api.wkeShowWindow(host->view, true);
  RunMessageLoop();
  return 0;
}

}  // namespace lumacast::window
