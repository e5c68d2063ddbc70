// Frames per second of Framefeed for 1920 x 1080 RGBA, single and double
// buffered, with a receiver thread taking every frame out of the shared block
// as a virtual camera would, and the bytes per second set against a plain
// memcpy of the same frame size and against the bare GPU read-back, both
// measured in the same run.
//
//   bench_framefeed [--seconds S] [--width W] [--height H] [--reader 0|1]
// (--reader 0: nobody takes the frames out, to see the sender alone)
#include <windows.h>
#include <d3d11.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framefeed/frame_block.h"
#include "framefeed/framefeed.h"
#include "player_host.h"
#include "test_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Bytes per second of memcpy over `size` bytes between two buffers that do
// not fit in the caches.
double MemcpyRate(std::size_t size, double seconds) {
  std::vector<std::uint8_t> from(size, 1), to(size, 0);
  unsigned long long copies = 0;
  const auto start = Clock::now();
  do {
    from[copies % size] = static_cast<std::uint8_t>(copies);
    std::memcpy(to.data(), from.data(), size);
    ++copies;
  } while (Seconds(start) < seconds);
  const double rate = static_cast<double>(copies) * static_cast<double>(size) / Seconds(start);
  // Reading the target keeps the copies from being optimised away.
  volatile std::uint8_t sink = to[size / 2];
  (void)sink;
  return rate;
}

// Bytes per second of the bare GPU read-back Framefeed is built on: copy to a
// staging texture, map, copy the rows out. Framefeed's overhead is the rest.
double ReadBackRate(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                    ID3D11RenderTargetView* target, double seconds) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging))) return 0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(desc.Width) * desc.Height * 4 * 2);
  unsigned long long frames = 0, bytes = 0;
  auto readOnce = [&]() {
    const float colour[4] = {static_cast<float>(frames % 256) / 255.0f, 0.5f, 0.25f, 1.0f};
    context->ClearRenderTargetView(target, colour);
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return false;
    const std::size_t size = static_cast<std::size_t>(mapped.RowPitch) * desc.Height;
    std::memcpy(out.data(), mapped.pData, size < out.size() ? size : out.size());
    context->Unmap(staging, 0);
    bytes += size;
    ++frames;
    return true;
  };
  for (int i = 0; i < 5; ++i) readOnce();  // warm-up
  frames = bytes = 0;
  const auto start = Clock::now();
  while (Seconds(start) < seconds && readOnce()) {
  }
  staging->Release();
  return static_cast<double>(bytes) / Seconds(start);
}

struct Receiver {
  HANDLE mutex = nullptr, sent = nullptr, mapping = nullptr, want = nullptr;
  const std::uint8_t* view = nullptr;
  std::vector<std::uint8_t> frame;
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> frames{0};
  std::thread thread;

