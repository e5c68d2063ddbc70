// A test double of the browser engine library for the Windows launcher: the
// wke/js operations the launcher uses, on a real top-level window, with the
// value-handle rules of our Linux engine. There is no HTML: a page script
// (the file named by LUMACAST_TEST_ENGINE_SCRIPT) says what each page does
// once it has loaded, in place of the service's page scripts:
//
//   fail URL              loads of URL fail (a page or a resource)
//   page PATH             the steps below belong to the page at PATH (path and
//                         query, as "goPage" names it)
//     call NAME ARG...    calls bound function NAME; ARG is "text", a whole
//                         number, true, false or undefined
//     poll MS NAME ARG... calls NAME every MS milliseconds until the page changes
//     wait MS             waits
//     load URL            the page loads a resource (a URL or a PATH)
//     go PATH             the page moves on by itself
//
// Every call and what it answered, every page function the launcher calls,
// and each load are printed as "engine: ..." lines on standard output.
// Built once more without jsCallGlobal (LUMACAST_TEST_ENGINE_PARTIAL): an
// engine that lacks an operation.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <lumacast/browser.h>

#define ENGINE_EXPORT extern "C" __declspec(dllexport)

namespace {

enum class Kind { undefined, integer, number, boolean, text, function };

struct Value {
  Kind kind = Kind::undefined;
  double number = 0;
  std::string text;  // the text, or the function's name
};

struct Step {
  std::string verb;  // call, poll, wait, load, go
  int ms = 0;
  std::string name;
  std::vector<Value> args;
};

struct Bound {
  jsNativeFunction fn;
  void* param;
};

}  // namespace

struct jsExecStateRecord {
  std::vector<jsValue> args;
};

struct wkeWebViewRecord {
  HWND window = nullptr;
  wkeLoadUrlEndCallback onEnd = nullptr;
  void* endParam = nullptr;
  wkeLoadUrlFailCallback onFail = nullptr;
  void* failParam = nullptr;
  std::string url;      // the page shown
  std::string pending;  // a navigation asked for, run from the message loop
  unsigned generation = 0;
  size_t step = 0;  // the next step of the page's script
  jsExecStateRecord global;
};

namespace {

constexpr UINT kNavigate = WM_APP + 1;
constexpr UINT kNextStep = WM_APP + 2;
constexpr UINT_PTR kStepTimer = 1;

std::vector<Value> values;  // handle h is values[h - 1]; 0 is undefined
int depth = 0;              // bound-function calls in progress
std::map<std::string, Bound> bound;
std::map<std::string, std::vector<Step>> pages;
std::set<std::string> failing;
wkeWebViewRecord* theView = nullptr;

void Print(const std::string& line) {
  const std::string text = "engine: " + line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

jsValue Make(Value value) {
  values.push_back(std::move(value));
  return static_cast<jsValue>(values.size());
}

const Value& At(jsValue handle) {
  static const Value undefined;
  if (handle <= 0 || static_cast<size_t>(handle) > values.size()) return undefined;
  return values[static_cast<size_t>(handle - 1)];
}

std::string Shown(const Value& value) {
  switch (value.kind) {
    case Kind::undefined:
      return "undefined";
    case Kind::integer:
    case Kind::number: {
      // Whole numbers (byte counts) in full.
      if (value.number == std::floor(value.number) && std::fabs(value.number) < 1e15) {
        return std::to_string(static_cast<long long>(value.number));
      }
      std::ostringstream out;
      out << value.number;
      return out.str();
    }
    case Kind::boolean:
      return value.number != 0 ? "true" : "false";
    case Kind::text:
      return "\"" + value.text + "\"";
    case Kind::function:
      return "function " + value.text;
  }
  return {};
}

// The text from its opening quote; the rest of `line` after it.
bool Argument(std::istringstream& in, Value& value) {
  in >> std::ws;
  if (in.peek() == '"') {
    in.get();
    value.kind = Kind::text;
    return static_cast<bool>(std::getline(in, value.text, '"'));
  }
  std::string word;
  if (!(in >> word)) return false;
  if (word == "true" || word == "false") {
    value.kind = Kind::boolean;
    value.number = word == "true";
  } else if (word == "undefined") {
    value.kind = Kind::undefined;
  } else {
    value.kind = Kind::integer;
    value.number = std::strtod(word.c_str(), nullptr);
  }
  return true;
}

void ReadScript() {
  const char* file = std::getenv("LUMACAST_TEST_ENGINE_SCRIPT");
  if (file == nullptr) return;
  std::ifstream in(file);
  std::string line, page;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb) || verb[0] == '#') continue;
    if (verb == "fail" || verb == "page") {
      std::string target;
      words >> target;
      if (verb == "fail") failing.insert(target);
      else page = target;
      continue;
    }
    Step step{verb, 0, {}, {}};
    if (verb == "poll" || verb == "wait") words >> step.ms;
    if (verb != "wait") words >> step.name;
    for (Value arg; Argument(words, arg); arg = Value{}) step.args.push_back(arg);
    pages[page].push_back(step);
  }
  Print("script " + std::string(file) + ": " + std::to_string(pages.size()) + " pages");
}

