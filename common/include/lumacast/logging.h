// The programs' log lines, written from a printf format the compiler checks.
// Each line is written whole, with control characters other than line ends
// and tabs escaped, so no text that reaches a line can drive a terminal.
// Secrets never go into a line.
#pragma once

#include <cstdio>  // on MinGW, the format flavour its printf family follows
#include <string_view>

#if defined(__MINGW_PRINTF_FORMAT)
#define LUMACAST_PRINTF(formatIndex, firstArgument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArgument)))
#else
#define LUMACAST_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

namespace lumacast {

enum class LogTo {
  // The launcher's log: standard output (or the program's sink), "[v]: "
  // before the text.
  launcher,
  // The browser library's lines, both halves: standard error, "wke: "
  // before the text.
  engine,
};

// One line: the prefix of `to`, the formatted text and a line end. It never
// throws: without memory for the line, the text goes out as it is.
void Log(LogTo to, const char* format, ...) noexcept LUMACAST_PRINTF(2, 3);

// A sink installed by a program (for example a terminal progress display)
// receives every line of the launcher's log instead of standard output;
// `text` is the complete line including its line end.
using LogSink = void (*)(std::string_view text, bool flush);
void SetLogSink(LogSink sink);

// Text as it is into the launcher's log, no prefix (escaped as a line is).
void LogRaw(std::string_view text, bool flush = false);

}  // namespace lumacast
