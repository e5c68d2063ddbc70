/*
 * Finds the system's temporary folder and creates a new, uniquely named empty file in it. Both
 * functions raise an error when the system call fails.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "lumacast/core/log.h"
#include "lumacast/core/paths.h"

namespace lumacast::core {

std::filesystem::path TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW returns a length above the buffer size when the path does not fit, so that case
  // is an error too.
  if (length == 0 || length > MAX_PATH) RaiseError(Where() + ": " + LastErrorText());
  return std::filesystem::path(std::wstring(buffer, length));
}

std::filesystem::path MakeTempFile() {
  const std::filesystem::path folder = TempFolder();
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(folder.c_str(), L"", 0, name) == 0) RaiseError(Where() + ": " + LastErrorText());
  return std::filesystem::path(name);
}

}  // namespace lumacast::core
