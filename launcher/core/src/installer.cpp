/*
 * Keeps the installer's process-wide settings (retry backoff, manifest size and time limits,
 * parallel transfer count) in atomics so any thread can read them, builds an Installer for a root
 * folder, and prepares that root for installing. SetUpInstallRoot creates the root, takes the
 * install lock, makes the staging folder and settles a leftover launcher.exe.old. InstallPath maps
 * a manifest name to where it lands, and ProgressCounter feeds transfer bytes into the installer's
 * progress.
 */
#include "lumacast/core/installer.h"

#include <algorithm>
#include <atomic>

#include "lumacast/core/files.h"
#include "lumacast/core/file_tree.h"
#include "lumacast/core/log.h"

namespace lumacast::core {

namespace fs = std::filesystem;

std::string metaUrl;
std::string cdnBase;

namespace {
std::atomic<int64_t> retryBackoffMs{1000};
// 64u << 20 is 67,108,864 bytes (64 MiB).
std::atomic<uint64_t> manifestLimit{64u << 20};
std::atomic<int64_t> manifestTimeLimitMs{120000};
std::atomic<unsigned> parallelTransfers{kDefaultParallelTransfers};
}  // namespace

void SetParallelTransfers(unsigned count) {
  // Out-of-range counts are pulled into range: 0 becomes 1, and anything above
  // kMaxParallelTransfers becomes that maximum.
  parallelTransfers.store(std::clamp(count, 1u, kMaxParallelTransfers));
}
unsigned ParallelTransfers() { return parallelTransfers.load(); }

void SetRetryBackoff(std::chrono::milliseconds base) { retryBackoffMs.store(base.count()); }
std::chrono::milliseconds RetryBackoff() { return std::chrono::milliseconds(retryBackoffMs.load()); }

void SetManifestLimit(uint64_t bytes) { manifestLimit.store(bytes); }
uint64_t ManifestLimit() { return manifestLimit.load(); }

void SetManifestTimeLimit(std::chrono::milliseconds limit) { manifestTimeLimitMs.store(limit.count()); }
std::chrono::milliseconds ManifestTimeLimit() { return std::chrono::milliseconds(manifestTimeLimitMs.load()); }

std::unique_ptr<Installer> MakeInstaller(const fs::path& rootDir, std::string engine,
                                         std::vector<std::string> gpuNames) {
  auto installer = std::make_unique<Installer>();
  // Appending an empty part leaves a trailing separator on the root.
  installer->rootDir = rootDir / "";
  installer->tmpDir = installer->rootDir / "tmp" / "";
  installer->engine = std::move(engine);
  installer->gpuNames = std::move(gpuNames);
  Log(LogTo::launcher, "prj: %s", installer->project.c_str());
  Log(LogTo::launcher, "cfg: %s", installer->engine.c_str());
  return installer;
}

std::string Installer::Fetching() const {
  std::lock_guard lock(fetchingMutex_);
  return fetching_;
}

void Installer::SetFetching(const std::string& rel) {
  std::lock_guard lock(fetchingMutex_);
  fetching_ = rel;
}

fs::path InstallPath(const Installer& installer, const fs::path& relPath, const std::string& rel) {
  // The manifest's "setup.exe" is installed as the launcher itself, directly under the root.
  if (rel == "setup.exe") return installer.rootDir / "launcher.exe";
  return installer.rootDir / relPath;
}

LockResult LockInstallRoot(const fs::path& rootDir, FileLockHandle& lock, std::string& error) {
  return TryLockFile(rootDir / kInstallLockName, lock, error);
}

void TidyLeftoverLauncher(const fs::path& rootDir) {
  const fs::path old = rootDir / "launcher.exe.old";
  const fs::path launcher = rootDir / "launcher.exe";
  if (!PathExists(old)) return;
  // The old copy is put back only when no launcher.exe exists and the old one is a plain file; in
  // every other case it is removed.
  if (!PathExists(launcher) && IsRegularFile(old)) {
    Log(LogTo::launcher, "%s: launcher.exe is missing; putting launcher.exe.old back", Where().c_str());
    MovePath(old, launcher);
    return;
  }
  RemoveAll(old);
}

RootSetUp SetUpInstallRoot(const fs::path& rootDir, FileLockHandle& lock, std::string& error) {
  if (MakeDirs(rootDir / "") != 0) return RootSetUp::noStagingFolder;
  // Tidying the launcher and making the staging folder happen only after the lock is taken, so two
  // installers never touch the root at once.
  switch (LockInstallRoot(rootDir, lock, error)) {
    case LockResult::taken: break;
    case LockResult::busy: return RootSetUp::busy;
    case LockResult::failed: return RootSetUp::lockFailed;
  }
  // The staging folder is ours alone: a link under its name (planted to a
  // folder elsewhere, which the clean-up would empty) goes, the link itself.
  // A file there is someone's: it stays, and there is no staging folder.
  const fs::path tmp = rootDir / "tmp";
  if (IsLink(tmp)) {
    Log(LogTo::launcher, "%s: the staging folder is a link; making it afresh", Where().c_str());
    std::error_code removal;
    if (RemoveTree(tmp, removal); removal) {
      Log(LogTo::launcher, "%s: cannot remove it: %s", Where().c_str(), removal.message().c_str());
    }
  }
  if (MakeDirs(tmp / "") != 0) {
    // Releases the lock on this failure, so a caller that gets noStagingFolder holds no lock.
    lock.reset();
    return RootSetUp::noStagingFolder;
  }
  TidyLeftoverLauncher(rootDir);
  return RootSetUp::ready;
}

ByteCounter ProgressCounter(Installer& installer) {
  return {&installer.doneBytes, installer.todoBytes.load(std::memory_order_relaxed) - 1};
}

}  // namespace lumacast::core
