// Frames per second of Framefeed for 1920 x 1080 RGBA, single and double
// buffered, with a receiver thread taking every frame out of the shared block
// as a virtual camera would, and the bytes per second set against a plain
// memcpy of the same frame size and against the bare GPU read-back, both
// measured in the same run. The bare read-back and the two modes take turns
// in slices of about 0.25 s, each for S seconds in all.
//
//   bench_framefeed [--seconds S] [--width W] [--height H] [--reader 0|1]
// (--reader 0: nobody takes the frames out, to see the sender alone)
#include <windows.h>
#include <d3d11.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framefeed/frame_block.h"
#include "framefeed/framefeed.h"
#include "player_host.h"
#include "read_back.h"
#include "test_image.h"

namespace {

using player::Clock;
using player::Seconds;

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

// One way of taking frames off the GPU. The modes take turns in short slices,
// so a machine whose load drifts during the run weighs on each of them alike.
struct Mode {
  const char* name;
  std::function<long long()> frame;  // one new frame rendered and taken; bytes, or -1
  unsigned long long frames = 0, bytes = 0;
  double seconds = 0;
};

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
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = i + 1 < argc ? argv[i] : "";
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (arg == "--width") width = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    else if (arg == "--height") height = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    else if (arg == "--reader") reader = std::atoi(argv[i + 1]) != 0;
    else {
      std::fprintf(stderr, "usage: bench_framefeed [--seconds S] [--width W] [--height H] [--reader 0|1]\n");
      return 2;
    }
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
  // One instance per buffering mode, so taking turns never remakes their
  // staging copies.
  CaptureInstance* instances[2] = {create(base.c_str(), 0), create(base.c_str(), 0)};

  const double copyRate = MemcpyRate(static_cast<std::size_t>(width) * height * 4, seconds / 2);
  std::printf("frame %ux%u RGBA (%u bytes); memcpy of one frame: %.0f MB/s (%.1f frames/s)\n", width,
              height, width * height * 4, copyRate / 1e6, copyRate / (width * height * 4.0));

  // Every frame is new: the GPU has work before every read-back.
  unsigned long long rendered = 0, wanted = 0;
  auto render = [&]() {
    const float colour[4] = {static_cast<float>(rendered++ % 256) / 255.0f, 0.25f, 0.5f, 1.0f};
    host.Context()->ClearRenderTargetView(target, colour);
  };
  // The bare read-back Framefeed is built on; Framefeed's overhead is the rest.
  player::BareReadBack bare(host.Device(), host.Context(), texture);
  auto sendWith = [&](bool doubleBuffered) {
    return [&, doubleBuffered]() -> long long {
      render();
      const int result = send(instances[doubleBuffered], texture, doubleBuffered, static_cast<int>(rendered), 0);
      if (result > framefeed::kDelivered) return -1;
      if (result == framefeed::kDeliveredWanted) ++wanted;
      return framefeed::ReadFrameHeader(receiver.view).dataSize;
    };
  };
  auto readBare = [&]() {
    render();
    return bare.Read();
  };
  Mode modes[] = {{"bare read-back", readBare},
                  {"single-buffered", sendWith(false)},
                  {"double-buffered", sendWith(true)}};
  // Warm-up: staging copies made, first frames through.
  for (Mode& mode : modes) {
    for (int i = 0; i < 5; ++i) mode.frame();
  }
  const int rounds = std::max(1, static_cast<int>(seconds / 0.25));
  for (int round = 0; round < rounds; ++round) {
    for (Mode& mode : modes) {
      const auto start = Clock::now();
      do {
        const long long bytes = mode.frame();
        if (bytes < 0) {
          std::fprintf(stderr, "bench_framefeed: %s failed\n", mode.name);
          return 1;
        }
        mode.bytes += static_cast<unsigned long long>(bytes);
        ++mode.frames;
      } while (Seconds(start) < seconds / rounds);
      mode.seconds += Seconds(start);
    }
  }

  const double readBackRate = static_cast<double>(modes[0].bytes) / modes[0].seconds;
  std::printf("%-16s %10s %12s %14s %10s %12s\n", "mode", "frames", "fps", "MB/s", "x memcpy", "x read-back");
  for (const Mode& mode : modes) {
    const double rate = static_cast<double>(mode.bytes) / mode.seconds;
    std::printf("%-16s %10llu %12.1f %14.0f %10.3f %12.3f\n", mode.name, mode.frames,
                static_cast<double>(mode.frames) / mode.seconds, rate / 1e6, rate / copyRate,
                rate / readBackRate);
  }
  std::printf("receiver thread took %llu frames; %llu sends found a request waiting\n", receiver.frames.load(),
              wanted);
  for (CaptureInstance* instance : instances) destroy(instance);
  target->Release();
  texture->Release();
  return 0;
}
