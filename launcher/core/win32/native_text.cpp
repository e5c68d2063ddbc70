// Windows: paths stay UTF-16 from the system to the file calls; narrow text
// is UTF-8 except where the system's code pages are the contract
// (OemToWide).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "lumacast/core/log.h"
#include "lumacast/core/native_text.h"
#include "windows_text.h"

namespace lumacast::core {

// Converts in two passes: the first measures, the second fills. A failed conversion returns size 0
// and so gives an empty string, not an error.
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Converts through the system's OEM code page. Unlike the UTF-8 conversions, a failure here raises
// an error instead of returning empty text.
NativeString OemToWide(std::string_view narrow) {
  if (narrow.empty()) return {};
  const int size = MultiByteToWideChar(CP_OEMCP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
  if (size <= 0) RaiseError(Where() + ": " + LastErrorText());
  std::wstring wide(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_OEMCP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), size) != size) {
    RaiseError(Where() + ": " + LastErrorText());
  }
  return wide;
}

// Works like Utf8ToWide in the other direction: a failed measure gives an empty string.
std::string WideToUtf8(const NativeString& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string narrow(static_cast<size_t>(std::max(size, 0)), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr,
                        nullptr);
  }
  return narrow;
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(Utf8ToWide(text));
}

// Formats the last system error as the code, then "=>", then the system's message in UTF-8; for
// example, code 2 gives "2=>" followed by its message text.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = std::to_string(code) + "=>";
  if (length > 0 && message != nullptr) text += WideToUtf8(std::wstring(message, length));
  if (message != nullptr) LocalFree(message);
  // FormatMessageW may overwrite the thread's error, so the original code is restored for callers
  // that read GetLastError afterwards.
  SetLastError(code);
  return text;
}

}  // namespace lumacast::core
