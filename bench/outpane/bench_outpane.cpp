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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "module.h"
#include "player_host.h"
#include "test_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Frames per second of `frame` over `seconds`, after a short warm-up. Each
// frame first draws a new colour into the texture, so the GPU has work
// before every read.
double Rate(ID3D11DeviceContext* context, ID3D11RenderTargetView* target, double seconds,
            const std::function<bool()>& frame) {
  unsigned long long frames = 0;
  auto once = [&] {
    const float colour[4] = {static_cast<float>(frames % 256) / 255.0f, 0.5f, 0.25f, 1.0f};
    context->ClearRenderTargetView(target, colour);
    PumpMessages();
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

// Copy to a staging texture, map, copy the rows out.
std::function<bool()> BareReadBack(ID3D11Device* device, ID3D11DeviceContext* context,
                                   ID3D11Texture2D* texture, ID3D11Texture2D** staging,
                                   std::vector<std::uint8_t>& out) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, staging))) return [] { return false; };
  out.resize(static_cast<std::size_t>(desc.Width) * desc.Height * 4);
  return [=, &out] {
    context->CopyResource(*staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(*staging, 0, D3D11_MAP_READ, 0, &mapped))) return false;
    const std::size_t row = static_cast<std::size_t>(desc.Width) * 4;
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(out.data() + y * row, static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch, row);
    context->Unmap(*staging, 0);
    return true;
  };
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

  ID3D11Texture2D* staging = nullptr;
  std::vector<std::uint8_t> rows;
  const double readBack =
      Rate(host.Context(), target, seconds, BareReadBack(host.Device(), host.Context(), texture, &staging, rows));
  if (staging != nullptr) staging->Release();
  std::printf("%-44s %8.1f frames/s\n", "bare read-back (copy, map, copy out)", readBack);

  outpane::StartWindow(L"bench_outpane", width, height, true);
  outpane::SendTextureIdToPlugin(texture);
  outpane::OnGraphicsInit(0);
  bool sharedByHandle = false;
  {
    outpane::Module& m = outpane::State();
    std::lock_guard<std::mutex> guard(m.lock);
    for (const auto& entry : m.windowsByHandle) sharedByHandle = entry.second.sharedByHandle;
  }
  const double shown = Rate(host.Context(), target, seconds, Presents);
  std::printf("%-44s %8.1f frames/s  %.3f x read-back\n",
              sharedByHandle ? "presented through the shared texture" : "presented through the fallback copy",
              shown, readBack > 0 ? shown / readBack : 0.0);

  // The same window without a texture: clear, draw and present only.
  outpane::SendTextureIdToPlugin(nullptr);
  outpane::OnGraphicsInit(0);
  const double empty = Rate(host.Context(), target, seconds, Presents);
  std::printf("%-44s %8.1f frames/s  %.3f x read-back\n", "presented without a texture", empty,
              readBack > 0 ? empty / readBack : 0.0);

  outpane::StopWindow();
  for (int i = 0; i < 50; ++i) {
    PumpMessages();
    Sleep(10);
  }
  target->Release();
  texture->Release();
  return readBack > 0 && shown > 0 && empty > 0 ? 0 : 1;
}
