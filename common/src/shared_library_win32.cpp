/*
 * Windows side of SharedLibrary and the executable's path. Paths cross between UTF-8 strings and
 * the wide-character API. The executable's path comes from GetModuleFileNameW, libraries load
 * through LoadLibraryW, and exports come from GetProcAddress.
 */
#include <windows.h>

#include "lumacast/shared_library.h"

namespace lumacast {

namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  // The first call, with no buffer, returns the number of wide characters needed, and the second
  // fills a buffer of exactly that size. The length is passed explicitly, so no terminating zero
  // is converted or stored.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

std::filesystem::path ExecutablePath() {
  // Long enough for the longest paths the system allows (\\?\ form).
  std::wstring path(8192, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) return {};
  // When the path is cut short, GetModuleFileNameW returns the full buffer size. A count that
  // reaches it means the path did not fit, and the last error is set to say so.
  if (n >= path.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return {};
  }
  path.resize(n);
  return std::filesystem::path(path);
}

std::string ExecutableDir() {
  const std::filesystem::path path = ExecutablePath();
  // Narrowed back to UTF-8 so OpenBesideExecutable can append a file name and pass it to Open,
  // which widens it again.
  return path.has_parent_path() ? Narrow((path.parent_path() / "").native()) : ".\\";
}

SharedLibrary::~SharedLibrary() { Close(); }

void SharedLibrary::Close() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

bool SharedLibrary::Open(const std::string& path) {
  handle_ = LoadLibraryW(Widen(path).c_str());
  if (!handle_) {
    // Only the numeric GetLastError code is reported; no message text is looked up.
    error_ = path + ": LoadLibraryW failed with error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

void* SharedLibrary::Find(const char* name) const {
  if (!handle_) return nullptr;
  // GetProcAddress returns a function pointer type; the cast gives the plain address that Find
  // returns.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace lumacast
