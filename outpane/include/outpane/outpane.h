// Outpane: borderless top-level windows that show textures rendered by the
// player, each through a Direct3D 11 swap chain of its own. The player loads
// Outpane.dll and calls these plain C exports from its script thread; the
// two render-event callbacks run on its render thread. A host looking the
// exports up by name can use the function types below.
#pragma once

#include <windows.h>

#include "player/plugin_interface.h"

namespace outpane {

// Commands the window procedure understands (WM_COMMAND identifiers).
constexpr UINT kCommandTopMost = 1001;  // the one menu item: keep the window above others
constexpr UINT kCommandFramed = 1002;   // toggle the overlapped frame (no menu item offers it)

// Width in pixels of the band along the client edges that resizes the window.
constexpr int kResizeBorder = 20;

// SetWindowAttributes modes: 0 clears the layered style, 1..3 set it with
// LWA_COLORKEY / LWA_ALPHA bits, any other value only sets it.
constexpr int kLayeredOff = 0;

// What the debug callback is told when a window class cannot be registered.
constexpr const char* kRegisterClassError = "RegisterClassEx error!";

}  // namespace outpane

using OutpaneDebugFunction = void (*)(const char* message);

using SetDebugFunctionFn = void (*)(OutpaneDebugFunction function);
using StartWindowFn = void (*)(const wchar_t* name, int width, int height, bool popup);
// The new window; 1 (and nothing made) while the id is in use; null when the
// window could not be made (the id then stays in use until it is stopped).
using StartWindowByIdFn = HWND (*)(int id, const wchar_t* name, int width, int height, bool popup);
using StopWindowFn = void (*)();
// Non-zero when a close was posted to the id's window.
using StopWindowByIdFn = int (*)(int id);
using SetWindowRectFn = void (*)(int x, int y, int width, int height);
using SetWindowRectByIdFn = int (*)(int id, int x, int y, int width, int height);
using SetWindowAttributesFn = void (*)(int rgb, unsigned char alpha, int mode);
using SetWindowAttributesByIdFn = void (*)(int id, int rgb, unsigned char alpha, int mode);
using SendTextureIdToPluginFn = void (*)(void* texture);
using SendTextureIdToPluginByIdFn = void (*)(int id, void* texture);
// 0: DXGI_FORMAT_R8G8B8A8_UNORM (the initial choice), 1: R16G16B16A16_FLOAT
// (with the HDR10 colour space where the swap chain offers it), 2:
// R32G32B32A32_FLOAT; other values change nothing. Windows initialised
// afterwards use it.
using SetColorFormatFn = void (*)(int format);
using SetQualitySettingsFn = void (*)();
using InitGraphicsFn = UnityRenderingEvent (*)();
using GetRenderEventFuncFn = UnityRenderingEvent (*)();