// "scheme://host[:port]" of a URL.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const size_t path = url.find('/', scheme + 3);
  return url.substr(0, path);
}

std::string PathOf(const std::string& url) { return url.substr(OriginOf(url).size()); }

std::string Absolute(const std::string& target) {
  return target.find("://") != std::string::npos ? target : OriginOf(theView->url) + target;
}

void Navigate(const std::string& url) {
  theView->pending = url;
  ++theView->generation;  // the old page's steps stop
  PostMessageW(theView->window, kNavigate, 0, 0);
}

// Reports the load of `url`; false when it failed.
bool Load(const std::string& url) {
  if (failing.count(url) != 0) {
    Print("load failed " + url);
    if (theView->onFail != nullptr) theView->onFail(theView, theView->failParam, url.c_str());
    return false;
  }
  Print("loaded " + url);
  if (theView->onEnd != nullptr) theView->onEnd(theView, theView->endParam, url.c_str());
  return true;
}

void CallBound(const Step& step) {
  const auto found = bound.find(step.name);
  if (found == bound.end()) {
    Print("call " + step.name + ": not a function");
    return;
  }
  jsExecStateRecord es;
  std::string shown;
  for (const Value& arg : step.args) {
    es.args.push_back(Make(arg));
    shown += (shown.empty() ? "" : ", ") + Shown(arg);
  }
  ++depth;
  const jsValue result = found->second.fn(&es, found->second.param);
  --depth;
  Print("call " + step.name + "(" + shown + ") = " + Shown(At(result)));
  // The values live until the outermost call returns to the page.
  if (depth == 0) values.clear();
}

