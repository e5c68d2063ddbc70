// framefeed-receiver: the receiving end of a Framefeed sender. Creates the
// mutex, the sent event and the shared block under a base name and index,
// asks for frames through the want event, reads each frame as it arrives and
// reports the frame rate and the frames it missed (gaps in the senders' user
// byte, which the stand-in player counts up per frame).
//
//   framefeed-receiver [options]
//     --name BASE       base name of the objects (default Framefeed)
//     --index N         index (default 0; above 99 counts as 99)
//     --size BYTES      size of the shared block (default 20 + 66355200)
//     --frames N        stop after N frames
//     --seconds S       stop after S seconds
//     --idle S          stop when no frame came for S seconds after the first one
//     --bmp DIR         write frames as DIR\frame_NNNNNN.bmp
//     --bmp-every K     only every K-th frame (default 1)
//     --dump DIR        write each block (header and data) as DIR\frame_NNNNNN.bin
//     --want-every K    signal the want event at start and after every K-th frame
//                       (default 1; 0 never)
//     --commands        read commands from standard input: "want" signals the
//                       want event (answers "wanted"), "quit" stops
//     --verbose         one line per frame
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bmp.h"
#include "framefeed/frame_block.h"

namespace {

struct Options {
  std::string name = "Framefeed";
  int index = 0;
  unsigned long long size = framefeed::kFrameHeaderSize + framefeed::kMaxFrameDataSize;
  unsigned long long frames = 0;
  double seconds = 0;
  double idle = 0;
  std::string bmpDir;
  unsigned bmpEvery = 1;
  std::string dumpDir;
  unsigned wantEvery = 1;
  bool commands = false;
  bool verbose = false;
};

std::mutex printLock;

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  std::lock_guard<std::mutex> lock(printLock);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  bool wantGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    auto value = [&]() { return std::string(argv[++i]); };
    if (arg == "--name" && hasValue) {
      o.name = value();
    } else if (arg == "--index" && hasValue) {
      o.index = std::atoi(value().c_str());
    } else if (arg == "--size" && hasValue) {
      o.size = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--frames" && hasValue) {
      o.frames = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--seconds" && hasValue) {
      o.seconds = std::atof(value().c_str());
    } else if (arg == "--idle" && hasValue) {
      o.idle = std::atof(value().c_str());
    } else if (arg == "--bmp" && hasValue) {
      o.bmpDir = value();
    } else if (arg == "--bmp-every" && hasValue) {
      o.bmpEvery = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--dump" && hasValue) {
      o.dumpDir = value();
    } else if (arg == "--want-every" && hasValue) {
      o.wantEvery = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
      wantGiven = true;
    } else if (arg == "--commands") {
      o.commands = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else {
      std::fprintf(stderr, "framefeed-receiver: unknown or incomplete option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (o.commands && !wantGiven) o.wantEvery = 0;
  if (o.bmpEvery == 0) o.bmpEvery = 1;
  if (o.size < framefeed::kFrameHeaderSize) {
    std::fprintf(stderr, "framefeed-receiver: --size must be at least %u\n", framefeed::kFrameHeaderSize);
    return false;
  }
  return true;
}

std::string Name(const Options& o, const char* kind) {
  return framefeed::ObjectName(o.name, kind, o.index);
}

std::string FramePath(const std::string& dir, unsigned long long frame, const char* extension) {
  char file[64];
  std::snprintf(file, sizeof file, "\\frame_%06llu.%s", frame, extension);
  return dir + file;
}

std::uint32_t Fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;

  const std::string mutexName = Name(o, "Mutex"), wantName = Name(o, "Want"),
                    sentName = Name(o, "Sent"), dataName = Name(o, "Data");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "framefeed-receiver: %s is %s\n", mutexName.c_str(),
                 mutex == nullptr ? "not available" : "already taken by another receiver");
    return 1;
  }
  HANDLE sent = CreateEventA(nullptr, FALSE, FALSE, sentName.c_str());
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(o.size >> 32),
                                      static_cast<DWORD>(o.size & 0xFFFFFFFFu), dataName.c_str());
  const auto* view = mapping != nullptr
                         ? static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                         : nullptr;
  // The sender creates the want event; whichever side comes first makes it.
  HANDLE want = OpenEventA(EVENT_MODIFY_STATE, FALSE, wantName.c_str());
  if (want == nullptr) want = CreateEventA(nullptr, FALSE, FALSE, wantName.c_str());
  if (sent == nullptr || view == nullptr || want == nullptr) {
    std::fprintf(stderr, "framefeed-receiver: cannot create the objects (error %lu)\n", GetLastError());
    return 1;
  }

  std::vector<std::uint8_t> frame(static_cast<std::size_t>(o.size));
  std::atomic<bool> stop{false};
  if (o.commands) {
    std::thread([&stop, want]() {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "want") {
          SetEvent(want);
          Print("wanted\n");
        } else if (line == "quit") {
          break;
        }
      }
      stop = true;
    }).detach();
  }

  Print("ready %s %s %s %s size %llu\n", mutexName.c_str(), wantName.c_str(), sentName.c_str(),
        dataName.c_str(), o.size);
  if (o.wantEvery > 0) SetEvent(want);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto windowStart = start;
  auto lastFrame = start, firstFrame = start;
  unsigned long long frames = 0, drops = 0, windowFrames = 0, bad = 0;
  int lastUser = -1;
  while (!stop && (o.frames == 0 || frames < o.frames)) {
    const auto now = Clock::now();
    if (o.seconds > 0 && std::chrono::duration<double>(now - start).count() >= o.seconds) break;
    if (o.idle > 0 && frames > 0 && std::chrono::duration<double>(now - lastFrame).count() >= o.idle) break;
    if (now - windowStart >= std::chrono::seconds(1)) {
      const double s = std::chrono::duration<double>(now - windowStart).count();
      Print("fps %.1f frames %llu drops %llu\n", windowFrames / s, frames, drops);
      windowStart = now;
      windowFrames = 0;
    }
    if (WaitForSingleObject(sent, 50) != WAIT_OBJECT_0) continue;

    WaitForSingleObject(mutex, INFINITE);
    const framefeed::FrameHeader h = framefeed::ReadFrameHeader(view);
    const bool fits = h.height > 0 && h.dataSize <= o.size - framefeed::kFrameHeaderSize &&
                      h.dataSize % h.height == 0;
    if (fits) std::memcpy(frame.data(), view, framefeed::kFrameHeaderSize + h.dataSize);
    ReleaseMutex(mutex);
    if (!fits) {
      ++bad;
      Print("bad header %ux%u size %u\n", h.width, h.height, h.dataSize);
      continue;
    }

    ++frames;
    ++windowFrames;
    lastFrame = Clock::now();
    if (frames == 1) firstFrame = lastFrame;
    // A repeated byte is the same frame sent again, not a gap.
    if (lastUser >= 0 && h.userByte != lastUser)
      drops += static_cast<unsigned>(h.userByte - (lastUser + 1)) & 0xFFu;
    lastUser = h.userByte;
    const std::uint8_t* rows = frame.data() + framefeed::kFrameHeaderSize;
    if (!o.dumpDir.empty() &&
        !WriteFile(FramePath(o.dumpDir, frames, "bin"), frame.data(), framefeed::kFrameHeaderSize + h.dataSize))
      Print("cannot write %s\n", FramePath(o.dumpDir, frames, "bin").c_str());
    if (!o.bmpDir.empty() && (frames - 1) % o.bmpEvery == 0 &&
        !WriteFrameBmp(FramePath(o.bmpDir, frames, "bmp"), rows, h.width, h.height,
                       h.dataSize / h.height, h.pixelKind))
      Print("cannot write %s\n", FramePath(o.bmpDir, frames, "bmp").c_str());
    if (o.verbose)
      Print("frame %llu user %u %ux%u kind %u size %u fnv %08x\n", frames, h.userByte, h.width,
            h.height, h.pixelKind, h.dataSize, Fnv1a(rows, h.dataSize));
    if (o.wantEvery > 0 && frames % o.wantEvery == 0) SetEvent(want);
  }
  // The rate counts from the first frame to the last, not the wait before.
  const double seconds = std::chrono::duration<double>(lastFrame - firstFrame).count();
  Print("received %llu frames in %.2f s (%.1f fps), drops %llu, bad headers %llu\n", frames,
        seconds, seconds > 0 ? (frames - 1) / seconds : 0.0, drops, bad);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(want);
  CloseHandle(sent);
  CloseHandle(mutex);
  return 0;
}
