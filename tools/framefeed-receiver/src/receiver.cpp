#include "receiver.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "bmp.h"

namespace framefeed_receiver {
namespace {

using framefeed::kFrameHeaderSize;
constexpr unsigned long long kLargestBlock = kFrameHeaderSize + framefeed::kMaxFrameDataSize;

std::mutex printLock;

// The command reader answers from its own thread: whole lines, flushed at
// once, so a process watching the output sees each as it happens.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  std::lock_guard<std::mutex> lock(printLock);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// Numbers are the whole text and in range: "12x", "" or "-1" frames are
// usage errors, not 12, 0 or a huge count.
bool ParseCount(const std::string& text, unsigned long long max, unsigned long long& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

bool ParseCount(const std::string& text, unsigned& out) {
  unsigned long long value = 0;
  if (!ParseCount(text, UINT_MAX, value)) return false;
  out = static_cast<unsigned>(value);
  return true;
}

bool ParseIndex(const std::string& text, int& out) {
  const bool negative = !text.empty() && text[0] == '-';
  unsigned long long magnitude = 0;
  if (!ParseCount(negative ? text.substr(1) : text, INT_MAX, magnitude)) return false;
  out = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
  return true;
}

bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty() || (text[0] != '.' && (text[0] < '0' || text[0] > '9'))) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return false;
  out = value;
  return true;
}

struct ValueOption {
  const char* name;
  const char* expects;
  bool (*set)(const std::string& value, Options& o);
};

const ValueOption kValueOptions[] = {
    {"--name", "a base name", [](const std::string& v, Options& o) { o.name = v; return !v.empty(); }},
    {"--index", "a whole number", [](const std::string& v, Options& o) { return ParseIndex(v, o.index); }},
    {"--size", "a byte count from 20 to 66355220",
     [](const std::string& v, Options& o) {
       return ParseCount(v, kLargestBlock, o.size) && o.size >= kFrameHeaderSize;
     }},
    {"--frames", "a frame count", [](const std::string& v, Options& o) { return ParseCount(v, ULLONG_MAX, o.frames); }},
    {"--seconds", "seconds", [](const std::string& v, Options& o) { return ParseSeconds(v, o.seconds); }},
    {"--idle", "seconds", [](const std::string& v, Options& o) { return ParseSeconds(v, o.idle); }},
    {"--bmp", "a folder", [](const std::string& v, Options& o) { o.bmpDir = v; return !v.empty(); }},
    {"--bmp-every", "a frame count", [](const std::string& v, Options& o) { return ParseCount(v, o.bmpEvery); }},
    {"--dump", "a folder", [](const std::string& v, Options& o) { o.dumpDir = v; return !v.empty(); }},
    {"--want-every", "a frame count", [](const std::string& v, Options& o) { return ParseCount(v, o.wantEvery); }},
};

std::string Name(const Options& o, const char* kind) { return framefeed::ObjectName(o.name, kind, o.index); }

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

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// The receiver's side of the protocol: it makes the mutex, the sent event and
// the block; the want event is the sender's, made here when the sender is not
// there yet. Everything is closed when the receiver goes.
struct Objects {
  std::string mutexName, wantName, sentName, dataName;
  HANDLE mutex = nullptr, sent = nullptr, want = nullptr, mapping = nullptr;
  const std::uint8_t* view = nullptr;

  Objects() = default;
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  ~Objects() {
    if (view != nullptr) UnmapViewOfFile(view);
    for (HANDLE h : {mapping, want, sent, mutex}) {
      if (h != nullptr) CloseHandle(h);
    }
  }

  bool Make(const Options& o) {
    mutexName = Name(o, "Mutex");
    wantName = Name(o, "Want");
    sentName = Name(o, "Sent");
    dataName = Name(o, "Data");
    mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
      std::fprintf(stderr, "framefeed-receiver: %s is %s\n", mutexName.c_str(),
                   mutex == nullptr ? "not available" : "already taken by another receiver");
      return false;
    }
    sent = CreateEventA(nullptr, FALSE, FALSE, sentName.c_str());
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(o.size >> 32),
                                 static_cast<DWORD>(o.size & 0xFFFFFFFFu), dataName.c_str());
    if (mapping != nullptr) view = static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    want = OpenEventA(EVENT_MODIFY_STATE, FALSE, wantName.c_str());
    if (want == nullptr) want = CreateEventA(nullptr, FALSE, FALSE, wantName.c_str());
    if (sent == nullptr || view == nullptr || want == nullptr) {
      std::fprintf(stderr, "framefeed-receiver: cannot create the objects (error %lu)\n", GetLastError());
      return false;
    }
    // A block that outlived its receiver (a sender still holds it) keeps its
    // old size; reading a larger one through it would fault.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize < o.size) {
      std::fprintf(stderr, "framefeed-receiver: %s already exists and is smaller than %llu bytes\n",
                   dataName.c_str(), o.size);
      return false;
    }
    return true;
  }
};

std::atomic<bool> quitRequested{false};

// "want" signals the want event, "quit" (or the end of the input) stops. The
// thread keeps a handle of its own: it may outlive the receiving loop.
void StartCommandReader(const std::string& wantName) {
  HANDLE want = OpenEventA(EVENT_MODIFY_STATE, FALSE, wantName.c_str());
  std::thread([want]() {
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
    quitRequested = true;
  }).detach();
}

