#include <exception>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include <lumacast/codec.h>

#include "lumacast/launcher/basic.h"
#include "lumacast/launcher/http.h"
#include "lumacast/launcher/installer.h"

namespace lumacast::launcher {

namespace fs = std::filesystem;

namespace {

// Logs the failure of one attempt and hands its reason to the caller.
int Fail(std::string* reason, const std::string& where, const std::string& logText,
         const std::string& why) {
  LogVerbose(where + logText);
  if (reason != nullptr) *reason = why;
  return -1;
}

}  // namespace

int FetchFile(Installer& installer, const std::string& rel, const std::string& path, uint64_t size,
              bool compress, uint64_t csize, const std::string& hash, std::string* reason) {
  const std::optional<fs::path> relPath = ManifestRelPath(rel);
  if (!relPath) {
    return Fail(reason, Where(), ": refused file name outside the install root: " + rel,
                "file name outside the install root");
  }
  const fs::path staging = installer.tmpDir / *relPath;
  LogVerbose("rel: " + rel);
  MakeDirs(staging.parent_path() / "");
  const std::string url = cdnBase + "/" + path + "/" + UrlEscape(rel);
  LogVerbose("url: " + url);

  // A plain object is digested as it arrives; a compressed one is read back
  // and unpacked first.
  Sha256Stream receivedDigest;
  uint64_t length = 0;
  {
    std::ofstream file(staging, std::ios::binary | std::ios::trunc);
    if (!file) {
      return Fail(reason, Where(), ": cannot write " + WideToUtf8(staging.native()),
                  "cannot write the staging file");
    }
    HttpTarget target;
    target.stream = &file;
    target.progress = &installer;
    target.digest = compress ? nullptr : &receivedDigest;
    // One byte more than expected is enough to know the body is too long.
    target.limit = csize + 1;
    const long status = HttpGet(url, target);
    if (status != 200) {
      return Fail(reason, Where(), ": failed of " + std::to_string(status),
                  status == 0 ? "no response from the server" : "HTTP status " + std::to_string(status));
    }
    LogVerbose("done: " + rel);
    file.close();
    if (!file) {
      return Fail(reason, Where(), ": cannot write " + WideToUtf8(staging.native()),
                  "cannot write the staging file");
    }
    length = target.written;
  }

  ByteBuffer received;
  if (compress) {
    received = ReadWholeFile(staging);
    if (!received) return Fail(reason, Where(), ": cannot read back " + rel, "cannot read the staging file");
    length = static_cast<uint64_t>(received.length);
  }
  LogVerbose(Where() + ": real size " + std::to_string(length) + ", meta csize " + std::to_string(csize));
  if (length != csize) {
    return Fail(reason, Where(), ": failed downloading 3",
                "received " + std::to_string(length) + (length > csize ? "+" : "") + " bytes, expected " +
                    std::to_string(csize));
  }

  std::string digest;
  std::unique_ptr<uint8_t[]> decoded;
  if (!compress) {
    digest = receivedDigest.FinishHex();
  } else {
    // Decoding stops one byte past "size": a stream that would unpack to more
    // cannot take memory beyond that.
    const size_t capacity = static_cast<size_t>(size) + 1;
    decoded = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    const size_t got = qxc::DecodeBuffer(decoded.get(), capacity, received.data.get(), static_cast<size_t>(length),
                                         nullptr);
    if (got == 0) return Fail(reason, Where(), ": decompress failed", "the compressed object is malformed");
    if (got != size) {
      const std::string gotText = got == capacity ? "more than " + std::to_string(size) : std::to_string(got);
      return Fail(reason, Where(), ": origin size " + gotText + ", meta size " + std::to_string(size),
                  "unpacked to " + gotText + " bytes, expected " + std::to_string(size));
    }
    digest = Sha256Hex(decoded.get(), got);
  }
  if (digest != hash) {
    return Fail(reason, Where(), ": failed downloading 1" + rel + ": " + hash + "," + digest,
                "SHA-256 " + digest + " differs from the manifest's " + hash);
  }
  if (compress && !WriteWholeFile(staging, decoded.get(), static_cast<size_t>(size))) {
    return Fail(reason, Where(), ": cannot write " + WideToUtf8(staging.native()),
                "cannot write the unpacked file");
  }
  return 0;
}

int UpdateAll(Installer& installer) {
  std::set<fs::path> stagingFolders;
  const Json::Value& files = std::as_const(installer.manifest)["files"];
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string rel = it.name();
    LogVerbose("UpdateAll: rel=" + rel);
    const std::optional<fs::path> relPath = ManifestRelPath(rel);
    if (!relPath) {
      LogVerbose(Where() + ": refused file name outside the install root: " + rel);
      continue;
    }
    const fs::path staging = installer.tmpDir / *relPath;
    const fs::path target = InstallPath(installer, *relPath, rel);
    if (rel == "setup.exe" && PathExists(installer.rootDir / "launcher.exe")) {
      // The running launcher may be this very file; it is removed at the next start.
      RemoveLeftoverLauncher(installer.rootDir);
      MovePath(installer.rootDir / "launcher.exe", installer.rootDir / "launcher.exe.old");
    }
    if (PathExists(target)) RemoveAll(target);
    MakeDirs(target.parent_path() / "");
    MovePath(staging, target);
    if (relPath->has_parent_path()) stagingFolders.insert(installer.tmpDir / *relPath->begin());
  }
  for (const fs::path& folder : stagingFolders) RemoveAll(folder);
  installer.manifest = Json::Value();
  return 0;
}

DownloadOutcome DownloadPass(Installer& installer) {
  DownloadOutcome outcome;
  installer.doneBytes.store(0, std::memory_order_relaxed);
  const Json::Value files = std::as_const(installer.manifest)["files"];
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string rel = it.name();
    bool fetched = false;
    std::string reason;
    for (int attempt = 0; attempt < 3 && !fetched; ++attempt) {
      try {
        const Json::Value& entry = *it;
        fetched = FetchFile(installer, rel, entry["path"].asString(), entry["size"].asUInt64(),
                            entry["compress"].asBool(), entry["csize"].asUInt64(),
                            entry["hash"].asString(), &reason) == 0;
      } catch (const std::exception& error) {
        LogVerbose(Where() + ": " + error.what());
        reason = error.what();
      }
      if (!fetched) std::this_thread::sleep_for(RetryBackoff() * (1 << attempt));
    }
    if (!fetched) {
      outcome.file = rel;
      outcome.reason = reason;
      return outcome;
    }
  }
  LogVerbose(Where() + ": todo=" + std::to_string(installer.todoBytes.load()) +
             ", done=" + std::to_string(installer.doneBytes.load()));
  try {
    UpdateAll(installer);
  } catch (const std::exception& error) {
    LogVerbose(Where() + ": install failed: " + error.what());
    outcome.reason = error.what();
    return outcome;
  }
  installer.doneBytes.store(installer.todoBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
  installer.finished.store(true, std::memory_order_release);
  LogVerbose(Where() + ": run done");
  outcome.ok = true;
  return outcome;
}

uint64_t StartDownloadPass(Installer& installer, DownloadFailureHandler onFailure) {
  const uint64_t todo = installer.todoBytes.load(std::memory_order_acquire);
  LogVerbose(Where() + ": todo=" + std::to_string(todo));
  if (!installer.downloadThread.joinable()) {
    installer.downloadThread = std::thread([&installer, onFailure] {
      const DownloadOutcome outcome = DownloadPass(installer);
      if (!outcome.ok && onFailure != nullptr) onFailure(outcome);
    });
  }
  return todo;
}

}  // namespace lumacast::launcher
