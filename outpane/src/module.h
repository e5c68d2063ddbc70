// Outpane's module state and its operations. The exports (exports.cpp) are
// thin barriers over the functions declared here; tests of the internals
// link this library directly.
//
// Threads. The exports and WindowProc run on the player's script thread, which
// owns the windows; OnGraphicsInit and OnRenderFrame run on its render thread.
// One lock, Module::lock, guards every field of Module and of the records:
//  - the render callbacks hold it while they use a record's graphics objects,
//    so a record found under the lock keeps its objects and its window until
//    the callback is done;
//  - the script thread holds it only for short reads and writes of the tables
//    and records, never across a call that may send a message to a window
//    (creating, moving or destroying one), because the window procedure takes
//    it too;
//  - a window's graphics objects are taken out of its record under the lock
//    and released after it is dropped (swap chain teardown may talk to the
//    window), so no thread reaches objects that are being released;
//  - the debug callback is never called with the lock held: the player's
//    handler may call back into the exports.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

#include <map>
#include <mutex>

#include "outpane/outpane.h"

namespace outpane {

// A window's graphics objects (the first fields of its record).
struct WindowGraphics {
  IDXGISwapChain* swapChain = nullptr;  // IDXGISwapChain3 for the HDR format, where offered
  ID3D11Device* device = nullptr;       // the window's own device
  ID3D11DeviceContext* context = nullptr;
  ID3D11RenderTargetView* renderTarget = nullptr;
  ID3D11VertexShader* vertexShader = nullptr;
  ID3D11PixelShader* pixelShader = nullptr;
  ID3D11Buffer* vertexBuffer = nullptr;
  ID3D11InputLayout* inputLayout = nullptr;
  ID3D11ShaderResourceView* shaderView = nullptr;  // of sharedTextureView
  ID3D11SamplerState* sampler = nullptr;
  // The picture on the window's device: the shared texture opened by handle,
  // or a texture this plug-in fills from the read-back.
  ID3D11Texture2D* sharedTextureView = nullptr;
  // The copy target on the player's device: a shared texture, or a staging
  // texture read back on the CPU when the devices cannot share.
  ID3D11Texture2D* sharedTexture = nullptr;
};

struct WindowRecord : WindowGraphics {
  ID3D11Texture2D* hostTexture = nullptr;  // the player's; never released here
  int width = 0;  // client size for the next graphics initialisation
  int height = 0;
  int createdWidth = 0;  // size at the last graphics initialisation
  int createdHeight = 0;
  bool closeRequested = false;  // only a stop function lets WM_CLOSE close the window
  bool topMost = false;
  bool framed = false;
  bool sharedByHandle = false;  // which of the two bridges above is in use
};

struct Module {
  std::mutex lock;
  OutpaneDebugFunction debugFunction = nullptr;
  int rendererType = kUnityGfxRendererNull;
  ID3D11Device* hostDevice = nullptr;
  ID3D11DeviceContext* hostContext = nullptr;
  DXGI_FORMAT colorFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  HWND defaultWindow = nullptr;
  HWND currentWindow = nullptr;  // the window the next initialisation event builds
  std::map<int, HWND> windowsById;
  std::map<HWND, WindowRecord> windowsByHandle;  // ordered by handle value
};

Module& State();
// The window's record, or null; call under Module::lock.
WindowRecord* FindRecord(Module& m, HWND window);

// Calls the debug callback when one is set; never with Module::lock held.
void Report(const char* message);

// ---- script thread (windows.cpp) ----
void SetDebugFunction(OutpaneDebugFunction function);
void StartWindow(const wchar_t* name, int width, int height, bool popup);
HWND StartWindowById(int id, const wchar_t* name, int width, int height, bool popup);
void StopWindow();
int StopWindowById(int id);
void SetWindowRect(int x, int y, int width, int height);
int SetWindowRectById(int id, int x, int y, int width, int height);
void SetWindowAttributes(int rgb, unsigned char alpha, int mode);
void SetWindowAttributesById(int id, int rgb, unsigned char alpha, int mode);
void SendTextureIdToPlugin(void* texture);
void SendTextureIdToPluginById(int id, void* texture);
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- graphics (presenter.cpp) ----
void PluginLoad(IUnityInterfaces* interfaces);
// Lets go of the player's device and context; the windows are gone by then.
void PluginUnload();
void SetColorFormat(int format);
void OnGraphicsInit(int eventId);  // render thread
void OnRenderFrame(int eventId);   // render thread
// Moves the graphics objects out of `record` (which keeps its other fields);
// call under Module::lock.
WindowGraphics TakeGraphics(WindowRecord& record);
// Releases what TakeGraphics returned; call without Module::lock.
void ReleaseGraphics(WindowGraphics& graphics);

}  // namespace outpane
