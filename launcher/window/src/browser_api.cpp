/*
 * Fills a BrowserApi from the engine library: the initialiser is resolved and run first, then
 * every listed operation, and MissingOperation later names the first gap.
 */
#include "lumacast/window/browser_api.h"

#include <string_view>

#include "lumacast/core/native_text.h"
#include "lumacast/dialogs/dialogs.h"

namespace lumacast::window {

bool LoadBrowser(const std::filesystem::path& library, BrowserApi& api, std::string& problem) {
  if (!api.library.Open(core::WideToUtf8(library.native()))) {
    problem = api.library.Error();
    return false;
  }
  auto find = [&api](const char* name) {
    void* symbol = api.library.Find(name);
    if (symbol == nullptr) dialogs::ShowMessageBox("wke api not found", name);
    return symbol;
  };
  api.wkeInitializeEx = reinterpret_cast<wkeInitializeExFn>(find("wkeInitializeEx"));
  if (api.wkeInitializeEx != nullptr) api.wkeInitializeEx(nullptr);
// Skips wkeInitializeEx, already looked up above, so a missing initialiser shows its box once, not
// twice.
#define LUMACAST_WKE_FIND(name, ret, params) \
  if (#name != std::string_view("wkeInitializeEx")) api.name = reinterpret_cast<name##Fn>(find(#name));
  LUMACAST_WKE_OPERATIONS(LUMACAST_WKE_FIND)
#undef LUMACAST_WKE_FIND
  api.lumacastAllowOrigins = reinterpret_cast<lumacastAllowOriginsFn>(api.library.Find("lumacastAllowOrigins"));
  return true;
}

std::string MissingOperation(const BrowserApi& api) {
#define LUMACAST_WKE_CHECK(name, ret, params) \
  if (api.name == nullptr) return #name;
  // Checks in list order, so the first missing operation is named; lumacastAllowOrigins is not in
  // the list and never counts.
  LUMACAST_WKE_OPERATIONS(LUMACAST_WKE_CHECK)
#undef LUMACAST_WKE_CHECK
  return {};
}

}  // namespace lumacast::window
