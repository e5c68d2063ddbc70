// Starting programs and ending this one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lumacast/core/native_text.h"

namespace lumacast::core {

// Starts `program` with `args` in the current folder `folder` and does not
// wait for it. POSIX passes each piece as its own argument; the Windows form
// joins them into one command line, each piece after one space as
// WindowsCommandLinePiece gives it. False (last error set) on failure.
bool StartProgram(const std::filesystem::path& program, const std::vector<NativeString>& args,
                  const std::filesystem::path& folder);

// One piece of a Windows command line, read back whole by the system's
// parsing rules (CommandLineToArgvW, the C runtime): unchanged when it holds
// no blank or quote and is not empty, else quoted, with the quotes inside and
// the backslashes before a quote escaped.
std::wstring WindowsCommandLinePiece(std::wstring_view piece);

// Lets `file` be started as a program: the POSIX form adds the execute bits
// where the read bits are (an installed file arrives without them); Windows
// needs nothing. A missing file is left alone; false when it cannot be done.
bool MakeRunnable(const std::filesystem::path& file);

// Ends the process at once with `code` after flushing standard output and
// error: no destructors, nothing joined.
[[noreturn]] void EndProcess(int code);

}  // namespace lumacast::core
