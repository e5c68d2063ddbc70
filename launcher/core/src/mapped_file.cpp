/*
 * Move construction and assignment for a file mapping: the target first releases what it holds,
 * then takes the source's data, size, mode and both handles, leaving the source null, zero-sized,
 * read-only and with -1 handles.
 */
#include "lumacast/core/mapped_file.h"

#include <utility>

namespace lumacast::core {

// -1 is no descriptor, and INVALID_HANDLE_VALUE on Windows.
MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this guard a self-move would release the mapping before taking it back.
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = std::exchange(other.writable_, false);
    file_ = std::exchange(other.file_, -1);
    mapping_ = std::exchange(other.mapping_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { Release(); }

}  // namespace lumacast::core
