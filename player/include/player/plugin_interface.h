// The host player's native plug-in interface, as a plug-in sees it: interface
// identifiers and tables of function pointers whose order and layout the
// player fixes. All entries use the platform's default calling convention
// (x64 Windows has only one). Nothing here depends on Windows headers, so the
// declarations also compile in the native build.
#pragma once

#include <cstdint>

struct ID3D11Device;

// Two unsigned 64-bit halves, high then low; passed by value.
struct UnityInterfaceGUID {
  std::uint64_t high;
  std::uint64_t low;
};

constexpr bool operator==(const UnityInterfaceGUID& a, const UnityInterfaceGUID& b) {
  return a.high == b.high && a.low == b.low;
}

// Values GetRenderer reports (and the device type of the older notification).
enum UnityGfxRenderer : int {
  kUnityGfxRendererD3D11 = 2,
  kUnityGfxRendererNull = 4,
};

// Event types of the device notifications.
enum UnityGfxDeviceEventType : int {
  kUnityGfxDeviceEventInitialize = 0,
  kUnityGfxDeviceEventShutdown = 1,
  kUnityGfxDeviceEventBeforeReset = 2,
  kUnityGfxDeviceEventAfterReset = 3,
};

using IUnityGraphicsDeviceEventCallback = void (*)(int eventType);
using UnityRenderingEvent = void (*)(int eventId);

struct IUnityInterfaces {
  void* (*GetInterface)(UnityInterfaceGUID guid);
  void (*RegisterInterface)(UnityInterfaceGUID guid, void* ptr);
  void* (*GetInterfaceSplit)(std::uint64_t high, std::uint64_t low);
  void (*RegisterInterfaceSplit)(std::uint64_t high, std::uint64_t low, void* ptr);
};

struct IUnityGraphics {
  static constexpr UnityInterfaceGUID guid{0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL};

  int (*GetRenderer)();
  void (*RegisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
  void (*UnregisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
  int (*ReserveEventIDRange)(int count);
};

// Plug-ins use only GetDevice. A host gives a table of at least eight
// entries (the rest null) so code built against a longer table stays inside.
struct IUnityGraphicsD3D11 {
  static constexpr UnityInterfaceGUID guid{0xAAB37EF87A87D748ULL, 0xBF76967F07EFB177ULL};

  ID3D11Device* (*GetDevice)();
};

// Typed look-up: GetPlayerInterface<IUnityGraphics>(interfaces).
template <typename Interface>
Interface* GetPlayerInterface(IUnityInterfaces* interfaces) {
  if (interfaces == nullptr || interfaces->GetInterface == nullptr) return nullptr;
  return static_cast<Interface*>(interfaces->GetInterface(Interface::guid));
}

// Entry points a plug-in exports under these plain names.
using UnityPluginLoadFunc = void (*)(IUnityInterfaces* interfaces);
using UnityPluginUnloadFunc = void (*)();
using UnitySetGraphicsDeviceFunc = void (*)(void* device, int deviceType, int eventType);

static_assert(sizeof(UnityInterfaceGUID) == 16);
static_assert(sizeof(IUnityInterfaces) == 4 * sizeof(void*));
static_assert(sizeof(IUnityGraphics) == 4 * sizeof(void*));
