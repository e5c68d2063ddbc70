// Locks between processes: an exclusive lock on a file (the install root's),
// and the named locks that mark a running launcher and main program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace lumacast::core {

// An exclusive lock on a file (created when missing), held until the handle
// is gone or the process ends; never inherited by programs this process
// starts. Taking it never waits: `busy` when another holder has it, `failed`
// (with the system's reason in `error`) when the file cannot be opened or
// locked. Two handles of one process on one file exclude each other too.
struct FileLock;
struct FileLockRelease {
  void operator()(FileLock* lock) const;
};
using FileLockHandle = std::unique_ptr<FileLock, FileLockRelease>;
enum class LockResult { taken, busy, failed };
LockResult TryLockFile(const std::filesystem::path& file, FileLockHandle& lock, std::string& error);

// Named locks: the Windows form is a named mutex, the POSIX form TryLockFile
// on the file `name` in NamedLockFolder(). A name that is empty or holds a
// separator, or a lock that cannot be made, is an error report.
//
// Takes the lock for the rest of the process's life. True when another
// holder already had it; it is then not held.
bool NamedLockExists(const std::string& name);
// True when another holder has the lock now; this process does not keep it
// (the POSIX form holds it for the moment of the look).
bool NamedLockHeld(const std::string& name);
// True when the lock has been made, held or not (its file exists on POSIX).
bool NamedLockPresent(const std::string& name);
// Where named locks live: $LUMACAST_LOCK_DIR, else $XDG_RUNTIME_DIR, else
// TempFolder(); empty on Windows (mutex names are the system's).
std::filesystem::path NamedLockFolder();

}  // namespace lumacast::core
