// Frames per second of an Outpane window showing a 1920 x 1080 RGBA texture
// through the fallback copy (staging read-back on the player's device, upload
// to the window's device, draw, present), set against the bare staging
// read-back of the same texture measured in the same run: the read-back is
// the limit of this software renderer. A window without a texture (clear,
// draw, present) shows what presenting alone costs.
//
//   bench_outpane [--seconds S] [--width W] [--height H]
#include <windows.h>
#include <d3d11.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "module.h"
#include "player_host.h"
#include "read_back.h"
#include "test_image.h"

namespace {

using player::Clock;
using player::Seconds;

// Frames per second of `frame` over `seconds`, after a short warm-up. Each
// frame first draws a new colour into the texture, so the GPU has work
// before every read.
double Rate(ID3D11DeviceContext* context, ID3D11RenderTargetView* target, double seconds,
            const std::function<bool()>& frame) {
  unsigned long long frames = 0;
  auto once = [&] {
    const float colour[4] = {static_cast<float>(frames % 256) / 255.0f, 0.5f, 0.25f, 1.0f};
    context->ClearRenderTargetView(target, colour);
    player::PumpMessages();
    ++frames;
    return frame();
  };
  for (int i = 0; i < 5; ++i)
    if (!once()) return 0;
  frames = 0;
  const auto start = Clock::now();
  while (Seconds(start) < seconds)
    if (!once()) return 0;
  return static_cast<double>(frames) / Seconds(start);
}

// The render event presents only windows with a swap chain, so a window the
// presenter could not build would be timed doing nothing: false, with the
// reason printed, unless the default window presents (`textured`: showing
// the texture). `sharedByHandle` tells which bridge it uses.
bool Presenting(bool textured, bool* sharedByHandle = nullptr) {
  const char* problem = nullptr;
  {
    outpane::Module& m = outpane::State();
    std::lock_guard<std::mutex> guard(m.lock);
    const outpane::WindowRecord* r = outpane::FindRecord(m, m.defaultWindow);
    if (r == nullptr) problem = "the window did not open";
    else if (r->swapChain == nullptr) problem = "the window has no swap chain";
    else if (textured && r->shaderView == nullptr) problem = "the window has no view of the texture";
    else if (sharedByHandle != nullptr) *sharedByHandle = r->sharedByHandle;
  }
  if (problem != nullptr) std::fprintf(stderr, "bench_outpane: %s\n", problem);
  return problem == nullptr;
}

bool Presents() {
  outpane::OnRenderFrame(0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  double seconds = 3.0;
  int width = 1920, height = 1080;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (arg == "--width") width = std::atoi(argv[i + 1]);
    else if (arg == "--height") height = std::atoi(argv[i + 1]);
  }

  // The player's side: one thread plays both its threads here, so the
  // immediate context is only ever used by one.
  player::PlayerHost host;
  std::string error;
  if (!host.CreateDevice(&error)) {
    std::fprintf(stderr, "bench_outpane: %s\n", error.c_str());
    return 1;
  }
  outpane::PluginLoad(host.Interfaces());
  player::TestImage image;
  player::DrawTestImage(image, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                        DXGI_FORMAT_R8G8B8A8_UNORM, player::Pattern::Quadrants, 0);
  ID3D11Texture2D* texture = player::CreateTestTexture(host.Device(), image);
  ID3D11RenderTargetView* target = nullptr;
  if (texture == nullptr || FAILED(host.Device()->CreateRenderTargetView(texture, nullptr, &target))) {
    std::fprintf(stderr, "bench_outpane: cannot make the render target\n");
    return 1;
  }
  std::printf("texture %dx%d RGBA (%d bytes)\n", width, height, width * height * 4);

  double readBack = 0;
  {
    player::BareReadBack bare(host.Device(), host.Context(), texture);
    readBack = Rate(host.Context(), target, seconds, [&bare] { return bare.Read() >= 0; });
  }
  std::printf("%-44s %8.1f frames/s\n", "bare read-back (copy, map, copy out)", readBack);

  outpane::StartWindow(L"bench_outpane", width, height, true);
  outpane::SendTextureIdToPlugin(texture);
  outpane::OnGraphicsInit(0);
  bool sharedByHandle = false;
  if (!Presenting(true, &sharedByHandle)) return 1;
  const double shown = Rate(host.Context(), target, seconds, Presents);
  std::printf("%-44s %8.1f frames/s  %.3f x read-back\n",
              sharedByHandle ? "presented through the shared texture" : "presented through the fallback copy",
              shown, readBack > 0 ? shown / readBack : 0.0);

  // The same window without a texture: clear, draw and present only.
  outpane::SendTextureIdToPlugin(nullptr);
  outpane::OnGraphicsInit(0);
  if (!Presenting(false)) return 1;
  const double empty = Rate(host.Context(), target, seconds, Presents);
  std::printf("%-44s %8.1f frames/s  %.3f x read-back\n", "presented without a texture", empty,
              readBack > 0 ? empty / readBack : 0.0);

  outpane::StopWindow();
  for (int i = 0; i < 50; ++i) {
    player::PumpMessages();
    Sleep(10);
  }
  outpane::PluginUnload();
  target->Release();
  texture->Release();
  return readBack > 0 && shown > 0 && empty > 0 ? 0 : 1;
}
