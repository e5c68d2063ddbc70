// The launcher's window: the service's pages in the browser engine, a
// draggable strip, the ten native functions the pages call, the two page
// functions the launcher calls ("goPage", "loginCallback") and the load
// notifications.
#pragma once

#include <filesystem>
#include <string>

#include "lumacast/window/browser_api.h"
#include "lumacast/setup/startup.h"

namespace lumacast::launcher {

inline constexpr char kWindowTitle[] = "Lumacast安装程序";
inline constexpr wchar_t kWindowTitleW[] = L"Lumacast安装程序";
inline constexpr int kWindowWidth = 1080;
inline constexpr int kWindowHeight = 720;

// Client coordinates; a point is inside when left <= x < right and
// top <= y < bottom.
struct DragArea {
  int left = 0;
  int top = 0;
  int right = 1020;
  int bottom = 60;
  bool enabled = true;

  bool Contains(int x, int y) const { return enabled && x >= left && x < right && y >= top && y < bottom; }
};

// The first page: serviceOrigin + "/page/login?channel=0".
std::string FirstPageUrl(const Settings& settings);

// Whether a failed load is the service's own (any of `webOrigins` is part of
// the URL): only those are shown to the user.
bool IsServiceUrl(const Settings& settings, const std::string& url);

// Whether a page at `url` is the service's own: its scheme and host (and
// port) are one of `webOrigins` (letter case aside), followed by nothing or
// by its path, query or fragment. Only such pages reach the native functions.
bool IsServicePage(const Settings& settings, const std::string& url);

// Loads the engine from `library`, opens the window on the first page and
// runs the message loop until the page asks to exit. Returns the exit code.
// The process may also end inside (window closed, main program started).
int RunWindow(SetupState& state, const std::filesystem::path& library);

}  // namespace lumacast::launcher
