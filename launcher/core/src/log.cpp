#include "lumacast/launcher/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace lumacast::launcher {

namespace {

std::atomic<LogSink> logSink{nullptr};

void Emit(std::string_view text, bool flush) {
  const std::string line = Printable(text, text.size(), /*keepLineBreaks=*/true);
  if (LogSink sink = logSink.load()) {
    sink(line, flush);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (flush) std::fflush(stdout);
}

void VerboseLine(std::string_view message, bool flush) {
  std::string line;
  line.reserve(message.size() + 6);
  line.append("[v]: ").append(message).append("\n");
  Emit(line, flush);
}

}  // namespace

std::string Where(const char* fileName, int line) {
  std::string_view file = fileName;
  // Paths from the launcher folder down are enough to find the line.
  const size_t cut = file.rfind("launcher/");
  if (cut != std::string_view::npos) file.remove_prefix(cut);
  return std::string(file) + "#" + std::to_string(line);
}

void SetLogSink(LogSink sink) { logSink.store(sink); }

void LogVerbose(std::string_view message) { VerboseLine(message, false); }

// The wide channel ends its lines with a flush.
void LogVerboseWide(const NativeString& message) { VerboseLine(WideToUtf8(message), true); }

void LogRaw(std::string_view text) { Emit(text, false); }

void RaiseError(const std::string& message) {
  Emit("[e]: " + message + "\n", true);
  throw std::runtime_error(message);
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace lumacast::launcher
