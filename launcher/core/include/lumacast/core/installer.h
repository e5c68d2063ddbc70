// The update session: the manifest, the check pass that cuts the manifest
// down to the files that must be fetched, and the download pass that fetches,
// verifies, unpacks and stages them and then moves them into the install root.
//
// Manifest "files" members are visited in jsoncpp's member order (ascending
// bytes of the names). Member names use backslashes between folders.
// "setup.exe" is the launcher itself and lives in the root as "launcher.exe".
//
// A name is refused, and nothing is written for it, when it would leave the
// install root (absolute, a drive, an empty or ".." component), when Windows
// could not hold it (a control character or one of < > : " | ? *, a
// component ending in a dot or a space, a device name such as CON or COM1),
// when it lies in the staging folder "tmp", or when it is one of the
// updater's own files ("install.lock", "launcher.exe.old",
// "installed-release"); case does not
// matter for these. A manifest in which two names stand for one installed
// file ("setup.exe" and "launcher.exe", "A.dll" and "a.dll", "bin\x" and
// "bin/x") or a name is also the folder of another is refused whole: which of
// the two the publisher meant cannot be known.
//
// A caller holds the install-root lock (LockInstallRoot) for the whole of the
// passes, so that two updaters never work on one root at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <json/value.h>

#include "lumacast/core/http.h"
#include "lumacast/core/locks.h"
#include "lumacast/core/patch.h"

namespace lumacast::core {

// Locations from the login: the manifest URL and the content base URL.
extern std::string metaUrl;
extern std::string cdnBase;

// Back-off base between download attempts: attempt n that failed waits
// base * 2^n (1 s, 2 s, 4 s with the default).
void SetRetryBackoff(std::chrono::milliseconds base);
std::chrono::milliseconds RetryBackoff();

// How many files the download pass fetches at once (default 8, at most
// kMaxParallelTransfers); 1 fetches them one after another on the shared
// handle. A value outside 1..kMaxParallelTransfers is clamped.
inline constexpr unsigned kDefaultParallelTransfers = 8;
inline constexpr unsigned kMaxParallelTransfers = 32;
void SetParallelTransfers(unsigned count);
unsigned ParallelTransfers();

// The largest manifest body accepted (default 64 MiB); a longer one fails.
void SetManifestLimit(uint64_t bytes);
uint64_t ManifestLimit();
// How long the manifest request may take in all (default 120 s); zero: no
// limit beyond the low-speed one.
void SetManifestTimeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds ManifestTimeLimit();

struct Installer {
  std::string project = "rwhalfoffline";
  std::string engine;
  std::filesystem::path rootDir;  // install root
  std::filesystem::path tmpDir;   // rootDir/tmp/: staging folder
  Json::Value manifest;           // null until loaded
  std::thread downloadThread;
  std::thread checkThread;
  std::vector<std::string> gpuNames;
  std::atomic<uint64_t> todoBytes{0};
  std::atomic<uint64_t> doneBytes{0};
  std::atomic<bool> finished{false};     // stored after doneBytes, release
  std::atomic<int32_t> totalFiles{0};
  std::atomic<int32_t> checkedFiles{0};
  std::atomic<bool> checkDone{false};    // stored last by the check pass, release
  // Set (release) when the check pass ended on an error instead.
  std::atomic<bool> checkFailed{false};
  // Manifest names the check pass refused; final once checkDone is seen.
  std::vector<std::string> refusedNames;
  // Patches the check pass chose (manifest name: the patch from the
  // installed copy's content); only while DeltaUpdates() is on. The download
  // pass fetches these instead of the objects, and the objects when a patch
  // fails.
  std::map<std::string, PatchRef> patches;
  // The release number of the manifest's signed statement (0: none checked,
  // no release keys); see release_trust.h.
  uint64_t signedRelease = 0;

  // The manifest name the download pass is fetching (the last one once it
  // has ended); empty until it fetches one. Any thread may read it.
  std::string Fetching() const;
  void SetFetching(const std::string& rel);

