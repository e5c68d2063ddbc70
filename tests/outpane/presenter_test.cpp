// Outpane's presenter under Wine: what the windows show (screenshots of the
// X display, checked at a few spots against the quadrant pattern the player
// rendered) and, linked in, what the records hold.
#include <dxgi1_4.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "alloc_counter.h"
#include "outpane_fixture.h"

namespace outpane_test {
namespace {

using player::Pattern;

// 128 survives the float round trip of Fill and QuadrantRgb unchanged.
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlack{0, 0, 0};

// ---- what the windows show ----

TEST_F(DllTest, PictureIsTheTextureTurnedUpsideDown) {
  // The texture and the window are both 256 x 128, so the picture is shown unscaled.
  TexturePtr texture = MakeTexture(256, 128);
  const HWND window = ShowDefault(Name("picture"), {40, 40, 296, 168}, texture.get());
  const RECT client = ClientOnScreen(window);
  Screenshot shot;
  ShootUntil(ShotName("picture"), shot, [&](const Screenshot& s) { return ShowsQuadrants(s, client); });
  std::string why;
  EXPECT_TRUE(ShowsQuadrants(shot, client, &why)) << why;
  ExpectNoDebugMessages();
}

TEST_F(DllTest, OneRenderEventPresentsEveryWindow) {
  // Two windows side by side with ids 1 and 2, each 256 x 128.
  const RECT places[] = {{40, 300, 296, 428}, {400, 300, 656, 428}};
  TexturePtr textures[] = {MakeTexture(256, 128), MakeTexture(256, 128)};
  RECT clients[2];
  for (int i = 0; i < 2; ++i) {
    const RECT& at = places[i];
    const HWND window = op_.StartWindowById(i + 1, Name(i == 0 ? "one" : "two").c_str(),
                                            at.right - at.left, at.bottom - at.top, true);
    ASSERT_NE(window, nullptr);
    // A nonzero result is what counts as success here.
    EXPECT_NE(op_.SetWindowRectById(i + 1, at.left, at.top, at.right - at.left, at.bottom - at.top), 0);
    // Grey first, so that the pattern seen later can only have come from the single render event
    // below.
    Fill(textures[i].get(), kGrey);
    op_.SendTextureIdToPluginById(i + 1, textures[i].get());
    InitEvent();
    clients[i] = ClientOnScreen(window);
  }
  Settle();
  Screenshot shot;
  // Takes the check as a parameter so the grey and pattern phases share it.
  auto both = [&](const Screenshot& s, auto shows) { return shows(s, clients[0]) && shows(s, clients[1]); };
  auto grey = [](const Screenshot& s, const RECT& c) { return ShowsColour(s, c, kGrey); };
  auto quadrants = [](const Screenshot& s, const RECT& c) { return ShowsQuadrants(s, c); };
  ShootUntil(ShotName("grey"), shot, [&](const Screenshot& s) { return both(s, grey); });
  ASSERT_TRUE(both(shot, grey));

  // The player draws the pattern into both textures; one event shows it in both windows.
  player::TestImage image;
  ASSERT_TRUE(player::DrawTestImage(image, 256, 128, DXGI_FORMAT_R8G8B8A8_UNORM, Pattern::Quadrants, 0));
  // The upload uses the device context, so it runs on the render thread like the rest of the
  // device work.
  render_->Run([&] {
    for (TexturePtr& t : textures) player::UploadTestImage(host_->Context(), t.get(), image);
  });
  // Exactly one event; each window shows the pattern only if that one frame presented both.
  RenderEvents(1);
  ShootUntil(ShotName("pattern"), shot, [&](const Screenshot& s) { return both(s, quadrants); });
  for (const RECT& client : clients) {
    std::string why;
    EXPECT_TRUE(ShowsQuadrants(shot, client, &why)) << why;
  }
}

TEST_F(DllTest, WindowMovedAndResizedBetweenFramesShowsTheWholePicture) {
  TexturePtr texture = MakeTexture(256, 128);
  const HWND window = ShowDefault(Name("moved"), {40, 40, 296, 168}, texture.get());
  // The swap chain keeps its size; the picture is stretched over the new client area.
  const RECT places[] = {{500, 200, 884, 456}, {100, 600, 228, 664}, {700, 500, 1000, 900}};
  for (const RECT& at : places) {
    SCOPED_TRACE(testing::Message() << "at " << at.left << "," << at.top);
    op_.SetWindowRect(at.left, at.top, at.right - at.left, at.bottom - at.top);
    Settle();
    const RECT client = ClientOnScreen(window);
    // Borderless, so the client area lands exactly on the requested rectangle.
    EXPECT_EQ(client.left, at.left);
    EXPECT_EQ(client.right, at.right);
    Screenshot shot;
    ShootUntil(ShotName("moved"), shot, [&](const Screenshot& s) { return ShowsQuadrants(s, client); });
    std::string why;
    EXPECT_TRUE(ShowsQuadrants(shot, client, &why)) << why;
  }
}

TEST_F(DllTest, PictureFollowsTheTextureEveryFrame) {
  // Solid pattern, so a single colour is checked at every spot.
  TexturePtr texture = MakeTexture(128, 64, Pattern::Solid);
  const HWND window = ShowDefault(Name("follow"), {40, 40, 168, 104}, texture.get());
  const RECT client = ClientOnScreen(window);
  for (Rgb colour : {kRed, kGreen, kGrey}) {
    SCOPED_TRACE(ToString(colour));
    // Each colour is drawn on the GPU and presented by one frame before the screenshot.
    Fill(texture.get(), colour);
    RenderEvents(1);
    Screenshot shot;
    ShootUntil(ShotName("follow"), shot, [&](const Screenshot& s) { return ShowsColour(s, client, colour); });
    std::string why;
    EXPECT_TRUE(ShowsColour(shot, client, colour, &why)) << why;
  }
}

// Textures the player may hand over: other formats of the same picture, more
// mip levels, and a size other than the window's (shown scaled).
TEST_F(DllTest, PictureShowsForEveryTextureKind) {
  struct Case {
    DXGI_FORMAT format;
    std::uint32_t width, height;
    UINT mips;
  };
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, 256, 128, 1},     {DXGI_FORMAT_B8G8R8A8_UNORM, 256, 128, 1},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 256, 128, 1}, {DXGI_FORMAT_R8G8B8A8_TYPELESS, 256, 128, 1},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 256, 128, 4},     {DXGI_FORMAT_R8G8B8A8_UNORM, 128, 256, 1},
  };
  // Ids start at 1. Windows sit on a 3-wide grid, e.g. id 5: (5 - 1) % 3 = 1 and (5 - 1) / 3 = 1,
  // which gives {340, 240, 596, 368}.
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.width << "x" << c.height
                                    << ", " << c.mips << " mips");
    ++id;
    TexturePtr texture = MakeTexture(c.width, c.height, Pattern::Quadrants, c.format, c.mips);
    const RECT at{40 + 300 * ((id - 1) % 3), 40 + 200 * ((id - 1) / 3), 296 + 300 * ((id - 1) % 3),
                  168 + 200 * ((id - 1) / 3)};
    // Every window is 256 x 128, so the 128 x 256 case is shown scaled.
    const HWND window = op_.StartWindowById(id, Name(std::to_string(id).c_str()).c_str(), 256, 128, true);
    ASSERT_NE(window, nullptr);
    op_.SetWindowRectById(id, at.left, at.top, 256, 128);
    op_.SendTextureIdToPluginById(id, texture.get());
    InitEvent();
    Settle();
    const RECT client = ClientOnScreen(window);
    Screenshot shot;
    ShootUntil(ShotName(std::to_string(id).c_str()), shot,
               [&](const Screenshot& s) { return ShowsQuadrants(s, client); });
    std::string why;
    EXPECT_TRUE(ShowsQuadrants(shot, client, &why)) << why;
    EXPECT_NE(op_.StopWindowById(id), 0);
    // Stopping closes the window through its messages, so they are pumped for up to 5 s until the
    // handle is gone.
    ASSERT_TRUE(Pump(5000, [&] { return !IsWindow(window); }));
  }
  ExpectNoDebugMessages();
}

