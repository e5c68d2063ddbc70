// Log lines and error reports of the launcher. Lines go to standard output
// in one piece each: "[v]: " for progress and soft failures (Log with
// LogTo::launcher), "[e]: " (flushed) before an error report. Control
// characters other than line ends and tabs are written escaped, so no text
// that reaches a line can drive a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lumacast/core/native_text.h"
#include "lumacast/logging.h"
#include "lumacast/printable.h"

namespace lumacast::core {

// "<source file>#<line>" of the caller, the prefix most log messages start
// with. (The builtins work as default arguments in GCC and clang alike.)
std::string Where(const char* file = __builtin_FILE(), int line = __builtin_LINE());

using lumacast::Log;
using lumacast::LogRaw;
using lumacast::LogSink;
using lumacast::LogTo;
using lumacast::SetLogSink;

void LogVerboseWide(const NativeString& message);    // "[v]: " + native text, flushed
// Writes "[e]: " + message (flushed) and throws std::runtime_error(message).
[[noreturn]] void RaiseError(const std::string& message);

// Outside text in a message (a manifest name, a server's reply) goes through
// Printable.
using lumacast::kPrintableLimit;
using lumacast::Printable;

// Whether `text` holds an ASCII control character (DEL included): such text
// cannot go into a header, a desktop entry or a command line unchanged.
bool HasControlCharacter(std::string_view text);

}  // namespace lumacast::core
