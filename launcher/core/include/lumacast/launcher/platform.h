// Operations the launcher core needs from the operating system. One header,
// one implementation per platform (posix/ now, win32/ later), chosen by the
// build, so the core itself carries no platform conditions.
//
// Paths are std::filesystem::path; "wide" text is the platform's native path
// string (UTF-16 on Windows, UTF-8 bytes on POSIX).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumacast::launcher {

using NativeString = std::filesystem::path::string_type;

// The launcher's own file (module path) and its folder, with a trailing
// separator. A failure is an error report.
std::filesystem::path OwnModulePath();
std::filesystem::path OwnFolder();

// The system folder for temporary files ($TMPDIR or /tmp on POSIX).
std::filesystem::path TempFolder();

// The calling thread's last system error as "<code>=><system text>".
std::string LastErrorText();

// Narrow text from the service or a manifest to a native path string, and
// back. The narrow side is the system's code page (UTF-8 on POSIX).
NativeString OemToWide(std::string_view narrow);
std::string WideToUtf8(const NativeString& wide);

// Shows a message to the user: always on standard error, as a dialog where
// the platform has one. A recorder installed by tests receives it instead.
using MessageBoxRecorder = void (*)(std::string_view text, std::string_view caption);
void ShowMessageBox(std::string_view text, std::string_view caption);
void SetMessageBoxRecorder(MessageBoxRecorder recorder);

// True when standard output is an interactive terminal.
bool StdoutIsTerminal();

}  // namespace lumacast::launcher
