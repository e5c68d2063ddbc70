// Text between the system and the launcher: native path strings, narrow
// text from the service, and the system's error text.
//
// "Wide" text is the platform's native path string (UTF-16 on Windows, UTF-8
// bytes on POSIX).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumacast::core {

using NativeString = std::filesystem::path::string_type;

// Narrow text from the service or a manifest as a native path string. The
// narrow side is the system's OEM code page (UTF-8 on POSIX).
NativeString OemToWide(std::string_view narrow);
// A native string as UTF-8 (for logs and the service).
std::string WideToUtf8(const NativeString& wide);

// A path from UTF-8 text (a command-line argument, a setting): UTF-16 on
// Windows, the same bytes on POSIX.
std::filesystem::path PathFromUtf8(std::string_view text);

// The calling thread's last system error as "<code>=><system text>".
std::string LastErrorText();

}  // namespace lumacast::core