// ---- the records ----

IDXGISwapChain* SwapChainOf(HWND window) {
  outpane::WindowRecord r;
  // Null when the window has no record; the pointer gains no reference.
  return CoreTest::Record(window, &r) ? r.swapChain : nullptr;
}

TEST_F(CoreTest, WindowsShareThePictureThroughAReadBackWhereTheDevicesCannotShare) {
  outpane::WindowRecord r;
  // ShowSmall shows a 64 x 32 texture in a 64 x 32 window.
  ASSERT_NE(ShowSmall("bridge", &r), nullptr);
  ASSERT_NE(r.sharedTexture, nullptr);
  ASSERT_NE(r.sharedTextureView, nullptr);
  ASSERT_NE(r.shaderView, nullptr);
  D3D11_TEXTURE2D_DESC onHost{}, onWindow{};
  r.sharedTexture->GetDesc(&onHost);
  r.sharedTextureView->GetDesc(&onWindow);
  ID3D11Device* owner = nullptr;
  // GetDevice adds a reference, released right after the comparison.
  r.sharedTextureView->GetDevice(&owner);
  EXPECT_EQ(owner, r.device);
  owner->Release();
  // Shared by handle, the copy target carries the shared flag; otherwise it is a staging texture
  // the CPU reads back.
  if (r.sharedByHandle) {
    EXPECT_NE(onHost.MiscFlags & D3D11_RESOURCE_MISC_SHARED, 0u);
  } else {
    // Wine 8 cannot share: the copy target is read back on the CPU.
    EXPECT_EQ(onHost.Usage, D3D11_USAGE_STAGING);
    EXPECT_EQ(onHost.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
  }
  EXPECT_EQ(onHost.Width, 64u);
  EXPECT_EQ(onWindow.Width, 64u);
  EXPECT_EQ(onWindow.Height, 32u);
  EXPECT_EQ(r.createdWidth, 64);
  EXPECT_EQ(r.createdHeight, 32);
}

TEST_F(CoreTest, ColorFormatChoosesTheSwapChainFormatOfWindowsInitialisedLater) {
  struct Step {
    int argument;
    DXGI_FORMAT format;
  };
  // Traced: 7 leaves R8G8B8A8, 1 gives half floats, 7 and -1 keep them, 2 gives 32-bit floats, 0
  // returns to R8G8B8A8.
  const Step steps[] = {
      {7, DXGI_FORMAT_R8G8B8A8_UNORM},  // unknown: stays at the initial choice
      {1, DXGI_FORMAT_R16G16B16A16_FLOAT}, {7, DXGI_FORMAT_R16G16B16A16_FLOAT},
      {-1, DXGI_FORMAT_R16G16B16A16_FLOAT}, {2, DXGI_FORMAT_R32G32B32A32_FLOAT},
      {0, DXGI_FORMAT_R8G8B8A8_UNORM},
  };
  TexturePtr texture = MakeTexture(64, 32);
  op_.StartWindow(Name("format").c_str(), 64, 32, true);
  const HWND window = FindNamed(Name("format"));
  ASSERT_NE(window, nullptr);
  op_.SendTextureIdToPlugin(texture.get());
  for (const Step& s : steps) {
    SCOPED_TRACE(s.argument);
    op_.SetColorFormat(s.argument);
    // The format applies only when a window is initialised, so each step initialises again before
    // reading the swap chain.
    InitEvent();
    IDXGISwapChain* swapChain = SwapChainOf(window);
    ASSERT_NE(swapChain, nullptr);
    DXGI_SWAP_CHAIN_DESC desc{};
    ASSERT_TRUE(SUCCEEDED(swapChain->GetDesc(&desc)));
    EXPECT_EQ(desc.BufferDesc.Format, s.format);
    // Only the half-float case is checked for the IDXGISwapChain3 interface.
    if (s.format != DXGI_FORMAT_R16G16B16A16_FLOAT) continue;
    // Where the platform offers IDXGISwapChain3 the record keeps that
    // interface (the HDR colour space is set on it); Wine 8 has none.
    IDXGISwapChain3* hdr = nullptr;
    if (SUCCEEDED(swapChain->QueryInterface(__uuidof(IDXGISwapChain3), reinterpret_cast<void**>(&hdr)))) {
      // The record's pointer must be that interface itself, not the base one.
      EXPECT_EQ(static_cast<IDXGISwapChain*>(hdr), swapChain);
      hdr->Release();
    }
  }
  // Presents once with the last swap chain before the case ends.
  RenderEvents(1);
}

TEST_F(CoreTest, SecondInitialisationBuildsNewGraphicsForTheWindow) {
  outpane::WindowRecord first, second;
  const HWND window = ShowSmall("again", &first);
  ASSERT_NE(first.swapChain, nullptr);
  // Held past the second initialisation, so a new object cannot take the
  // released one's address.
  first.device->AddRef();
  first.swapChain->AddRef();
  InitEvent();
  ASSERT_TRUE(Record(window, &second));
  // Both device and swap chain must be new objects, not reused ones.
  EXPECT_NE(second.device, first.device);
  EXPECT_NE(second.swapChain, first.swapChain);
  EXPECT_NE(second.shaderView, nullptr);
  // The record held the only other references: the earlier objects went.
  EXPECT_EQ(first.swapChain->Release(), 0u);
  first.device->Release();
  RenderEvents(1);
}

TEST_F(CoreTest, EveryInitialisedWindowIsPresentedEachFrameWithOrWithoutATexture) {
  outpane::WindowRecord r;
  const HWND textured = ShowSmall("textured", &r);
  // "empty" is initialised without a texture; "never" is opened but is handed nothing, so no event
  // builds it.
  const HWND empty = op_.StartWindowById(1, Name("empty").c_str(), 64, 32, true);
  const HWND never = op_.StartWindowById(2, Name("never").c_str(), 64, 32, true);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(never, nullptr);
  op_.SetWindowRectById(1, 200, 40, 64, 32);
  op_.SendTextureIdToPluginById(1, nullptr);
  InitEvent();
  ASSERT_TRUE(Record(empty, &r));
  EXPECT_EQ(r.shaderView, nullptr);
  ASSERT_TRUE(Record(never, &r));
  EXPECT_EQ(r.swapChain, nullptr);

  // Zero when the window has no swap chain or the count cannot be read.
  auto presents = [](HWND window) {
    UINT count = 0;
    IDXGISwapChain* swapChain = SwapChainOf(window);
    return swapChain != nullptr && SUCCEEDED(swapChain->GetLastPresentCount(&count)) ? count : 0u;
  };
  const UINT before[] = {presents(textured), presents(empty)};
  // Three events must add exactly three presents to each initialised window, textured or not.
  RenderEvents(3);
  EXPECT_EQ(presents(textured), before[0] + 3);
  EXPECT_EQ(presents(empty), before[1] + 3);
  Screenshot shot;
  const RECT client = ClientOnScreen(empty);
  // A window without a texture is presented black.
  ShootUntil(ShotName("empty"), shot, [&](const Screenshot& s) { return ShowsColour(s, client, kBlack); });
  std::string why;
  EXPECT_TRUE(ShowsColour(shot, client, kBlack, &why)) << why;
  ExpectNoDebugMessages();
}

TEST_F(CoreTest, PresentingFramesAllocatesNothing) {
  outpane::WindowRecord r;
  ShowSmall("textured", &r);
  ASSERT_NE(op_.StartWindowById(1, Name("empty").c_str(), 64, 32, true), nullptr);
  op_.SendTextureIdToPluginById(1, nullptr);
  InitEvent();
  ASSERT_NE(op_.StartWindowById(2, Name("never").c_str(), 64, 32, true), nullptr);
  // Stays -1 unless the counting run below has set it.
  long allocations = -1;
  render_->Run([&] {
    // Counts only inside the render thread across ten frames, so the setup above is excluded.
    const long before = alloc_counter::NewCalls();
    for (int frame = 0; frame < 10; ++frame) outpane::OnRenderFrame(0);
    allocations = alloc_counter::NewCalls() - before;
  });
  EXPECT_EQ(allocations, 0);
}

TEST_F(CoreTest, WithoutTheDirect3D11DeviceTheWindowStaysEmptyAndSaysWhy) {
  // With the null renderer at load time the plug-in gets no device; restoring the host's renderer
  // does not change what the plug-in already loaded.
  host_->SetRenderer(kUnityGfxRendererNull);
  op_.UnityPluginLoad(host_->Interfaces());
  host_->SetRenderer(kUnityGfxRendererD3D11);
  outpane::WindowRecord r;
  ASSERT_NE(ShowSmall("nodevice", &r), nullptr);
  // The window still gets a swap chain, but nothing to share or sample.
  EXPECT_NE(r.swapChain, nullptr);
  EXPECT_EQ(r.sharedTexture, nullptr);
  EXPECT_EQ(r.shaderView, nullptr);
  const std::vector<std::string> messages = DebugMessages();
  // Exactly one message, naming the missing device.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("no Direct3D 11 device"), std::string::npos) << messages[0];
  RenderEvents(2);
  // Reloads with the D3D11 renderer so later cases find the device again.
  op_.UnityPluginLoad(host_->Interfaces());
}

TEST_F(CoreTest, SizeMessagesStoreTheClientSizeForTheNextInitialisation) {
  // Framed (the last argument is false), so the window border takes part of the requested size.
  const HWND window = op_.StartWindowById(1, Name("size").c_str(), 200, 100, false);
  ASSERT_NE(window, nullptr);
  outpane::WindowRecord r;
  ASSERT_TRUE(Record(window, &r));
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 100);
  EXPECT_TRUE(r.framed);
  EXPECT_NE(op_.SetWindowRectById(1, 10, 10, 300, 250), 0);
  ASSERT_TRUE(Record(window, &r));
  RECT client{};
  GetClientRect(window, &client);
  // The record must hold the client size that the size message reported.
  EXPECT_EQ(r.width, client.right);
  EXPECT_EQ(r.height, client.bottom);
  // The frame takes part of the 300 pixels, so the client is narrower.
  EXPECT_LT(r.width, 300);
}

