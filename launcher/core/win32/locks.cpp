// Windows locks: byte-range locks on files; a named lock is a named mutex.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "lumacast/core/locks.h"
#include "lumacast/core/log.h"

namespace lumacast::core {

struct FileLock {
  HANDLE file = INVALID_HANDLE_VALUE;
};

void FileLockRelease::operator()(FileLock* lock) const {
  CloseHandle(lock->file);  // ends the byte-range lock
  delete lock;
}

LockResult TryLockFile(const std::filesystem::path& file, FileLockHandle& lock, std::string& error) {
  // Others may open and even remove the file: only the lock excludes.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return LockResult::failed;
  }
  // A lock belongs to its handle, so two handles of one process exclude
  // each other as two processes do.
  OVERLAPPED at{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION || code == ERROR_IO_PENDING) {
      CloseHandle(handle);
      return LockResult::busy;
    }
    error = LastErrorText();
    CloseHandle(handle);
    return LockResult::failed;
  }
  lock.reset(new FileLock{handle});
  return LockResult::taken;
}

std::filesystem::path NamedLockFolder() {
  // Named mutexes live in the system's namespace, not in a folder.
  return {};
}

bool NamedLockExists(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos || HasControlCharacter(name)) {
    RaiseError(Where() + ": not a lock name: " + Printable(name));
  }
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, OemToWide(name).c_str());
  if (mutex == nullptr) RaiseError(Where() + ": " + LastErrorText());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another process's marker: holding it open would keep it alive after
    // that process ends.
    CloseHandle(mutex);
    return true;
  }
  // Held until the process ends; the handle is never closed.
  return false;
}

bool NamedLockHeld(const std::string& name) {
  // A named mutex lives exactly as long as a handle to it.
  return NamedLockPresent(name);
}

bool NamedLockPresent(const std::string& name) {
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, OemToWide(name).c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

}  // namespace lumacast::core