 private:
  mutable std::mutex fetchingMutex_;
  std::string fetching_;  // under fetchingMutex_
};

// Creates the session for `rootDir` (staging folder rootDir/tmp/) and logs
// "prj: " and "cfg: ".
std::unique_ptr<Installer> MakeInstaller(const std::filesystem::path& rootDir, std::string engine,
                                         std::vector<std::string> gpuNames);

// The relative path a manifest name stands for, or nullopt when the name is
// refused (see above); `why` then says in a few words why.
std::optional<std::filesystem::path> ManifestRelPath(const std::string& rel, std::string* why = nullptr);
// Where a manifest name is installed ("setup.exe" as "launcher.exe").
std::filesystem::path InstallPath(const Installer& installer, const std::filesystem::path& relPath,
                                  const std::string& rel);

// The lock file in the install root, and taking it (see TryLockFile).
constexpr const char* kInstallLockName = "install.lock";
LockResult LockInstallRoot(const std::filesystem::path& rootDir, FileLockHandle& lock, std::string& error);

// A self-update leaves the previous launcher as "launcher.exe.old"; the next
// start removes it. When "launcher.exe" itself is missing (a run ended
// between the two moves of a self-update), the old copy is put back instead.
void TidyLeftoverLauncher(const std::filesystem::path& rootDir);

// What every updater of a root does first, in this order: the staging folder
// rootDir/tmp/ made (the root with it), the root's lock taken into `lock`,
// then the self-update's leftover tidied. `error` holds the system's reason
// when the lock failed.
enum class RootSetUp { ready, noStagingFolder, busy, lockFailed };
RootSetUp SetUpInstallRoot(const std::filesystem::path& rootDir, FileLockHandle& lock, std::string& error);

// The progress counter of a pass: doneBytes, capped at todoBytes - 1 (an
// unsigned subtraction: no cap while todoBytes is 0).
ByteCounter ProgressCounter(Installer& installer);

// Reads a manifest body: JSON (comments allowed) that must parse to its end,
// with no repeated member names, in the shape the passes need. False with a
// short reason (naming the entry) otherwise.
bool ParseManifest(std::string_view text, Json::Value& manifest, std::string& problem);
// Empty when `manifest` has the shape the passes need: an object whose
// "files" is an object of entries whose members convert as the passes read
// them, without two names for one installed file; else the first problem.
std::string ManifestProblem(const Json::Value& manifest);

// 0, or -1 when the manifest did not arrive whole with status 200 or is
// refused (the manifest is then null); `reason` says why. Clears checkDone
// and checkFailed first: the new manifest is not checked yet.
int LoadManifest(Installer& installer, std::string* reason = nullptr);
// Returns 0, or -1 (checkFailed set) for a manifest of the wrong shape or
// after a file-system error; `reason` names the entry and the cause. With
// DeltaUpdates() on, a file to fetch whose entry lists a usable patch from
// the installed copy's SHA-256 gets it in `patches`, and counts the patch's
// size in todoBytes instead of the object's.
int CheckPass(Installer& installer, std::string* reason = nullptr);
bool NeedsDownload(Installer& installer, const std::string& rel, uint64_t size, bool check,
                   const std::string& hash);

struct DownloadOutcome {
  bool ok = false;
  std::string file;    // the file that failed, empty when the install step failed
  std::string reason;  // why its last attempt failed
};

// Fetches every listed file (three attempts each), checks every staged file
// once more, then moves them all into the root, each in one step. A file
// with a patch in `patches` is first made from the patch and the installed
// copy, and checked by size and SHA-256 like a fetched one; when any step of
// that fails, one line says why and the same attempt fetches the object
// (todoBytes grows by it). Up to
// ParallelTransfers() files are in flight at once; a file waiting out its
// back-off keeps a slot for its next attempt. A file that failed three times ends the
// pass before anything is moved: the transfers in flight stop, and the staged
// files that were not complete are removed (whole, checked ones stay); the
// caller tells the user.
DownloadOutcome DownloadPass(Installer& installer);

// One entry of the manifest's "files", as the download step reads it.
struct ManifestEntry {
  std::string rel;        // the member name
  std::string path;       // the object's folder under the content base URL
  uint64_t size = 0;      // bytes once installed
  bool compress = false;  // the object is a qxc stream
  uint64_t csize = 0;     // bytes of the object as served
  std::string hash;       // SHA-256 (hex) of the installed bytes
};
ManifestEntry ReadManifestEntry(const std::string& rel, const Json::Value& entry);

// Fetches one object into the staging folder, checks it by size and SHA-256
// and unpacks it there. 0, or -1 with `reason`.
int FetchFile(Installer& installer, const ManifestEntry& entry, std::string* reason = nullptr);
// Moves the staged files into the root. A file in the way of a folder the
// manifest needs, or a folder where it names a file, is removed first: the
// manifest is the truth inside the root. Throws when a staged file no longer
// matches its entry (nothing is moved then) or a move fails.
int UpdateAll(Installer& installer);

// Starts CheckPass on `installer.checkThread` with checkDone and checkFailed
// cleared; a pass already started is not started again.
void StartCheckPass(Installer& installer);

// The page's start request: starts DownloadPass on `installer.downloadThread`,
// logs ": todo=" and returns todoBytes. `onFailure` runs on that thread when
// the pass fails (the launcher tells the user and ends). A pass already
// started is not started again; the same todoBytes is returned.
using DownloadFailureHandler = void (*)(const DownloadOutcome& outcome);
uint64_t StartDownloadPass(Installer& installer, DownloadFailureHandler onFailure);

}  // namespace lumacast::core