  bool Open(const std::string& base, bool reader) {
    const std::size_t size = framefeed::kFrameHeaderSize + framefeed::kMaxFrameDataSize;
    mutex = CreateMutexA(nullptr, FALSE, framefeed::ObjectName(base, "Mutex", 0).c_str());
    sent = CreateEventA(nullptr, FALSE, FALSE, framefeed::ObjectName(base, "Sent", 0).c_str());
    want = CreateEventA(nullptr, FALSE, FALSE, framefeed::ObjectName(base, "Want", 0).c_str());
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(size), framefeed::ObjectName(base, "Data", 0).c_str());
    if (mapping != nullptr) view = static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    frame.resize(size);
    if (mutex == nullptr || sent == nullptr || want == nullptr || view == nullptr) return false;
    if (reader) thread = std::thread([this]() { Run(); });
    return true;
  }

  void Run() {
    SetEvent(want);
    while (!stop) {
      if (WaitForSingleObject(sent, 20) != WAIT_OBJECT_0) continue;
      WaitForSingleObject(mutex, INFINITE);
      const framefeed::FrameHeader h = framefeed::ReadFrameHeader(view);
      if (h.dataSize <= framefeed::kMaxFrameDataSize)
        std::memcpy(frame.data(), view, framefeed::kFrameHeaderSize + h.dataSize);
      ReleaseMutex(mutex);
      ++frames;
      SetEvent(want);
    }
  }

  ~Receiver() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (view != nullptr) UnmapViewOfFile(view);
    for (HANDLE h : {mutex, sent, mapping, want})
      if (h != nullptr) CloseHandle(h);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  double seconds = 3.0;
  std::uint32_t width = 1920, height = 1080;
  bool reader = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (arg == "--width") width = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    else if (arg == "--height") height = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    else if (arg == "--reader") reader = std::atoi(argv[i + 1]) != 0;
  }

  player::PlayerHost host;
  std::string error;
  if (!host.CreateDevice(&error) ||
      !host.LoadPlugin(player::ProgramFolder() + "Framefeed.dll", &error)) {
    std::fprintf(stderr, "bench_framefeed: %s\n", error.c_str());
    return 1;
  }
  host.NotifyDevice(kUnityGfxDeviceEventInitialize);
  auto create = host.Find<CaptureCreateInstanceFn>("CaptureCreateInstance");
  auto destroy = host.Find<CaptureDeleteInstanceFn>("CaptureDeleteInstance");
  auto send = host.Find<CaptureSendTextureFn>("CaptureSendTexture");

  const std::string base = "ffbench" + std::to_string(GetCurrentProcessId());
  Receiver receiver;
  if (!receiver.Open(base, reader)) {
    std::fprintf(stderr, "bench_framefeed: cannot create the receiver's objects\n");
    return 1;
  }
  player::TestImage image;
  player::DrawTestImage(image, width, height, DXGI_FORMAT_R8G8B8A8_UNORM, player::Pattern::Gradient, 0);
  ID3D11Texture2D* texture = player::CreateTestTexture(host.Device(), image);
  ID3D11RenderTargetView* target = nullptr;
  if (texture == nullptr || FAILED(host.Device()->CreateRenderTargetView(texture, nullptr, &target))) {
    std::fprintf(stderr, "bench_framefeed: cannot make the render target\n");
    return 1;
  }
  CaptureInstance* instance = create(base.c_str(), 0);

  const double copyRate = MemcpyRate(static_cast<std::size_t>(width) * height * 4, seconds / 2);
  std::printf("frame %ux%u RGBA (%u bytes); memcpy of one frame: %.0f MB/s (%.1f frames/s)\n", width,
              height, width * height * 4, copyRate / 1e6, copyRate / (width * height * 4.0));
  const double readBackRate = ReadBackRate(host.Device(), host.Context(), texture, target, seconds);
  std::printf("bare read-back (copy, map, copy out): %.0f MB/s (%.1f frames/s, %.3f x memcpy)\n",
              readBackRate / 1e6, readBackRate / (width * height * 4.0), readBackRate / copyRate);
  std::printf("%-16s %10s %12s %14s %10s %12s %8s\n", "mode", "frames", "fps", "MB/s", "x memcpy",
              "x read-back", "wanted");
  for (bool doubleBuffered : {false, true}) {
    unsigned long long frames = 0, wanted = 0, failed = 0, bytes = 0;
    // Warm-up: staging copies made, first frames through.
    for (int i = 0; i < 5; ++i) send(instance, texture, doubleBuffered, i, 0);
    const auto start = Clock::now();
    do {
      // A new frame each time: the GPU has work before every read-back.
      const float colour[4] = {static_cast<float>(frames % 256) / 255.0f, 0.25f, 0.5f, 1.0f};
      host.Context()->ClearRenderTargetView(target, colour);
      const int result = send(instance, texture, doubleBuffered, static_cast<int>(frames), 0);
      if (result == framefeed::kDeliveredWanted) ++wanted;
      if (result > framefeed::kDelivered) ++failed;
      bytes += framefeed::ReadFrameHeader(receiver.view).dataSize;
      ++frames;
    } while (Seconds(start) < seconds);
    const double elapsed = Seconds(start);
    const double rate = static_cast<double>(bytes) / elapsed;
    std::printf("%-16s %10llu %12.1f %14.0f %10.3f %12.3f %8llu%s\n",
                doubleBuffered ? "double-buffered" : "single-buffered", frames, frames / elapsed,
                rate / 1e6, rate / copyRate, readBackRate > 0 ? rate / readBackRate : 0.0, wanted,
                failed > 0 ? "  (some calls failed)" : "");
    if (failed > 0) return 1;
  }
  std::printf("receiver thread took %llu frames\n", receiver.frames.load());
  destroy(instance);
  target->Release();
  texture->Release();
  return 0;
}
