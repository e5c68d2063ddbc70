// The update session: the manifest, the check pass that cuts the manifest
// down to the files that must be fetched, and the download pass that fetches,
// verifies, unpacks and stages them and then moves them into the install root.
//
// Manifest "files" members are visited in jsoncpp's member order (ascending
// bytes of the names). Member names use backslashes between folders; a name
// that is absolute, carries a drive, has an empty or ".." component or
// contains a NUL is refused and nothing is written for it. "setup.exe" is the
// launcher itself and lives in the root as "launcher.exe".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

namespace lumacast::launcher {

// Locations from the login: the manifest URL and the content base URL.
extern std::string metaUrl;
extern std::string cdnBase;

// Back-off base between download attempts: attempt n that failed waits
// base * 2^n (1 s, 2 s, 4 s with the default).
void SetRetryBackoff(std::chrono::milliseconds base);
std::chrono::milliseconds RetryBackoff();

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
};

// Creates the session for `rootDir` (staging folder rootDir/tmp/) and logs
// "prj: " and "cfg: ".
std::unique_ptr<Installer> MakeInstaller(const std::filesystem::path& rootDir, std::string engine,
                                         std::vector<std::string> gpuNames);

// The relative path a manifest name stands for, or nullopt when the name
// would leave the install root.
std::optional<std::filesystem::path> ManifestRelPath(const std::string& rel);
// Where a manifest name is installed ("setup.exe" as "launcher.exe").
std::filesystem::path InstallPath(const Installer& installer, const std::filesystem::path& relPath,
                                  const std::string& rel);

// Removes "launcher.exe.old" left in the root by a self-update.
void RemoveLeftoverLauncher(const std::filesystem::path& rootDir);

int LoadManifest(Installer& installer);   // 0, or -1 when the status is not 200
// Returns 0, or -1 after a file-system or conversion error (checkFailed set).
int CheckPass(Installer& installer);
bool NeedsDownload(Installer& installer, const std::string& rel, uint64_t size, bool check,
                   const std::string& hash);

struct DownloadOutcome {
  bool ok = false;
  std::string file;    // the file that failed, empty when the install step failed
  std::string reason;  // why its last attempt failed
};

// Fetches every listed file (three attempts each), then moves them all into
// the root. A file that failed three times ends the pass before anything is
// moved; the caller tells the user.
DownloadOutcome DownloadPass(Installer& installer);
int FetchFile(Installer& installer, const std::string& rel, const std::string& path, uint64_t size,
              bool compress, uint64_t csize, const std::string& hash, std::string* reason = nullptr);
int UpdateAll(Installer& installer);

// Starts CheckPass on `installer.checkThread`; a pass already started is not
// started again.
void StartCheckPass(Installer& installer);

// The page's start request: starts DownloadPass on `installer.downloadThread`,
// logs ": todo=" and returns todoBytes. `onFailure` runs on that thread when
// the pass fails (the launcher tells the user and ends). A pass already
// started is not started again; the same todoBytes is returned.
using DownloadFailureHandler = void (*)(const DownloadOutcome& outcome);
uint64_t StartDownloadPass(Installer& installer, DownloadFailureHandler onFailure);

}  // namespace lumacast::launcher
