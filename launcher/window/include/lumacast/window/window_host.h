// The launcher's window: the service's pages in the browser engine, a
// draggable strip, the native functions the pages call (the program's, and
// the window's own "onBtnExitClick" and "SetMoveRect"), the page functions
// the program calls through them, and the load notifications.
#pragma once

#include <filesystem>

#include "lumacast/window/browser_api.h"
#include "lumacast/window/pages.h"

namespace lumacast::window {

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

// Loads the engine from `engineLibrary`, opens the window on the first page
// and runs the message loop until the page asks to exit. Returns the exit
// code. The process may also end inside (window closed, main program
// started). `pages` (and its functions' context) outlive the process.
int RunWindow(const WindowPages& pages, const std::filesystem::path& engineLibrary);

}  // namespace lumacast::window
