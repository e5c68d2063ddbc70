/*
 * Builds each log line as one string, escapes it with Printable keeping line ends and tabs, and
 * writes it whole. Launcher lines go through LogRaw to the installed sink or standard output, and
 * engine lines go straight to standard error. Log catches anything WriteLine throws and falls back
 * to an unescaped vfprintf of the same arguments, which is why it copies the argument list before
 * first using it.
 */
#include "lumacast/logging.h"

#include <atomic>
#include <cstdarg>
#include <string>

#include "lumacast/printable.h"

namespace lumacast {

namespace {

// Loaded on every write and replaced by SetLogSink; null means standard output.
std::atomic<LogSink> logSink{nullptr};

}  // namespace

void LogRaw(std::string_view text, bool flush) {
  // The limit is the text's own length, so nothing is cut and only control bytes are escaped.
  const std::string line = Printable(text, text.size(), /*keepLineBreaks=*/true);
  if (LogSink sink = logSink.load()) {
    sink(line, flush);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (flush) std::fflush(stdout);
}

namespace {

LUMACAST_PRINTF(2, 0) void WriteLine(LogTo to, const char* format, va_list args) {
  std::string line = to == LogTo::launcher ? "[v]: " : "wke: ";
  const size_t prefix = line.size();
  va_list again;
  va_copy(again, args);
  // Measuring pass: a null buffer makes vsnprintf return the length without writing. It uses a
  // copy because a va_list is spent once read.
  const int size = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (size > 0) {
    // One byte more for vsnprintf's terminating zero, which the next lines overwrite with the line
    // end: "hi" resizes to 5+2+1 bytes, and "[v]: hi\0" becomes "[v]: hi\n".
    line.resize(prefix + static_cast<size_t>(size) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<size_t>(size) + 1, format, args);
    line.back() = '\n';
  } else {
    line.push_back('\n');
  }
  if (to == LogTo::launcher) {
    LogRaw(line);
    return;
  }
  const std::string escaped = Printable(line, line.size(), /*keepLineBreaks=*/true);
  std::fwrite(escaped.data(), 1, escaped.size(), stderr);
}

}  // namespace

void Log(LogTo to, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  va_list fallback;
  va_copy(fallback, args);
  try {
    WriteLine(to, format, args);
  } catch (...) {
    // Out of memory (or a sink that threw): the line unescaped is better
    // than none, and an exception must not leave a GLib handler.
    std::FILE* stream = to == LogTo::launcher ? stdout : stderr;
    std::fputs(to == LogTo::launcher ? "[v]: " : "wke: ", stream);
    // fallback is an unread copy, since WriteLine may already have consumed args.
    std::vfprintf(stream, format, fallback);
    std::fputc('\n', stream);
  }
  va_end(fallback);
  va_end(args);
}

void SetLogSink(LogSink sink) { logSink.store(sink); }

}  // namespace lumacast
