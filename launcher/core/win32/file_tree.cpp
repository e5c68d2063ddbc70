#include "lumacast/core/file_tree.h"

#include <windows.h>

#include <string>

#include "windows_text.h"

namespace lumacast::core {

std::wstring LongForm(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  // With no buffer, the call returns the size needed including the terminator; for C:\a it returns
  // 5, and the second call then returns the length 4.
  const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (size == 0) return text;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
  // If the call fails, or the path grew between the two calls so the length is no longer below
  // size, the original text is used as it stands.
  if (length == 0 || length >= size) return text;
  full.resize(length);
  // A UNC path loses its two leading separators: \\server\share\x becomes \\?\UNC\server\share\x.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {

// Removes one entry. The first failure is kept in error, and it also ends the walk in each parent
// folder.
void RemoveLongForm(const std::wstring& path, std::error_code& error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    // A missing entry is left as success, so removing what is already gone does not fail.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      error.assign(static_cast<int>(code), std::system_category());
    }
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or a link to a folder is a folder to the system: only its
  // own entry goes, never what it leads to.
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      error.assign(static_cast<int>(GetLastError()), std::system_category());
      return;
    }
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") RemoveLongForm(path + L"\\" + name, error);
    } while (!error && FindNextFileW(find, &found));
    FindClose(find);
    if (error) return;
  }
  // A folder reparse point reaches this line without being walked, so RemoveDirectoryW removes
  // only the link.
  if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
  }
}

}  // namespace

bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(LongForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void RemoveTree(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::wstring form = LongForm(path);
  // A trailing separator names the folder; the long form takes it without.
  while (form.size() > 4 && form.back() == L'\\' && form[form.size() - 2] != L':') form.pop_back();
  RemoveLongForm(form, error);
}

}  // namespace lumacast::core
