// POSIX locks: flock on files; a named lock is one on a file in
// NamedLockFolder().
#include "lumacast/core/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "lumacast/core/log.h"
#include "lumacast/core/paths.h"

namespace lumacast::core {

// Owns the descriptor that carries the flock; the lock lasts while the descriptor stays open.
struct FileLock {
  int fd = -1;
};

void FileLockRelease::operator()(FileLock* lock) const {
  close(lock->fd);  // ends the flock
  delete lock;
}

// Opens or creates the file and tries a non-blocking exclusive flock, retrying only on EINTR; a
// lock held elsewhere gives busy, other errors give failed with their text in error, and on taken
// the descriptor passes to lock.
LockResult TryLockFile(const std::filesystem::path& file, FileLockHandle& lock, std::string& error) {
  // Not following a link: the lock file is ours and lives where it is named.
  const int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = std::generic_category().message(errno);
    return LockResult::failed;
  }
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int code = errno;
    close(fd);
    if (code == EWOULDBLOCK) return LockResult::busy;
    error = std::generic_category().message(code);
    return LockResult::failed;
  }
  lock.reset(new FileLock{fd});
  return LockResult::taken;
}

std::filesystem::path NamedLockFolder() {
  // LUMACAST_LOCK_DIR is tried before XDG_RUNTIME_DIR; empty values are skipped, and TempFolder is
  // the last resort.
  for (const char* variable : {"LUMACAST_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
    const char* dir = std::getenv(variable);
    if (dir != nullptr && *dir != '\0') return dir;
  }
  return TempFolder();
}

bool NamedLockExists(const std::string& name) {
  // The name must be one plain entry inside the lock folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      HasControlCharacter(name)) {
    RaiseError(Where() + ": not a lock name: " + Printable(name));
  }
  // Held until the process ends, as the mutex handles of the Windows form.
  static std::mutex heldMutex;
  // Never deleted, so the handles and their flocks stay until the process ends; heldMutex guards
  // pushes from several threads.
  static auto* held = new std::vector<FileLockHandle>;
  FileLockHandle lock;
  std::string error;
  switch (TryLockFile(NamedLockFolder() / name, lock, error)) {
    case LockResult::taken: {
      std::lock_guard guard(heldMutex);
      held->push_back(std::move(lock));
      // False means no one else held the lock and this process now does.
      return false;
    }
    case LockResult::busy:
      return true;
    case LockResult::failed:
      break;
  }
  RaiseError(Where() + ": lock " + name + " in " + NamedLockFolder().string() + ": " + error);
}

// A probe: a lock taken here is dropped on return. flock locks belong to each open file, so a lock
// this process keeps through NamedLockExists still reads as held here.
bool NamedLockHeld(const std::string& name) {
  FileLockHandle lock;
  std::string error;
  switch (TryLockFile(NamedLockFolder() / name, lock, error)) {
    case LockResult::taken: return false;
    case LockResult::busy: return true;
    case LockResult::failed: break;
  }
  RaiseError(Where() + ": lock " + name + " in " + NamedLockFolder().string() + ": " + error);
}

// Only checks that the file exists; releasing a lock leaves its file behind, so present does not
// mean held.
bool NamedLockPresent(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(NamedLockFolder() / name, error);
}

}  // namespace lumacast::core
