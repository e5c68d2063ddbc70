#include "lumacast/launcher/installer.h"

#include <atomic>

#include "lumacast/launcher/basic.h"

namespace lumacast::launcher {

namespace fs = std::filesystem;

std::string metaUrl;
std::string cdnBase;

namespace {
std::atomic<int64_t> retryBackoffMs{1000};
}  // namespace

void SetRetryBackoff(std::chrono::milliseconds base) { retryBackoffMs.store(base.count()); }
std::chrono::milliseconds RetryBackoff() { return std::chrono::milliseconds(retryBackoffMs.load()); }

std::unique_ptr<Installer> MakeInstaller(const fs::path& rootDir, std::string engine,
                                         std::vector<std::string> gpuNames) {
  auto installer = std::make_unique<Installer>();
  installer->rootDir = rootDir / "";
  installer->tmpDir = installer->rootDir / "tmp" / "";
  installer->engine = std::move(engine);
  installer->gpuNames = std::move(gpuNames);
  LogVerbose("prj: " + installer->project);
  LogVerbose("cfg: " + installer->engine);
  return installer;
}

std::optional<fs::path> ManifestRelPath(const std::string& rel) {
  // A NUL ends the name for the system calls, which would then open another
  // path than the one checked here ("..\0" would be the root's parent).
  if (rel.find('\0') != std::string::npos) return std::nullopt;
  // Both separators count: '/' separates folders on every platform we run on.
  fs::path relPath;
  size_t start = 0;
  for (;;) {
    const size_t end = rel.find_first_of("\\/", start);
    const std::string_view part =
        std::string_view(rel).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "..") return std::nullopt;
    const bool drive = start == 0 && part.size() >= 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    if (drive) return std::nullopt;
    relPath /= fs::path(OemToWide(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return relPath;
}

fs::path InstallPath(const Installer& installer, const fs::path& relPath, const std::string& rel) {
  if (rel == "setup.exe") return installer.rootDir / "launcher.exe";
  return installer.rootDir / relPath;
}

void RemoveLeftoverLauncher(const fs::path& rootDir) {
  const fs::path old = rootDir / "launcher.exe.old";
  if (PathExists(old)) RemoveAll(old);
}

}  // namespace lumacast::launcher
