// A file seen as memory: the installed copy a patch refers to, read through
// the page cache instead of copied, and the file a patch is applied into,
// written through it. Neither stays in the process's own memory: the pages
// belong to the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lumacast::core {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // The whole of an existing file, read only. False with the system's
  // reason in `why`. An empty file maps to no bytes.
  bool OpenRead(const std::filesystem::path& path, std::string& why);
  // A new file of exactly `size` bytes (an existing one is replaced),
  // writable. False with the system's reason in `why`.
  bool Create(const std::filesystem::path& path, uint64_t size, std::string& why);
  // Writes the pages back and lets the file go; false with `why` when the
  // system reports a failure. Closing a read-only mapping always succeeds.
  bool Close(std::string& why);

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool writable_ = false;
  intptr_t file_ = -1;     // the descriptor, or the HANDLE on Windows
  intptr_t mapping_ = -1;  // the mapping HANDLE on Windows
};

}  // namespace lumacast::core
