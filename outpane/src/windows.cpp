// The windows: creation, the script thread's table operations and the window
// procedure (edge resizing, dragging, the stay-on-top menu, the framed toggle,
// closing only on request). See module.h for the lock rules.
#include <windows.h>
#include <windowsx.h>

#include "module.h"

namespace outpane {
namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr DWORD kFrameEdges = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;

// The window of `id`; null for an unknown id or one whose window failed.
HWND WindowOf(Module& m, int id) {
  const auto it = m.windowsById.find(id);
  return it == m.windowsById.end() ? nullptr : it->second;
}

HWND CreateOutpaneWindow(const wchar_t* name, int width, int height, bool popup) {
  const wchar_t* title = name == nullptr || name[0] == L'\0' ? L" " : name;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_WINLOGO));
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = title;
  // Fails while a window of this name is still open, so the register below
  // fails too: one open window per name.
  UnregisterClassW(title, instance);
  if (RegisterClassExW(&windowClass) == 0) {
    Report(kRegisterClassError);
    return nullptr;
  }

  RECT outer{0, 0, width, height};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  const HWND window = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_WINDOWEDGE, title, title,
                                      WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, outer.right - outer.left,
                                      outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    Report("CreateWindowEx error!");
    return nullptr;
  }
  if (popup) {
    SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP);
    SetWindowPos(window, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);

  Module& m = State();
  Lock lock(m.lock);
  // Replaces the empty record that messages sent during creation made.
  WindowRecord& record = m.windowsByHandle[window];
  record = WindowRecord{};
  record.width = width;
  record.height = height;
  record.framed = !popup;
  return window;
}

// Marks the window's close as requested; call under the lock.
void RequestClose(Module& m, HWND window) {
  if (WindowRecord* record = FindRecord(m, window)) record->closeRequested = true;
}

// Stores the size the next initialisation uses; the window if there is one.
HWND StoreSize(Module& m, HWND window, int width, int height) {
  if (WindowRecord* record = FindRecord(m, window)) {
    record->width = width;
    record->height = height;
  }
  return window;
}

void ApplyLayered(HWND window, int rgb, unsigned char alpha, int mode) {
  const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
  if (mode == kLayeredOff) {
    SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
    return;
  }
  SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
  if (mode >= 1 && mode <= 3) {
    // 0xRRGGBB from the player, 0x00BBGGRR for the platform.
    const COLORREF key = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    SetLayeredWindowAttributes(window, key, alpha, static_cast<DWORD>(mode));
  }
}

void SetTexture(Module& m, HWND window, void* texture) {
  WindowRecord* record = FindRecord(m, window);
  if (record == nullptr) return;
  m.currentWindow = window;
  record->hostTexture = static_cast<ID3D11Texture2D*>(texture);
}

int HitTest(const RECT& client, POINT p) {
  const bool left = p.x < client.left + kResizeBorder;
  const bool right = p.x > client.right - kResizeBorder;
  const bool top = p.y < client.top + kResizeBorder;
  const bool bottom = p.y > client.bottom - kResizeBorder;
  if (left && top) return HTTOPLEFT;
  if (right && top) return HTTOPRIGHT;
  if (left && bottom) return HTBOTTOMLEFT;
  if (right && bottom) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

void ShowMenu(HWND window, LPARAM lParam) {
  bool topMost = false;
  {
    Module& m = State();
    Lock lock(m.lock);
    if (const WindowRecord* record = FindRecord(m, window)) topMost = record->topMost;
  }
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_STRING | (topMost ? MF_CHECKED : MF_UNCHECKED), kCommandTopMost,
              L"窗口总在最前面");
  POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ClientToScreen(window, &at);
  TrackPopupMenu(menu, TPM_VERTICAL, at.x, at.y, 0, window, nullptr);
  DestroyMenu(menu);
}

// Flips a record flag under the lock; the new value (false without a record).
bool Toggle(HWND window, bool WindowRecord::*flag) {
  Module& m = State();
  Lock lock(m.lock);
  WindowRecord* record = FindRecord(m, window);
  if (record == nullptr) return false;
  record->*flag = !(record->*flag);
  return record->*flag;
}

void ToggleTopMost(HWND window) {
  const bool topMost = Toggle(window, &WindowRecord::topMost);
  SetWindowPos(window, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE);
}

void ToggleFramed(HWND window) {
  const bool framed = Toggle(window, &WindowRecord::framed);
  const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
  // The new style keeps the window's visibility: without WS_VISIBLE an open
  // window would stop being shown.
  const LONG_PTR visible = GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE;
  if (framed) {
    SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle | kFrameEdges);
    SetWindowLongPtrW(window, GWL_STYLE, WS_OVERLAPPEDWINDOW | visible);
  } else {
    SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(kFrameEdges));
    SetWindowLongPtrW(window, GWL_STYLE, visible);
  }
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
}

// Erases the window's record and every reference to its handle; the
// graphics objects it had, to be released without the lock.
WindowGraphics Forget(Module& m, HWND window) {
  WindowGraphics graphics;
  const auto it = m.windowsByHandle.find(window);
  if (it != m.windowsByHandle.end()) {
    graphics = TakeGraphics(it->second);
    m.windowsByHandle.erase(it);
  }
  if (m.currentWindow == window) m.currentWindow = nullptr;
  if (m.defaultWindow == window) m.defaultWindow = nullptr;
  for (auto id = m.windowsById.begin(); id != m.windowsById.end();)
    id = id->second == window ? m.windowsById.erase(id) : std::next(id);
  return graphics;
}

