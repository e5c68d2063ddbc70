// The window system's part of the window host (Win32): a subclass on the
// engine's window for the drag strip and the close rule, its small icon, and
// the message loop.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h: it relies on its types.
#include <commctrl.h>

#include "lumacast/core/process.h"
#include "lumacast/window/window_system.h"

namespace lumacast::window {

namespace {

constexpr UINT_PTR kSubclassId = 1;
constexpr int kIconGroup = 102;

LRESULT CALLBACK WindowRules(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  switch (message) {
    case WM_NCHITTEST: {
      const auto* area = reinterpret_cast<const DragArea*>(data);
      // Screen coordinates, signed: a second monitor may lie left of the first.
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (area->enabled && ScreenToClient(window, &at) && area->Contains(at.x, at.y)) return HTCAPTION;
      break;
    }
    case WM_CLOSE:
      core::EndProcess(0);
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

void InstallWindowRules(void* window, const DragArea* area) {
  const auto handle = static_cast<HWND>(window);
  SetWindowSubclass(handle, &WindowRules, kSubclassId, reinterpret_cast<DWORD_PTR>(area));
  const HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (icon != nullptr) SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void PostQuit() { PostQuitMessage(0); }

}  // namespace lumacast::window
