/*
 * Maps a whole file into memory for reading, or creates a file of a given size and maps it for
 * writing. A MappedFile holds a file handle, a mapping handle, a view pointer and a size. OpenRead
 * and Create first release whatever was held before, and a failure part way releases again, so the
 * object ends up empty with the reason in why. An empty file keeps only its file handle, with no
 * mapping and no view. Close flushes a writable view, unmaps it, closes the handles and reports
 * the first failure; Release does the same teardown without flushing or reporting.
 */
#include "lumacast/core/mapped_file.h"

#include <windows.h>

#include <limits>

#include "lumacast/core/native_text.h"
#include "windows_text.h"

namespace lumacast::core {

namespace {

// The class stores handles as intptr_t, and these two functions convert between the two forms.
HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }
// Marks an absent handle. A mapping of 0 is treated as absent too, because CreateFileMappingW
// returns null on failure.
constexpr intptr_t kNone = -1;  // INVALID_HANDLE_VALUE's value

// Puts the failing call's name in front of the system error text, for example "MapViewOfFile: "
// followed by the code and its message.
std::string SystemText(const char* call) { return std::string(call) + ": " + LastErrorText(); }

}  // namespace

void MappedFile::Release() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (mapping_ != kNone && mapping_ != 0) CloseHandle(AsHandle(mapping_));
  if (file_ != kNone) CloseHandle(AsHandle(file_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = kNone;
  file_ = kNone;
}

bool MappedFile::OpenRead(const std::filesystem::path& path, std::string& why) {
  Release();
  // Others may read it meanwhile; nobody may change it under the mapping.
  const HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // The comma expression sets why and then returns false.
  if (file == INVALID_HANDLE_VALUE) return why = SystemText("CreateFileW"), false;
  file_ = FromHandle(file);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return why = SystemText("GetFileSizeEx"), Release(), false;
  // On a 32-bit build, a file over 4 GiB does not fit in size_t and cannot be mapped whole.
  if (static_cast<uint64_t>(size.QuadPart) > std::numeric_limits<size_t>::max()) {
    return why = "too large to map", Release(), false;
  }
  size_ = static_cast<size_t>(size.QuadPart);
  writable_ = false;
  // An empty file cannot be mapped, so it stays open with data_ null and size_ 0.
  if (size_ == 0) return true;
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return why = SystemText("CreateFileMappingW"), Release(), false;
  mapping_ = FromHandle(mapping);
  data_ = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (data_ == nullptr) return why = SystemText("MapViewOfFile"), Release(), false;
  return true;
}

bool MappedFile::Create(const std::filesystem::path& path, uint64_t size, std::string& why) {
  Release();
  if (size > std::numeric_limits<size_t>::max()) return why = "too large to map", false;
  // Share mode 0 keeps every other opener out while the handle is held, and CREATE_ALWAYS
  // truncates an existing file.
  const HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return why = SystemText("CreateFileW"), false;
  file_ = FromHandle(file);
  writable_ = true;
  size_ = static_cast<size_t>(size);
  if (size_ == 0) return true;
  // The mapping's size makes the file that long, its blocks claimed now.
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                           static_cast<DWORD>(size & 0xffffffffu), nullptr);
  if (mapping == nullptr) return why = SystemText("CreateFileMappingW"), Release(), false;
  mapping_ = FromHandle(mapping);
  data_ = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (data_ == nullptr) return why = SystemText("MapViewOfFile"), Release(), false;
  return true;
}

bool MappedFile::Close(std::string& why) {
  bool ok = true;
  // Writes the view's changed pages back to the file before it is unmapped.
  if (writable_ && data_ != nullptr && !FlushViewOfFile(data_, 0)) {
    why = SystemText("FlushViewOfFile");
    ok = false;
  }
  if (data_ != nullptr && !UnmapViewOfFile(data_) && ok) {
    why = SystemText("UnmapViewOfFile");
    ok = false;
  }
  data_ = nullptr;
  if (mapping_ != kNone && mapping_ != 0) CloseHandle(AsHandle(mapping_));
  mapping_ = kNone;
  // A close failure is reported only for a writable file, and only when no earlier step has
  // already failed.
  if (file_ != kNone && !CloseHandle(AsHandle(file_)) && ok && writable_) {
    why = SystemText("CloseHandle");
    ok = false;
  }
  file_ = kNone;
  size_ = 0;
  return ok;
}

}  // namespace lumacast::core
