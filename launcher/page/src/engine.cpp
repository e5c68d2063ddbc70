/*
 * Opens the engine library and fills an EngineApi table with its operations by symbol name. The
 * initializer is looked up and called before any other operation is resolved. A symbol that cannot
 * be found shows a message and leaves its entry null without failing LoadEngine, so
 * MissingOperation must be asked afterwards.
 */
#include "lumacast/page/engine.h"

#include <dlfcn.h>

#include "lumacast/launcher/platform.h"

namespace lumacast::launcher {

bool LoadEngine(const std::filesystem::path& library, EngineApi& api, std::string& problem) {
  // RTLD_NOW: a library that cannot resolve its own dependencies fails here,
  // not at the first call.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    problem = reason != nullptr ? reason : "cannot be loaded";
    return false;
  }
  auto find = [handle](const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) ShowMessageBox("wke api not found", name);
    return symbol;
  };
  api.wkeInitializeEx = reinterpret_cast<wkeInitializeExFn>(find("wkeInitializeEx"));
  if (api.wkeInitializeEx != nullptr) api.wkeInitializeEx(nullptr);
// wkeInitializeEx is skipped here, having been looked up and called above.
#define LUMACAST_WKE_FIND(name, ret, params) \
  if (#name != std::string_view("wkeInitializeEx")) api.name = reinterpret_cast<name##Fn>(find(#name));
  LUMACAST_WKE_OPERATIONS(LUMACAST_WKE_FIND)
#undef LUMACAST_WKE_FIND
  return true;
}

std::string MissingOperation(const EngineApi& api) {
#define LUMACAST_WKE_CHECK(name, ret, params) \
  if (api.name == nullptr) return #name;
  LUMACAST_WKE_OPERATIONS(LUMACAST_WKE_CHECK)
#undef LUMACAST_WKE_CHECK
  return {};
}

}  // namespace lumacast::launcher
