// The player stand-in's host side: a Direct3D 11 device, the player's
// interfaces answered from it, and one plug-in loaded by path. One host per
// process, as in the real player (the interface tables are process-wide).
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <string>
#include <vector>

#include <lumacast/shared_library.h>

#include "player/plugin_interface.h"

namespace player {

class PlayerHost {
 public:
  PlayerHost();
  ~PlayerHost();
  PlayerHost(const PlayerHost&) = delete;
  PlayerHost& operator=(const PlayerHost&) = delete;

  // Creates the device (hardware driver, falling back to WARP); false with
  // `error` filled when neither works.
  bool CreateDevice(std::string* error);
  ID3D11Device* Device() const { return device_; }
  ID3D11DeviceContext* Context() const { return context_; }
  IUnityInterfaces* Interfaces();

  // Loads the plug-in and calls its UnityPluginLoad when it has one.
  bool LoadPlugin(const std::string& path, std::string* error);
  // Destroys the plug-in's windows on this thread (their procedure lives in
  // the library), calls UnityPluginUnload when present and frees the library.
  // Render work that calls into the plug-in must be finished before.
  void UnloadPlugin();
  bool PluginLoaded() const { return plugin_.IsOpen(); }
  void* Lookup(const char* name) const;

  template <typename Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(Lookup(name));
  }

  // Device notification: the older UnitySetGraphicsDevice (when exported,
  // with `deviceType`) and every callback registered through IUnityGraphics.
  void NotifyDevice(int eventType, int deviceType = kUnityGfxRendererD3D11);

  // What GetRenderer answers.
  void SetRenderer(int renderer) { renderer_ = renderer; }

 private:
  friend struct HostTables;

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  lumacast::SharedLibrary plugin_;
  int renderer_ = kUnityGfxRendererD3D11;
  int nextEventId_ = 1;
  std::vector<IUnityGraphicsDeviceEventCallback> callbacks_;
};

// Folder of the running program, with a trailing backslash.
inline std::string ProgramFolder() { return lumacast::ExecutableDir(); }

// The windows this thread owns.
std::vector<HWND> ThreadWindows();
// The module holding `address` (code or data), or null.
HMODULE ModuleOf(const void* address);
// Handles the window messages waiting for this thread, then returns.
void PumpMessages();

}  // namespace player