// The script thread starts, moves, re-textures and stops windows while the
// render thread initialises and presents them; nothing may crash, hang or
// present into a window that is gone.
TEST_F(CoreTest, ScriptAndRenderThreadsShareTheTablesSafely) {
  TexturePtr textures[] = {MakeTexture(64, 32), MakeTexture(96, 48)};
  // Read by the presenter thread and written by this one, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  const UnityRenderingEvent init = op_.InitGraphics();
  const UnityRenderingEvent render = op_.GetRenderEventFunc();
  // A second render thread presenting frame after frame; the player's own
  // thread takes the initialisation events.
  std::thread presenter([&] {
    while (!stop) {
      render(0);
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Windows come and go (each costs Wine about a second); in between, the
  // open ones are moved, re-textured and re-initialised many times.
  for (int round = 0; round < 12; ++round) {
    // Ids 0 to 3 in turn; 12 rounds start each id three times.
    const int id = round % 4;
    if (op_.StartWindowById(id, Name(std::to_string(round).c_str()).c_str(), 64, 32, true) ==
        reinterpret_cast<HWND>(1))
      op_.StopWindowById(id);
    for (int step = 0; step < 4; ++step) {
      for (int other = 0; other < 4; ++other) {
        // Windows sit 80 pixels apart and grow each step, e.g. step 3 gives 85 x 47.
        op_.SetWindowRectById(other, 40 + 80 * other, 500, 64 + step * 7, 32 + step * 5);
        // Alternates textures by the parity of round + step + other, so each window keeps changing
        // between them.
        op_.SendTextureIdToPluginById(other, textures[(round + step + other) % 2].get());
      }
      // The last texture handed over picks the window the event builds.
      if (step % 2 == 0) render_->IssuePluginEvent(init, 0);
      // Lets the window messages caused by the moves run.
      Pump(2);
    }
  }
  // Lets the last queued initialisation finish before the windows are stopped.
  render_->Finish();
  for (int id = 0; id < 4; ++id) op_.StopWindowById(id);
  // Gives the windows up to 10 s to close while this thread handles their messages.
  EXPECT_TRUE(Pump(10000, [&] { return CountWindows() == 0; }));
  stop = true;
  presenter.join();
  EXPECT_GT(frames.load(), 0);
  {
    outpane::Module& m = outpane::State();
    std::lock_guard<std::mutex> guard(m.lock);
    // With every window gone, both lookup tables must be empty.
    EXPECT_TRUE(m.windowsByHandle.empty());
    EXPECT_TRUE(m.windowsById.empty());
  }
  ExpectNoDebugMessages();
}

}  // namespace
}  // namespace outpane_test
