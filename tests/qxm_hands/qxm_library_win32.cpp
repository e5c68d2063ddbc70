/*
 * Loads QXM.dll from the running program's folder once per process and finds exports with
 * GetProcAddress; if loading fails, the handle stays null and error_ gives the error code.
 */
#include <windows.h>

#include "qxm_library.h"

QxmLibrary& QxmLibrary::Get() {
  static QxmLibrary library;
  return library;
}

QxmLibrary::QxmLibrary() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A result equal to MAX_PATH means the path was cut short, so it counts as a failure.
  if (n == 0 || n >= MAX_PATH) {
    error_ = "cannot read the program path";
    return;
  }
  std::wstring path(self, n);
  // Both separators are accepted when trimming the program name.
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"QXM.dll";
  handle_ = LoadLibraryW(path.c_str());
  if (handle_ == nullptr) error_ = "LoadLibraryW failed with " + std::to_string(GetLastError());
}

void* QxmLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