// Erases the window's record and releases its graphics objects; with
// `requestedOnly`, only when a stop function asked for the close. True when
// the record is gone (the window may be destroyed).
bool Retire(HWND window, bool requestedOnly) {
  WindowGraphics graphics;
  {
    Module& m = State();
    Lock lock(m.lock);
    const WindowRecord* record = FindRecord(m, window);
    if (requestedOnly && (record == nullptr || !record->closeRequested)) return false;
    graphics = Forget(m, window);
  }
  ReleaseGraphics(graphics);
  return true;
}

void StoreClientSize(HWND window, LPARAM lParam) {
  RECT client;
  GetClientRect(window, &client);
  InvalidateRect(window, &client, FALSE);
  Module& m = State();
  Lock lock(m.lock);
  // A message during CreateWindowExW makes the record that creation replaces.
  WindowRecord& record = m.windowsByHandle[window];
  record.width = LOWORD(lParam);
  record.height = HIWORD(lParam);
}

LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      StoreClientSize(window, lParam);
      break;
    case WM_NCHITTEST: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(window, &p);
      RECT client;
      GetClientRect(window, &client);
      return HitTest(client, p);
    }
    case WM_LBUTTONDOWN:
      // Dragging anywhere in the client area moves the window.
      ReleaseCapture();
      SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      break;
    case WM_RBUTTONUP:
      ShowMenu(window, lParam);
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCommandTopMost) ToggleTopMost(window);
      if (LOWORD(wParam) == kCommandFramed) ToggleFramed(window);
      break;
    case WM_CLOSE:
      // The user cannot close the window; only a stop function can.
      if (!Retire(window, true)) return 0;
      break;
    case WM_DESTROY:
      // A window destroyed without a stop (by the player, or at its exit)
      // leaves nothing for the render thread to present into. It is still a
      // window here, so its swap chain goes while it can be drawn to.
      Retire(window, false);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return HandleMessage(window, message, wParam, lParam);
  } catch (...) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

void SetDebugFunction(OutpaneDebugFunction function) {
  Module& m = State();
  Lock lock(m.lock);
  m.debugFunction = function;
}

void StartWindow(const wchar_t* name, int width, int height, bool popup) {
  Module& m = State();
  {
    Lock lock(m.lock);
    if (m.defaultWindow != nullptr) return;
  }
  const HWND window = CreateOutpaneWindow(name, width, height, popup);
  Lock lock(m.lock);
  m.defaultWindow = window;
}

HWND StartWindowById(int id, const wchar_t* name, int width, int height, bool popup) {
  Module& m = State();
  {
    Lock lock(m.lock);
    if (m.windowsById.count(id) != 0) return reinterpret_cast<HWND>(1);
  }
  const HWND window = CreateOutpaneWindow(name, width, height, popup);
  Lock lock(m.lock);
  // A failed start keeps its id (with no window) until the id is stopped.
  m.windowsById[id] = window;
  return window;
}

void StopWindow() {
  Module& m = State();
  HWND window;
  {
    Lock lock(m.lock);
    window = m.defaultWindow;
    if (window == nullptr) return;
    RequestClose(m, window);
    m.defaultWindow = nullptr;
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
}

int StopWindowById(int id) {
  Module& m = State();
  HWND window;
  {
    Lock lock(m.lock);
    const auto it = m.windowsById.find(id);
    if (it == m.windowsById.end()) return 0;
    window = it->second;
    m.windowsById.erase(it);
    // An id whose start failed has no window to close (a null handle would
    // post WM_CLOSE to the player's own thread queue).
    if (window == nullptr) return 0;
    RequestClose(m, window);
  }
  return PostMessageW(window, WM_CLOSE, 0, 0);
}

void SetWindowRect(int x, int y, int width, int height) {
  Module& m = State();
  HWND window;
  {
    Lock lock(m.lock);
    window = StoreSize(m, m.defaultWindow, width, height);
  }
  if (window != nullptr) SetWindowPos(window, nullptr, x, y, width, height, 0);
}

int SetWindowRectById(int id, int x, int y, int width, int height) {
  Module& m = State();
  HWND window;
  {
    Lock lock(m.lock);
    window = StoreSize(m, WindowOf(m, id), width, height);
  }
  return window == nullptr ? 0 : SetWindowPos(window, nullptr, x, y, width, height, 0);
}

void SetWindowAttributes(int rgb, unsigned char alpha, int mode) {
  Module& m = State();
  HWND window;
  {
    Lock lock(m.lock);
    window = m.defaultWindow;
  }
  if (window != nullptr) ApplyLayered(window, rgb, alpha, mode);
}

void SetWindowAttributesById(int id, int rgb, unsigned char alpha, int mode) {
  Module& m = State();
  HWND window;
  {
    Lock lock(m.lock);
    window = WindowOf(m, id);
  }
  if (window != nullptr) ApplyLayered(window, rgb, alpha, mode);
}

void SendTextureIdToPlugin(void* texture) {
  Module& m = State();
  Lock lock(m.lock);
  SetTexture(m, m.defaultWindow, texture);
}

void SendTextureIdToPluginById(int id, void* texture) {
  Module& m = State();
  Lock lock(m.lock);
  SetTexture(m, WindowOf(m, id), texture);
}

}  // namespace outpane
