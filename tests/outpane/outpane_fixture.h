// Outpane under Wine as the player drives it: the player stand-in's host with
// its device, a render thread issuing the render events, and the calls made
// from this (the script) thread, which owns the windows and handles their
// messages. DllTest loads Outpane.dll by path, as the player does; CoreTest
// calls the same functions linked in, so a test can look into the records.
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module.h"
#include "outpane/outpane.h"
#include "player_host.h"
#include "render_thread.h"
#include "screenshot.h"
#include "test_image.h"

namespace outpane_test {

// The exports the script thread calls, named alike in the library behind
// the DLL: X(name) for each.
#define OUTPANE_SCRIPT_EXPORTS(X)                                                           \
  X(SetDebugFunction) X(StartWindow) X(StartWindowById) X(StopWindow) X(StopWindowById)     \
  X(SetWindowRect) X(SetWindowRectById) X(SetWindowAttributes) X(SetWindowAttributesById) \
  X(SendTextureIdToPlugin) X(SendTextureIdToPluginById) X(SetColorFormat)

// The plug-in's entry points, by the names it exports.
struct Exports {
  UnityPluginLoadFunc UnityPluginLoad = nullptr;
  SetDebugFunctionFn SetDebugFunction = nullptr;
  StartWindowFn StartWindow = nullptr;
  StartWindowByIdFn StartWindowById = nullptr;
  StopWindowFn StopWindow = nullptr;
  StopWindowByIdFn StopWindowById = nullptr;
  SetWindowRectFn SetWindowRect = nullptr;
  SetWindowRectByIdFn SetWindowRectById = nullptr;
  SetWindowAttributesFn SetWindowAttributes = nullptr;
  SetWindowAttributesByIdFn SetWindowAttributesById = nullptr;
  SendTextureIdToPluginFn SendTextureIdToPlugin = nullptr;
  SendTextureIdToPluginByIdFn SendTextureIdToPluginById = nullptr;
  SetColorFormatFn SetColorFormat = nullptr;
  SetQualitySettingsFn SetQualitySettings = nullptr;
  InitGraphicsFn InitGraphics = nullptr;
  GetRenderEventFuncFn GetRenderEventFunc = nullptr;
};

struct TextureDeleter {
  void operator()(ID3D11Texture2D* t) const { t->Release(); }
};
using TexturePtr = std::unique_ptr<ID3D11Texture2D, TextureDeleter>;

// A window's client area in screen coordinates.
RECT ClientOnScreen(HWND window);

class OutpaneFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  // What the plug-in told its debug callback since the case began.
  static std::vector<std::string> DebugMessages();
  static void ExpectNoDebugMessages();

  // A window (and class) name unique to the case.
  std::wstring Name(const char* suffix) const;
  // The open window of that name, or null.
  static HWND FindNamed(const std::wstring& name);
  // Open windows of this thread made by the plug-in.
  int CountWindows() const;
  virtual bool Ours(HWND window) const = 0;

  // Handles this thread's window messages for `ms` milliseconds, or until
  // `done` holds (checked between messages); false when time ran out first.
  static bool Pump(int ms, const std::function<bool()>& done = nullptr);

  // The player's render events, issued on its render thread; each returns
  // when the callback has run. Window messages wait.
  void InitEvent();
  void RenderEvents(int count);
  // Frames with the window messages handled between them, as the player
  // runs, until newly shown or moved windows have settled on the display
  // (Wine paints a window's first exposure over what was presented).
  void Settle();

  // A texture of the player's device holding a test pattern, and a solid
  // colour drawn into one on the GPU.
  TexturePtr MakeTexture(std::uint32_t width, std::uint32_t height,
                         player::Pattern pattern = player::Pattern::Quadrants,
                         DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM, UINT mips = 1);
  void Fill(ID3D11Texture2D* texture, Rgb colour);

  // A borderless default window and a window of `id` (framed unless
  // `idPopup`), named "default" and "id"; null where one did not open.
  struct TwoWindows {
    HWND byDefault;
    HWND byId;
  };
  TwoWindows StartBoth(int id, int width, int height, bool idPopup);

  // A borderless window of the default family, placed and shown with `texture`
  // (initialised and settled).
  HWND ShowDefault(const std::wstring& name, const RECT& at, ID3D11Texture2D* texture);

  // Screenshots until `check(shot)` holds or the picture has had a few
  // seconds to reach the display (presentation is asynchronous); the last
  // screenshot is in `shot`. Neither renders nor handles messages meanwhile.
  void ShootUntil(const std::string& name, Screenshot& shot,
                  const std::function<bool(const Screenshot&)>& check);
  std::string ShotName(const char* suffix) const;

  static player::PlayerHost* host_;
  static player::RenderThread* render_;
  Exports op_;
};

// The quadrants of the test pattern as the window shows them: turned upside
// down, the texture's last rows at the window's top. Checks the middle of
// each quarter and a spot just inside each corner (the whole picture shows).
struct QuadrantSpot {
  double fx, fy;  // fraction of the client width and height
  int insetX, insetY;  // pixels towards the inside from there
  player::Quadrant quadrant;
};
const std::vector<QuadrantSpot>& PresentedQuadrants();
Rgb QuadrantRgb(player::Quadrant quadrant);
// True when the client area shows the pattern as presented; `why` says where not.
bool ShowsQuadrants(const Screenshot& shot, const RECT& client, std::string* why = nullptr);
bool ShowsColour(const Screenshot& shot, const RECT& client, Rgb colour, std::string* why = nullptr);

class DllTest : public OutpaneFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool Ours(HWND window) const override;
};

class CoreTest : public OutpaneFixture {
 public:
  // A copy of the window's record (its interface pointers only to look at);
  // false when the window has none.
  static bool Record(HWND window, outpane::WindowRecord* record);

 protected:
  void SetUp() override;
  void TearDown() override;
  bool Ours(HWND window) const override;
  // A small default window showing a 64 x 32 texture of the player
  // (initialised and settled), and a copy of its record.
  HWND ShowSmall(const char* name, outpane::WindowRecord* record);

  TexturePtr smallTexture_;
};

}  // namespace outpane_test
