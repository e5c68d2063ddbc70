#include "player_host.h"

#include <algorithm>
#include <cstdio>

namespace player {
namespace {

// The most recently constructed host; a later host replaces it, and a destructor clears it only
// while it still points at that host.
PlayerHost* activeHost = nullptr;

struct RegisteredInterface {
  UnityInterfaceGUID guid;
  void* ptr;
};
// Interfaces that plug-ins register, in registration order, with one entry per guid.
std::vector<RegisteredInterface> registered;

}  // namespace

// The tables the player hands out; static so their addresses stay valid for
// as long as a plug-in may keep them.
struct HostTables {
  static void* GetInterface(UnityInterfaceGUID guid) {
    // The built-in tables are checked first, so a registration under either of their guids is
    // stored but never returned.
    if (guid == IUnityGraphics::guid) return &graphics;
    if (guid == IUnityGraphicsD3D11::guid) return &d3d11;
    for (const RegisteredInterface& r : registered)
      if (r.guid == guid) return r.ptr;
    return nullptr;
  }
  static void RegisterInterface(UnityInterfaceGUID guid, void* ptr) {
    // A second registration of a guid replaces the pointer instead of adding an entry.
    for (RegisteredInterface& r : registered)
      if (r.guid == guid) {
        r.ptr = ptr;
        return;
      }
    registered.push_back({guid, ptr});
  }
  static void* GetInterfaceSplit(std::uint64_t high, std::uint64_t low) {
    return GetInterface({high, low});
  }
  static void RegisterInterfaceSplit(std::uint64_t high, std::uint64_t low, void* ptr) {
    RegisterInterface({high, low}, ptr);
  }

  static int GetRenderer() {
    return activeHost != nullptr ? activeHost->renderer_ : kUnityGfxRendererNull;
  }
  static void RegisterDeviceEventCallback(IUnityGraphicsDeviceEventCallback callback) {
    if (activeHost == nullptr || callback == nullptr) return;
    // Duplicates are allowed: a callback registered twice is called twice per event, and one
    // unregister removes both copies.
    activeHost->callbacks_.push_back(callback);
    // The player reports an existing device to a late registration at once.
    if (activeHost->device_ != nullptr) callback(kUnityGfxDeviceEventInitialize);
  }
  static void UnregisterDeviceEventCallback(IUnityGraphicsDeviceEventCallback callback) {
    if (activeHost == nullptr) return;
    auto& list = activeHost->callbacks_;
    list.erase(std::remove(list.begin(), list.end(), callback), list.end());
  }
  // Hands out consecutive blocks starting at 1: reserving 3 and then 2 returns 1 and then 4. A
  // count of 0 returns the next free ID without reserving it.
  static int ReserveEventIDRange(int count) {
    if (activeHost == nullptr || count < 0) return -1;
    const int first = activeHost->nextEventId_;
    activeHost->nextEventId_ += count;
    return first;
  }
  static ID3D11Device* GetDevice() {
    return activeHost != nullptr ? activeHost->device_ : nullptr;
  }