// Copies the block out under the receiver's mutex. False for a header that
// does not fit the block (counted, reported) or a sender that holds the mutex
// far longer than a write takes (that frame is skipped).
bool TakeFrame(const Objects& objects, const Options& o, std::vector<std::uint8_t>& frame,
               framefeed::FrameHeader& header, Totals& totals) {
  const DWORD waited = WaitForSingleObject(objects.mutex, 2000);
  // An abandoned mutex is ours all the same; the header check below still holds.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
  header = framefeed::ReadFrameHeader(objects.view);
  const bool fits =
      header.height > 0 && header.dataSize <= o.size - kFrameHeaderSize && header.dataSize % header.height == 0;
  if (fits) std::memcpy(frame.data(), objects.view, kFrameHeaderSize + header.dataSize);
  ReleaseMutex(objects.mutex);
  if (!fits) {
    ++totals.badHeaders;
    Print("bad header %ux%u size %u\n", header.width, header.height, header.dataSize);
  }
  return fits;
}

// Writes what the options ask for: the whole block, a picture, a line.
void KeepFrame(const Options& o, const std::vector<std::uint8_t>& frame, const framefeed::FrameHeader& h,
               unsigned long long number) {
  const std::uint8_t* rows = frame.data() + kFrameHeaderSize;
  if (!o.dumpDir.empty()) {
    const std::string path = FramePath(o.dumpDir, number, "bin");
    if (!WriteWholeFile(path, frame.data(), kFrameHeaderSize + h.dataSize)) Print("cannot write %s\n", path.c_str());
  }
  if (!o.bmpDir.empty() && (number - 1) % o.bmpEvery == 0) {
    const std::string path = FramePath(o.bmpDir, number, "bmp");
    if (!WriteFrameBmp(path, rows, h.width, h.height, h.dataSize / h.height, h.pixelKind))
      Print("cannot write %s\n", path.c_str());
  }
  if (o.verbose)
    Print("frame %llu user %u %ux%u kind %u size %u fnv %08x\n", number, h.userByte, h.width, h.height,
          h.pixelKind, h.dataSize, Fnv1a(rows, h.dataSize));
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::ostream& errors) {
  Options o;
  bool wantGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--commands") {
      o.commands = true;
      continue;
    }
    if (arg == "--verbose") {
      o.verbose = true;
      continue;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : kValueOptions) {
      if (arg == candidate.name) option = &candidate;
    }
    if (option == nullptr || i + 1 >= argc) {
      errors << "framefeed-receiver: unknown or incomplete option '" << arg << "'\n";
      return std::nullopt;
    }
    if (!option->set(argv[++i], o)) {
      errors << "framefeed-receiver: " << arg << " needs " << option->expects << ", not '" << argv[i] << "'\n";
      return std::nullopt;
    }
    wantGiven = wantGiven || arg == "--want-every";
  }
  // Under commands the asks come from the input unless told otherwise.
  if (o.commands && !wantGiven) o.wantEvery = 0;
  if (o.bmpEvery == 0) o.bmpEvery = 1;
  return o;
}

Totals Run(const Options& o) {
  Totals totals;
  Objects objects;
  if (!objects.Make(o)) return totals;
  totals.objectsMade = true;

  std::vector<std::uint8_t> frame(static_cast<std::size_t>(o.size));
  if (o.commands) StartCommandReader(objects.wantName);
  Print("ready %s %s %s %s size %llu\n", objects.mutexName.c_str(), objects.wantName.c_str(),
        objects.sentName.c_str(), objects.dataName.c_str(), o.size);
  if (o.wantEvery > 0) SetEvent(objects.want);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto windowStart = start, lastFrame = start, firstFrame = start;
  unsigned long long windowFrames = 0;
  int lastUser = -1;
  while (!quitRequested && (o.frames == 0 || totals.frames < o.frames)) {
    const auto now = Clock::now();
    if (o.seconds > 0 && std::chrono::duration<double>(now - start).count() >= o.seconds) break;
    if (o.idle > 0 && totals.frames > 0 && std::chrono::duration<double>(now - lastFrame).count() >= o.idle) break;
    if (now - windowStart >= std::chrono::seconds(1)) {
      const double s = std::chrono::duration<double>(now - windowStart).count();
      Print("fps %.1f frames %llu drops %llu\n", static_cast<double>(windowFrames) / s, totals.frames, totals.drops);
      windowStart = now;
      windowFrames = 0;
    }
    if (WaitForSingleObject(objects.sent, 50) != WAIT_OBJECT_0) continue;

    framefeed::FrameHeader header;
    if (!TakeFrame(objects, o, frame, header, totals)) continue;
    ++totals.frames;
    ++windowFrames;
    lastFrame = Clock::now();
    if (totals.frames == 1) firstFrame = lastFrame;
    // A repeated byte is the same frame sent again, not a gap.
    if (lastUser >= 0 && header.userByte != lastUser)
      totals.drops += static_cast<unsigned>(header.userByte - (lastUser + 1)) & 0xFFu;
    lastUser = header.userByte;
    KeepFrame(o, frame, header, totals.frames);
    if (o.wantEvery > 0 && totals.frames % o.wantEvery == 0) SetEvent(objects.want);
  }
  // The rate counts from the first frame to the last, not the wait before.
  totals.seconds = std::chrono::duration<double>(lastFrame - firstFrame).count();
  return totals;
}

int Report(const Totals& totals) {
  if (!totals.objectsMade) return kExitFailed;
  const double rate = totals.seconds > 0 ? static_cast<double>(totals.frames - 1) / totals.seconds : 0.0;
  Print("received %llu frames in %.2f s (%.1f fps), drops %llu, bad headers %llu\n", totals.frames,
        totals.seconds, rate, totals.drops, totals.badHeaders);
  return kExitOk;
}

}  // namespace framefeed_receiver
