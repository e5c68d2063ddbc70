/*
 * Windows versions: the system's own command line, and an environment lookup read as UTF-16.
 */
#include <windows.h>

#include <lumacast/launcher/platform.h>

#include "process_text.h"

std::string RawCommandLine(int, char**) {
  return lumacast::launcher::WideToUtf8(GetCommandLineW());
}

std::optional<std::filesystem::path> PathFromEnvironment(const char* name) {
  const std::wstring wideName = lumacast::launcher::OemToWide(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  // 0 means the variable is unset, and 1 is only the terminator, so an empty value.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  // Resizing to the second call's count drops the terminator.
  value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
  return std::filesystem::path(value);
}
