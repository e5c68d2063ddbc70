/*
 * Owns the one Module, created on first use, and delivers debug messages with the callback copied
 * under the lock.
 */
#include "module.h"

namespace outpane {

Module& State() {
  // Built once, on the first call from any thread.
  static Module module;
  return module;
}

WindowRecord* FindRecord(Module& m, HWND window) {
  const auto it = m.windowsByHandle.find(window);
  return it == m.windowsByHandle.end() ? nullptr : &it->second;
}

void Report(const char* message) {
  OutpaneDebugFunction function;
  {
    Module& m = State();
    std::lock_guard<std::mutex> lock(m.lock);
    function = m.debugFunction;
  }
  if (function != nullptr) function(message);
}

}  // namespace outpane