  static IUnityInterfaces interfaces;
  static IUnityGraphics graphics;
  // Room for entries a longer table would have; they stay null.
  struct D3D11Table {
    IUnityGraphicsD3D11 api;
    // Zero-filled by the definition below, so anything read past GetDevice is null.
    void* reserved[7];
  };
  static D3D11Table d3d11;
};

// The initializers follow each table's field order, which is the order a plug-in calls them by.
IUnityInterfaces HostTables::interfaces{&HostTables::GetInterface, &HostTables::RegisterInterface,
                                        &HostTables::GetInterfaceSplit,
                                        &HostTables::RegisterInterfaceSplit};
IUnityGraphics HostTables::graphics{&HostTables::GetRenderer,
                                    &HostTables::RegisterDeviceEventCallback,
                                    &HostTables::UnregisterDeviceEventCallback,
                                    &HostTables::ReserveEventIDRange};
HostTables::D3D11Table HostTables::d3d11{{&HostTables::GetDevice}, {}};

PlayerHost::PlayerHost() { activeHost = this; }

PlayerHost::~PlayerHost() {
  UnloadPlugin();
  if (context_ != nullptr) context_->Release();
  if (device_ != nullptr) device_->Release();
  if (activeHost == this) activeHost = nullptr;
}

bool PlayerHost::CreateDevice(std::string* error) {
  // A second call keeps the existing device and succeeds.
  if (device_ != nullptr) return true;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};
  HRESULT hr = E_FAIL;
  // Hardware is tried first and WARP second, and the first success returns. When both fail, hr
  // holds the WARP attempt's result for the message.
  for (D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    hr = D3D11CreateDevice(nullptr, driver, nullptr, 0, levels, 3, D3D11_SDK_VERSION, &device_,
                           nullptr, &context_);
    if (SUCCEEDED(hr)) return true;
  }
  if (error != nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "D3D11CreateDevice failed (0x%08lx)",
                  static_cast<unsigned long>(hr));
    *error = text;
  }
  return false;
}

IUnityInterfaces* PlayerHost::Interfaces() { return &HostTables::interfaces; }

bool PlayerHost::LoadPlugin(const std::string& path, std::string* error) {
  // Only one plug-in at a time: the previous one gets its unload and loses its callbacks before
  // the new library opens.
  UnloadPlugin();
  if (!plugin_.Open(path)) {
    if (error != nullptr) *error = plugin_.Error();
    return false;
  }
  // UnityPluginLoad is optional; without the export the load still succeeds.
  if (auto load = Find<UnityPluginLoadFunc>("UnityPluginLoad")) load(Interfaces());
  return true;
}

namespace {

// Windows of this thread whose class procedure lies in `module`.
std::vector<HWND> WindowsOfModule(HMODULE module) {
  std::vector<HWND> found;
  // GCLP_WNDPROC gives the class's window procedure, so a window counts as the plug-in's when its
  // class procedure is code from that module.
  for (HWND window : ThreadWindows())
    if (ModuleOf(reinterpret_cast<const void*>(GetClassLongPtrW(window, GCLP_WNDPROC))) == module)
      found.push_back(window);
  return found;
}

}  // namespace

void PlayerHost::UnloadPlugin() {
  if (!plugin_.IsOpen()) return;
  // A window left open would call into the library after it is gone.
  for (HWND window : WindowsOfModule(static_cast<HMODULE>(plugin_.Handle()))) DestroyWindow(window);
  // Windows go first while the library is still mapped, then the unload entry point runs, then the
  // library is freed.
  if (auto unload = Find<UnityPluginUnloadFunc>("UnityPluginUnload")) unload();
  plugin_.Close();
  // These callbacks pointed into the freed library, so none may be called after this.
  callbacks_.clear();
}

void* PlayerHost::Lookup(const char* name) const { return plugin_.Find(name); }

void PlayerHost::NotifyDevice(int eventType, int deviceType) {
  // The older entry point gets the device pointer even while it is still null.
  if (auto notify = Find<UnitySetGraphicsDeviceFunc>("UnitySetGraphicsDevice"))
    notify(device_, deviceType, eventType);
  // Iterates a copy, so a callback that registers or unregisters during the event does not disturb
  // the loop.
  const std::vector<IUnityGraphicsDeviceEventCallback> copy = callbacks_;
  for (IUnityGraphicsDeviceEventCallback callback : copy) callback(eventType);
}

std::vector<HWND> ThreadWindows() {
  std::vector<HWND> windows;
  // EnumThreadWindows visits the thread's top-level windows. The capture-less lambda converts to
  // the callback type and returns TRUE to keep enumerating.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

HMODULE ModuleOf(const void* address) {
  HMODULE owner = nullptr;
  // FROM_ADDRESS treats the argument as an address inside the module, and UNCHANGED_REFCOUNT means
  // the handle needs no FreeLibrary.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &owner))
    return nullptr;
  return owner;
}

void PumpMessages() {
  MSG msg;
  // Drains everything already queued without waiting for more.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace player
