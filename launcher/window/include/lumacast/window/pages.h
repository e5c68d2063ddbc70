// What the launcher's window is handed: the page to open, the origins whose
// pages may call native functions, and the native functions of the program
// that fills it in (setup's page functions). Declarations alone, so that the
// page functions build without the window.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <lumacast/browser.h>

namespace lumacast::window {

// One call of a native function by the page, as its function sees it; valid
// during the call.
class NativeCall {
 public:
  virtual int ArgCount() const = 0;
  virtual std::string StringArg(int index) const = 0;
  virtual int IntArg(int index) const = 0;
  virtual bool BooleanArg(int index) const = 0;
  virtual jsValue Int(int number) const = 0;
  virtual jsValue Double(double number) const = 0;
  virtual jsValue Undefined() const = 0;
  // Calls the page's global `function` with one string, inside this call.
  virtual void CallPage(std::string_view function, const std::string& argument) const = 0;

 protected:
  ~NativeCall() = default;
};

// A native function: its name in the pages, what runs (with the table's
// `context`) and the argument count the engine is told.
struct PageFunction {
  const char* name;
  jsValue (*run)(const NativeCall& call, void* context);
  unsigned argCount;
};

struct WindowPages {
  std::string firstPage;
  // Only their pages reach the native functions; a failed load naming one
  // is shown to the user.
  std::vector<std::string> origins;
  // Trusted by the engine besides the system's CAs; empty for none.
  std::filesystem::path caBundle;
  // Beside the window's own ("onBtnExitClick", "SetMoveRect").
  std::span<const PageFunction> functions;
  void* context = nullptr;
};

}  // namespace lumacast::window
