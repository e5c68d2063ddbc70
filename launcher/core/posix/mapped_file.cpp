/*
 * Maps a whole file into memory with a shared mapping: OpenRead maps an existing regular file
 * read-only, and Create makes or truncates a file of a given size and maps it read-write. Each
 * opener calls Release first, so one object can be reused, and an empty file keeps data_ null yet
 * succeeds. Close flushes writes and reports the first error, while Release only tears down.
 */
#include "lumacast/core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace lumacast::core {

namespace {

// Reads errno at once, so it must be called before anything else can change it.
std::string SystemText(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

}  // namespace

void MappedFile::Release() {
  if (data_ != nullptr) munmap(data_, size_);
  if (file_ >= 0) close(static_cast<int>(file_));
  data_ = nullptr;
  size_ = 0;
  file_ = -1;
}

bool MappedFile::OpenRead(const std::filesystem::path& path, std::string& why) {
  Release();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return why = SystemText("open"), false;
  file_ = fd;
  struct stat info {};
  if (fstat(fd, &info) != 0) return why = SystemText("fstat"), Release(), false;
  if (!S_ISREG(info.st_mode)) return why = "not a regular file", Release(), false;
  // Guards against a file larger than size_t can address, as on 32-bit builds.
  if (static_cast<uint64_t>(info.st_size) > std::numeric_limits<size_t>::max()) {
    return why = "too large to map", Release(), false;
  }
  size_ = static_cast<size_t>(info.st_size);
  writable_ = false;
  if (size_ == 0) return true;
  void* at = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return why = SystemText("mmap"), Release(), false;
  data_ = static_cast<uint8_t*>(at);
  return true;
}

bool MappedFile::Create(const std::filesystem::path& path, uint64_t size, std::string& why) {
  Release();
  if (size > std::numeric_limits<size_t>::max() || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return why = "too large to map", false;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return why = SystemText("open"), false;
  file_ = fd;
  writable_ = true;
  // The blocks are claimed now, so that a full disk is an error here rather
  // than a fault while the mapping is written.
  if (size > 0) {
    // posix_fallocate returns its error rather than setting errno, hence the copy into errno
    // below.
    const int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    // Where the filesystem cannot reserve blocks, ftruncate only sets the size.
    if (error == EINVAL || error == EOPNOTSUPP) {
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) return why = SystemText("ftruncate"), Release(), false;
    } else if (error != 0) {
      errno = error;
      return why = SystemText("posix_fallocate"), Release(), false;
    }
  }
  size_ = static_cast<size_t>(size);
  if (size_ == 0) return true;
  void* at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return why = SystemText("mmap"), Release(), false;
  data_ = static_cast<uint8_t*>(at);
  return true;
}

bool MappedFile::Close(std::string& why) {
  bool ok = true;
  if (writable_ && data_ != nullptr && msync(data_, size_, MS_SYNC) != 0) {
    why = SystemText("msync");
    ok = false;
  }
  // The ok check keeps the text of the first failure in why.
  if (data_ != nullptr && munmap(data_, size_) != 0 && ok) {
    why = SystemText("munmap");
    ok = false;
  }
  data_ = nullptr;
  // A close failure is reported only for a writable file.
  if (file_ >= 0 && close(static_cast<int>(file_)) != 0 && ok && writable_) {
    why = SystemText("close");
    ok = false;
  }
  file_ = -1;
  size_ = 0;
  return ok;
}

}  // namespace lumacast::core
