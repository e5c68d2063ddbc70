#include <cerrno>
#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <qxc/qxc.h>

#include "lumacast/launcher/digest.h"
#include "lumacast/launcher/files.h"
#include "lumacast/launcher/http.h"
#include "lumacast/launcher/installer.h"
#include "lumacast/launcher/log.h"
#include "digest_ahead.h"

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

std::string CannotWrite(const fs::path& path, const std::string& why) {
  return "cannot write " + Printable(WideToUtf8(path.native())) + ": " + why;
}

// Whether the staged file still is the one the manifest lists (its digest
// from `digestOf(path, digest)`); the reason when not.
template <typename DigestOf>
std::string StagedFileProblem(const fs::path& staging, const Json::Value& entry, DigestOf digestOf) {
  if (!IsRegularFile(staging)) return "the staged file is gone";
  if (FileSize(staging) != entry["size"].asUInt64()) return "the staged file changed size";
  std::string digest;
  if (!digestOf(staging, digest)) return "the staged file cannot be read";
  if (digest != entry["hash"].asString()) return "the staged file changed";
  return {};
}

// Clears the way for `target`, a file inside rootDir: a file, or a link that
// leads to no folder, where the manifest needs a folder, and a folder where
// it names a file, are removed. The manifest is the truth inside the root.
void MakeWayFor(const fs::path& rootDir, const fs::path& target) {
  fs::path at = rootDir;
  for (const fs::path& part : target.lexically_relative(rootDir).parent_path()) {
    at /= part;
    std::error_code error;
    if (fs::exists(fs::symlink_status(at, error)) && !fs::is_directory(fs::status(at, error))) {
      LogVerbose(Where() + ": removing " + Printable(WideToUtf8(at.native())) + ", where a folder belongs");
      RemoveAll(at);
    }
  }
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(target, error))) {
    LogVerbose(Where() + ": removing the folder " + Printable(WideToUtf8(target.native())) +
               ", where a file belongs");
    RemoveAll(target);
  }
}

}  // namespace

ManifestEntry ReadManifestEntry(const std::string& rel, const Json::Value& entry) {
  return {rel,
          entry["path"].asString(),
          entry["size"].asUInt64(),
          entry["compress"].asBool(),
          entry["csize"].asUInt64(),
          entry["hash"].asString()};
}

int FetchFile(Installer& installer, const ManifestEntry& entry, std::string* reason) {
  const auto& [rel, path, size, compress, csize, hash] = entry;
  std::string refusal;
  const std::optional<fs::path> relPath = ManifestRelPath(rel, &refusal);
  if (!relPath) {
    return Fail(reason, Where(), ": refused file name " + refusal + ": " + Printable(rel),
                "file name " + refusal);
  }
  const fs::path staging = installer.tmpDir / *relPath;
  installer.SetFetching(rel);
  LogVerbose("rel: " + Printable(rel));
  MakeDirs(staging.parent_path() / "");
  const std::string url = cdnBase + "/" + path + "/" + UrlEscape(rel);
  LogVerbose("url: " + Printable(url, url.size()));

  // A plain object is digested as it arrives; a compressed one is read back
  // and unpacked first.
  Sha256Stream receivedDigest;
  uint64_t length = 0;
  {
    errno = 0;
    std::ofstream file(staging, std::ios::binary | std::ios::trunc);
    if (!file) {
      const std::string why = CannotWrite(staging, std::generic_category().message(errno));
      return Fail(reason, Where(), ": " + why, why);
    }
    HttpTarget target;
    target.stream = &file;
    target.progress = ProgressCounter(installer);
    target.digest = compress ? nullptr : &receivedDigest;
    // One byte more than expected is enough to know the body is too long.
    target.limit = csize + 1;
    const long status = HttpGet(url, target);
    if (target.writeError != 0) {
      const std::string why = CannotWrite(staging, std::generic_category().message(target.writeError));
      return Fail(reason, Where(), ": " + why, why);
    }
    // A body cut at the limit is judged by its length below.
    if (status != 200 || (!target.failure.empty() && !target.cut)) {
      return Fail(reason, Where(), ": failed of " + std::to_string(status), HttpProblem(status, target));
    }
    LogVerbose("done: " + Printable(rel));
    errno = 0;
    file.close();
    if (!file) {
      const std::string why = CannotWrite(staging, std::generic_category().message(errno));
      return Fail(reason, Where(), ": " + why, why);
    }
    length = target.written;
  }

  ByteBuffer received;
  if (compress) {
    received = ReadWholeFile(staging);
    if (!received) {
      return Fail(reason, Where(), ": cannot read back " + Printable(rel), "cannot read the staging file");
    }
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
    return Fail(reason, Where(), ": failed downloading 1" + Printable(rel) + ": " + Printable(hash) + "," + digest,
                "SHA-256 " + digest + " differs from the manifest's " + Printable(hash));
  }
  if (std::string why; compress && !WriteWholeFile(staging, decoded.get(), static_cast<size_t>(size), &why)) {
    why = CannotWrite(staging, why);
    return Fail(reason, Where(), ": " + why, why);
  }
  return 0;
}

int UpdateAll(Installer& installer) {
  struct Move {
    std::string rel;
    const Json::Value* entry;
    fs::path relPath, staging, target;
  };
  std::vector<Move> moves;
  const Json::Value& files = std::as_const(installer.manifest)["files"];
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string rel = it.name();
    std::string why;
    const std::optional<fs::path> relPath = ManifestRelPath(rel, &why);
    if (!relPath) {
      LogVerbose(Where() + ": refused file name " + why + ": " + Printable(rel));
      continue;
    }
    moves.push_back({rel, &*it, *relPath, installer.tmpDir / *relPath, InstallPath(installer, *relPath, rel)});
  }
  // Checked once more right before the moves: what goes into the root is
  // exactly what was verified, whatever happened in the staging folder.
  std::vector<fs::path> staged;
  for (const Move& move : moves) staged.push_back(move.staging);
  DigestAhead digests(std::move(staged));
  for (size_t i = 0; i < moves.size(); ++i) {
    const auto digestOf = [&](const fs::path& path, std::string& digest) { return digests.Get(i, path, digest); };
    const std::string problem = StagedFileProblem(moves[i].staging, *moves[i].entry, digestOf);
    if (!problem.empty()) {
      throw std::runtime_error(Printable(moves[i].rel) + ": " + problem + "; nothing was installed");
    }
  }

  std::set<fs::path> stagingFolders;
  for (const Move& move : moves) {
    LogVerbose("UpdateAll: rel=" + Printable(move.rel));
    if (move.rel == "setup.exe" && PathExists(move.target)) {
      // The running launcher may be this very file; it is removed at the next
      // start, or put back then if this run ends before the new one is in.
      // With launcher.exe present, the tidying only removes an older copy.
      TidyLeftoverLauncher(installer.rootDir);
      MovePath(move.target, installer.rootDir / "launcher.exe.old");
    }
    MakeWayFor(installer.rootDir, move.target);
    MakeDirs(move.target.parent_path() / "");
    MovePath(move.staging, move.target);
    if (move.relPath.has_parent_path()) stagingFolders.insert(installer.tmpDir / *move.relPath.begin());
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
        fetched = FetchFile(installer, ReadManifestEntry(rel, *it), &reason) == 0;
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
