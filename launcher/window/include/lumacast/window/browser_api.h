// The browser engine, loaded by its full path as the launcher finds it in the
// install root ("mb.dll"), with every operation looked up by name.
#pragma once

#include <filesystem>
#include <string>

#include <lumacast/browser.h>
#include <lumacast/shared_library.h>

namespace lumacast::window {

// One pointer per operation; null for an operation the library lacks. The
// library stays loaded for as long as this lives (the window host's, which
// is the process's).
struct BrowserApi {
#define LUMACAST_WKE_POINTER(name, ret, params) name##Fn name = nullptr;
  LUMACAST_WKE_OPERATIONS(LUMACAST_WKE_POINTER)
#undef LUMACAST_WKE_POINTER
  lumacastAllowOriginsFn lumacastAllowOrigins = nullptr;  // ours alone; null without a word
  SharedLibrary library;
};

// Loads the library, looks up wkeInitializeEx and calls it (no settings),
// then looks up every operation in the order of lumacast/browser.h. Each missing
// one shows "wke api not found" with its name as the caption, and loading
// goes on; lumacastAllowOrigins comes last and may be missing. False, with
// the loader's reason in `problem`, when the library cannot be loaded at all.
bool LoadBrowser(const std::filesystem::path& library, BrowserApi& api, std::string& problem);

// The name of the first operation the library lacks, empty when it has all.
std::string MissingOperation(const BrowserApi& api);

}  // namespace lumacast::window
