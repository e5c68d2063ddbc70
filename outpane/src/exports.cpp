// Outpane.dll's exports: plain names, the platform's calling convention, and
// nothing thrown across (a failure leaves the call without effect).
#include "module.h"

#define OUTPANE_EXPORT extern "C" __declspec(dllexport)

namespace {

// Runs `call` and returns its result, or `fallback` when anything is thrown, so every export
// returns a defined value to the player.
template <typename Result, typename Call>
Result Guard(Result fallback, Call call) {
  try {
    return call();
  } catch (...) {
    return fallback;
  }
}

// The void form: whatever is thrown is swallowed and the call simply has no effect.
template <typename Call>
void Guard(Call call) {
  try {
    call();
  } catch (...) {
  }
}

// Handed out by InitGraphics; the player calls it on its render thread with the event id it
// issued.
void GraphicsInit(int eventId) {
  Guard([=] { outpane::OnGraphicsInit(eventId); });
}

// Handed out by GetRenderEventFunc, and likewise called on the render thread.
void RenderFrame(int eventId) {
  Guard([=] { outpane::OnRenderFrame(eventId); });
}

}  // namespace

OUTPANE_EXPORT void UnityPluginLoad(IUnityInterfaces* interfaces) {
  Guard([=] { outpane::PluginLoad(interfaces); });
}

OUTPANE_EXPORT void UnityPluginUnload() {
  Guard([] { outpane::PluginUnload(); });
}

OUTPANE_EXPORT void SetDebugFunction(OutpaneDebugFunction function) {
  Guard([=] { outpane::SetDebugFunction(function); });
}

OUTPANE_EXPORT void StartWindow(const wchar_t* name, int width, int height, bool popup) {
  Guard([=] { outpane::StartWindow(name, width, height, popup); });
}

// Null when anything throws, the same value as a window that could not be made, so the two cases
// look alike to the player.
OUTPANE_EXPORT HWND StartWindowById(int id, const wchar_t* name, int width, int height,
                                    bool popup) {
  return Guard<HWND>(nullptr, [=] { return outpane::StartWindowById(id, name, width, height, popup); });
}

OUTPANE_EXPORT void StopWindow() {
  Guard([] { outpane::StopWindow(); });
}

// 0 on a throw, which reads as no close posted.
OUTPANE_EXPORT int StopWindowById(int id) {
  return Guard(0, [=] { return outpane::StopWindowById(id); });
}

OUTPANE_EXPORT void SetWindowRect(int x, int y, int width, int height) {
  Guard([=] { outpane::SetWindowRect(x, y, width, height); });
}

// 0 on a throw, the same fallback as StopWindowById.
OUTPANE_EXPORT int SetWindowRectById(int id, int x, int y, int width, int height) {
  return Guard(0, [=] { return outpane::SetWindowRectById(id, x, y, width, height); });
}

OUTPANE_EXPORT void SetWindowAttributes(int rgb, unsigned char alpha, int mode) {
  Guard([=] { outpane::SetWindowAttributes(rgb, alpha, mode); });
}

OUTPANE_EXPORT void SetWindowAttributesById(int id, int rgb, unsigned char alpha, int mode) {
  Guard([=] { outpane::SetWindowAttributesById(id, rgb, alpha, mode); });
}

OUTPANE_EXPORT void SendTextureIdToPlugin(void* texture) {
  Guard([=] { outpane::SendTextureIdToPlugin(texture); });
}

OUTPANE_EXPORT void SendTextureIdToPluginById(int id, void* texture) {
  Guard([=] { outpane::SendTextureIdToPluginById(id, texture); });
}

// Forwarded as given; values other than 0, 1 and 2 change nothing, and only windows initialised
// afterwards use the new format.
OUTPANE_EXPORT void SetColorFormat(int format) {
  Guard([=] { outpane::SetColorFormat(format); });
}

// The player passes arguments this plug-in does not read; on x64 the caller
// owns them, so declaring none is safe.
OUTPANE_EXPORT void SetQualitySettings() {}

// Returns the callback itself, not a call of it: the player invokes it later with an event id.
OUTPANE_EXPORT UnityRenderingEvent InitGraphics() { return GraphicsInit; }

OUTPANE_EXPORT UnityRenderingEvent GetRenderEventFunc() { return RenderFrame; }