// Runs the page's steps from the current one until one must wait.
void RunSteps() {
  const unsigned generation = theView->generation;
  const auto page = pages.find(PathOf(theView->url));
  if (page == pages.end()) return;
  while (theView->generation == generation && theView->step < page->second.size()) {
    const Step& step = page->second[theView->step];
    if (step.verb == "wait") {
      ++theView->step;
      SetTimer(theView->window, kStepTimer, static_cast<UINT>(step.ms), nullptr);
      return;
    }
    if (step.verb == "call" || step.verb == "poll") {
      CallBound(step);
      if (step.verb == "poll") {
        // Polled again unless the call moved the page on.
        if (theView->generation == generation) SetTimer(theView->window, kStepTimer, static_cast<UINT>(step.ms), nullptr);
        return;
      }
    } else if (step.verb == "load") {
      Load(Absolute(step.name));
    } else if (step.verb == "go") {
      Navigate(Absolute(step.name));
    } else {
      Print("unknown step " + step.verb);
    }
    ++theView->step;
  }
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kNavigate:
      if (theView->pending.empty()) return 0;
      theView->url = std::move(theView->pending);
      theView->pending.clear();
      theView->step = 0;
      KillTimer(window, kStepTimer);
      InvalidateRect(window, nullptr, TRUE);
      if (Load(theView->url)) RunSteps();
      return 0;
    case WM_TIMER:
      // A step waits while a call is in progress (a message box of the
      // launcher's runs its own loop inside the call).
      KillTimer(window, kStepTimer);
      if (depth == 0) RunSteps();
      else SetTimer(window, kStepTimer, 50, nullptr);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT all;
      GetClientRect(window, &all);
      HBRUSH blue = CreateSolidBrush(RGB(59, 79, 168));
      FillRect(dc, &all, blue);
      DeleteObject(blue);
      RECT card{40, 100, all.right - 40, all.bottom - 100};
      FillRect(dc, &card, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      const std::string text = "test engine: " + theView->url;
      TextOutA(dc, card.left + 20, card.top + 20, text.c_str(), static_cast<int>(text.size()));
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

ENGINE_EXPORT void wkeInitializeEx(const wkeSettings*) {
  ReadScript();
  WNDCLASSW type{};
  type.lpfnWndProc = &ViewProc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  type.lpszClassName = L"LumacastTestEngineView";
  RegisterClassW(&type);
}

ENGINE_EXPORT wkeWebView wkeCreateWebWindow(wkeWindowType type, wkeWindowHandle parent, int x, int y, int width,
                                            int height) {
  auto* view = new wkeWebViewRecord;
  view->window = CreateWindowExW(0, L"LumacastTestEngineView", L"", WS_POPUP, x, y, width, height,
                                 static_cast<HWND>(parent), nullptr, GetModuleHandleW(nullptr), nullptr);
  Print("window type " + std::to_string(static_cast<int>(type)) + ", " + std::to_string(width) + " x " +
        std::to_string(height));
  theView = view;
  return view;
}

ENGINE_EXPORT void wkeSetCookieEnabled(wkeWebView, bool enable) { Print(enable ? "cookies on" : "cookies off"); }
ENGINE_EXPORT void wkeSetMemoryCacheEnable(wkeWebView, bool enable) {
  Print(enable ? "memory cache on" : "memory cache off");
}
ENGINE_EXPORT wkeWindowHandle wkeGetWindowHandle(wkeWebView view) { return view->window; }

ENGINE_EXPORT void wkeMoveToCenter(wkeWebView view) {
  RECT box;
  GetWindowRect(view->window, &box);
  const int width = box.right - box.left, height = box.bottom - box.top;
  SetWindowPos(view->window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

ENGINE_EXPORT void wkeSetWindowTitleW(wkeWebView view, const wchar_t* title) { SetWindowTextW(view->window, title); }

ENGINE_EXPORT void wkeShowWindow(wkeWebView view, bool show) {
  ShowWindow(view->window, show ? SW_SHOW : SW_HIDE);
  UpdateWindow(view->window);
}

ENGINE_EXPORT void wkeJsBindFunction(const char* name, jsNativeFunction fn, void* param, unsigned int argCount) {
  bound[name] = Bound{fn, param};
  Print("bound " + std::string(name) + "/" + std::to_string(argCount));
}

ENGINE_EXPORT void wkeOnLoadUrlEnd(wkeWebView view, wkeLoadUrlEndCallback callback, void* param) {
  view->onEnd = callback;
  view->endParam = param;
}

ENGINE_EXPORT void wkeOnLoadUrlFail(wkeWebView view, wkeLoadUrlFailCallback callback, void* param) {
  view->onFail = callback;
  view->failParam = param;
}

ENGINE_EXPORT void wkeLoadURL(wkeWebView view, const char* url) {
  theView = view;
  Navigate(url);
}

ENGINE_EXPORT const char* wkeGetURL(wkeWebView view) { return view->url.c_str(); }

ENGINE_EXPORT jsExecState wkeGlobalExec(wkeWebView view) { return &view->global; }

ENGINE_EXPORT int jsArgCount(jsExecState es) { return static_cast<int>(es->args.size()); }

ENGINE_EXPORT jsValue jsArg(jsExecState es, int index) {
  return index >= 0 && static_cast<size_t>(index) < es->args.size() ? es->args[static_cast<size_t>(index)] : 0;
}

ENGINE_EXPORT const char* jsToString(jsExecState, jsValue value) {
  if (value <= 0 || static_cast<size_t>(value) > values.size()) return "undefined";
  Value& held = values[static_cast<size_t>(value - 1)];
  if (held.kind != Kind::text && held.kind != Kind::function) held.text = Shown(held);
  return held.text.c_str();
}

ENGINE_EXPORT int jsToInt(jsExecState, jsValue value) {
  const Value& held = At(value);
  if (held.kind == Kind::text) return std::atoi(held.text.c_str());
  return static_cast<int>(held.number);
}

ENGINE_EXPORT bool jsToBoolean(jsExecState, jsValue value) {
  const Value& held = At(value);
  if (held.kind == Kind::text) return !held.text.empty();
  return held.kind == Kind::function || held.number != 0;
}

ENGINE_EXPORT jsValue jsInt(int number) { return Make(Value{Kind::integer, static_cast<double>(number), {}}); }
ENGINE_EXPORT jsValue jsDouble(double number) { return Make(Value{Kind::number, number, {}}); }
ENGINE_EXPORT jsValue jsUndefined() { return 0; }
ENGINE_EXPORT jsValue jsString(jsExecState, const char* text) { return Make(Value{Kind::text, 0, text}); }

ENGINE_EXPORT jsValue jsGetGlobal(jsExecState, const char* name) {
  const std::string global = name;
  if (global != "goPage" && global != "loginCallback") return 0;
  return Make(Value{Kind::function, 0, global});
}

#ifndef LUMACAST_TEST_ENGINE_PARTIAL
// The page's own functions: "goPage" moves to the page at its path,
// "loginCallback" shows the result.
ENGINE_EXPORT jsValue jsCallGlobal(jsExecState, jsValue function, jsValue* args, int argCount) {
  const Value& target = At(function);
  const std::string argument = argCount > 0 ? At(args[0]).text : std::string();
  if (target.kind != Kind::function) {
    Print("called a value that is no function");
    return 0;
  }
  // A login result carries the session token: only its code is shown.
  std::string shown = argument;
  if (target.text == "loginCallback") {
    const size_t code = argument.find("\"code\"");
    const size_t digits = argument.find_first_of("-0123456789", code == std::string::npos ? argument.size() : code);
    shown = "code " + (digits == std::string::npos ? std::string("?")
                                                   : argument.substr(digits, argument.find_first_not_of("-0123456789", digits) - digits));
  }
  Print(target.text + "(" + shown + ")" + (depth > 0 ? " inside a call" : ""));
  if (target.text == "goPage") Navigate(Absolute(argument));
  return 0;
}
#endif
