#include <cinttypes>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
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

#include "lumacast/core/digest.h"
#include "lumacast/core/file_tree.h"
#include "lumacast/core/files.h"
#include "lumacast/core/http.h"
#include "lumacast/core/installer.h"
#include "lumacast/core/log.h"
#include "lumacast/core/mapped_file.h"
#include "lumacast/core/patch.h"
#include "lumacast/core/release_trust.h"
#include "digest_ahead.h"

namespace lumacast::core {

namespace fs = std::filesystem;

namespace {

// Logs the failure of one attempt and hands its reason to the caller.
int Fail(std::string* reason, const std::string& where, const std::string& logText,
         const std::string& why) {
  Log(LogTo::launcher, "%s%s", where.c_str(), logText.c_str());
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

// Clears the way for `target`, a file inside rootDir: a file or a link
// where the manifest needs a folder, and a folder or a link where it names a
// file, are removed (a link itself, never what it leads to), so that nothing
// is written through a link to elsewhere. The manifest is the truth inside
// the root.
void MakeWayFor(const fs::path& rootDir, const fs::path& target) {
  fs::path at = rootDir;
  for (const fs::path& part : target.lexically_relative(rootDir).parent_path()) {
    at /= part;
    std::error_code error;
    if (IsLink(at) || (fs::exists(fs::symlink_status(at, error)) && !fs::is_directory(fs::status(at, error)))) {
      Log(LogTo::launcher, "%s: removing %s, where a folder belongs", Where().c_str(),
          Printable(WideToUtf8(at.native())).c_str());
      RemoveAll(at);
    }
  }
  std::error_code error;
  if (IsLink(target) || fs::is_directory(fs::symlink_status(target, error))) {
    Log(LogTo::launcher, "%s: removing %s, where a file belongs", Where().c_str(),
        Printable(WideToUtf8(target.native())).c_str());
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

namespace {

// The record of what a partial staged file belongs to, written before its
// bytes: the whole entry, the object's URL and digest with it. A later
// attempt or run continues the file only when the record is exactly the
// current entry's; nothing else about the file is trusted, and the final
// size and digest check decides as always. Records live in the staging
// folder's "tmp" folder, where no entry stages, named by the digest of the
// entry's name.
fs::path RecordPath(const Installer& installer, const std::string& rel) {
  return installer.tmpDir / "tmp" /
         (Sha256Hex(reinterpret_cast<const uint8_t*>(rel.data()), rel.size()) + ".partinfo");
}

std::string RecordText(const ManifestEntry& entry) {
  return entry.path + "\n" + std::to_string(entry.size) + "\n" + (entry.compress ? "1" : "0") + "\n" +
         std::to_string(entry.csize) + "\n" + entry.hash + "\n" + entry.rel + "\n";
}

// The record at `path`, empty when there is none (a link is none).
std::string ReadRecord(const fs::path& path) {
  constexpr std::streamsize kLongest = 1 << 16;
  if (IsLink(path) || !IsRegularFile(path)) return {};
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(kLongest), '\0');
  in.read(text.data(), kLongest);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// One file's fetch in its three stages: BeginFetch opens the staging file and
// readies the target, the transfer runs (HttpGet, or HttpTransfers beside
// others), FinishFetch judges the response, checks and unpacks. The target
// points into the object: it stays where it was made.
struct Fetch {
  ManifestEntry entry;
  fs::path staging;
  // Where a compressed object is unpacked before it takes the staging
  // file's place: "unpacked" in the staging folder's "tmp", where no entry
  // stages.
  fs::path unpacking;
  std::string url;
  fs::path record;  // RecordPath
  std::ofstream file;
  // A plain object is digested as it arrives (a continued one from its first
  // byte on disk); a compressed one is read back and unpacked first.
  std::optional<Sha256Stream> receivedDigest;
  HttpTarget target;
  // The patch way: the patch is fetched into `patchFile` and applied to
  // `installed` into the staging file.
  const PatchRef* patch = nullptr;
  fs::path patchFile;
  fs::path installed;
};

// The patch the check pass chose for `rel`, or none.
const PatchRef* PatchFor(const Installer& installer, const std::string& rel) {
  if (!DeltaUpdates()) return nullptr;
  const auto it = installer.patches.find(rel);
  return it == installer.patches.end() ? nullptr : &it->second;
}

// A patch that could not be used: one line, and the same attempt fetches the
// object, which the progress then counts too.
void PatchFailed(Installer& installer, const ManifestEntry& entry, const std::string& why) {
  Log(LogTo::launcher, "%s: the patch for %s was not used: %s; fetching the whole object", Where().c_str(),
      Printable(entry.rel).c_str(), why.c_str());
  installer.todoBytes.fetch_add(entry.csize, std::memory_order_relaxed);
}

// The patch of fetch.patch into the staging folder's "tmp" (never continued:
// a patch is small), its digest taken as it arrives.
int BeginPatchFetch(Installer& installer, Fetch& fetch, const fs::path& relPath, std::string* reason) {
  const std::string& rel = fetch.entry.rel;
  fetch.patchFile = installer.tmpDir / "tmp" / (Sha256Hex(reinterpret_cast<const uint8_t*>(rel.data()), rel.size()) +
                                               ".patch");
  fetch.installed = InstallPath(installer, relPath, rel);
  MakeWayFor(installer.tmpDir, fetch.patchFile);
  MakeDirs(fetch.patchFile.parent_path() / "");
  fetch.url = cdnBase + "/" + fetch.patch->path;
  Log(LogTo::launcher, "patch url: %s", Printable(fetch.url, fetch.url.size()).c_str());
  errno = 0;
  fetch.file.open(fetch.patchFile, std::ios::binary | std::ios::trunc);
  if (!fetch.file) {
    const std::string why = CannotWrite(fetch.patchFile, std::generic_category().message(errno));
    return Fail(reason, Where(), ": " + why, why);
  }
  fetch.receivedDigest.emplace();
  HttpTarget& target = fetch.target;
  target.stream = &fetch.file;
  target.progress = ProgressCounter(installer);
  target.digest = &*fetch.receivedDigest;
  target.limit = fetch.patch->size + 1;
  return 0;
}

// Checks the fetched patch by size and SHA-256, applies it to the installed
// copy into the staging file (both seen through mappings: neither is read
// into memory) and checks the result as a fetched file is checked. The
// patch goes either way; a result that is not the file goes too.
int FinishPatchFetch(Fetch& fetch, long status, std::string* reason) {
  const PatchRef& patch = *fetch.patch;
  const ManifestEntry& entry = fetch.entry;
  const HttpTarget& target = fetch.target;
  errno = 0;
  fetch.file.close();
  const int closeError = fetch.file ? 0 : (errno != 0 ? errno : EIO);
  const auto failed = [&](const std::string& why) {
    RemoveAll(fetch.patchFile);
    if (reason != nullptr) *reason = why;
    return -1;
  };
  if (target.writeError != 0 || closeError != 0) {
    return failed(CannotWrite(fetch.patchFile,
                              std::generic_category().message(target.writeError != 0 ? target.writeError : closeError)));
  }
  if (status != 200 || !target.failure.empty()) return failed(HttpProblem(status, target));
  if (target.written != patch.size) {
    return failed("received " + std::to_string(target.written) + (target.written > patch.size ? "+" : "") +
                  " bytes of the patch, expected " + std::to_string(patch.size));
  }
  if (const std::string digest = fetch.receivedDigest->FinishHex(); digest != patch.hash) {
    return failed("the patch's SHA-256 " + digest + " differs from the manifest's " + patch.hash);
  }
  // The staging file is about to hold other bytes than the object's prefix.
  RemoveAll(fetch.record);
  std::string why;
  MappedFile installed, patchBytes, result;
  if (!installed.OpenRead(fetch.installed, why)) return failed("cannot read the installed copy: " + why);
  if (!patchBytes.OpenRead(fetch.patchFile, why)) return failed("cannot read the patch back: " + why);
  if (!result.Create(fetch.staging, entry.size, why)) {
    return failed(CannotWrite(fetch.staging, why));
  }
  const bool applied =
      ApplyPatch(installed.data(), installed.size(), patchBytes.data(), patchBytes.size(), result.data(),
                 result.size(), why);
  const std::string digest = applied ? Sha256Hex(result.data(), result.size()) : std::string();
  std::string closing;
  const bool written = result.Close(closing);
  const auto resultFailed = [&](const std::string& text) {
    RemoveAll(fetch.staging);
    return failed(text);
  };
  if (!applied) return resultFailed(why);
  if (!written) return resultFailed(CannotWrite(fetch.staging, closing));
  // An installed copy changed since the check, or a patch for other bytes,
  // shows here.
  if (digest != entry.hash) {
    return resultFailed("the patched file's SHA-256 " + digest + " differs from the manifest's " +
                        Printable(entry.hash));
  }
  RemoveAll(fetch.patchFile);
  Log(LogTo::launcher, "done: %s (patched)", Printable(entry.rel).c_str());
  return 0;
}

int BeginFetch(Installer& installer, Fetch& fetch, std::string* reason) {
  const std::string& rel = fetch.entry.rel;
  std::string refusal;
  const std::optional<fs::path> relPath = ManifestRelPath(rel, &refusal);
  if (!relPath) {
    return Fail(reason, Where(), ": refused file name " + refusal + ": " + Printable(rel),
                "file name " + refusal);
  }
  fetch.staging = installer.tmpDir / *relPath;
  fetch.unpacking = installer.tmpDir / "tmp" / "unpacked";
  fetch.record = RecordPath(installer, rel);
  installer.SetFetching(rel);
  Log(LogTo::launcher, "rel: %s", Printable(rel).c_str());
  // The staging folder outlives a run: nothing planted in it is followed.
  MakeWayFor(installer.tmpDir, fetch.staging);
  MakeDirs(fetch.staging.parent_path() / "");
  MakeWayFor(installer.tmpDir, fetch.record);
  MakeDirs(fetch.record.parent_path() / "");
  if (fetch.patch != nullptr) return BeginPatchFetch(installer, fetch, *relPath, reason);
  fetch.url = cdnBase + "/" + fetch.entry.path + "/" + UrlEscape(rel);
  Log(LogTo::launcher, "url: %s", Printable(fetch.url, fetch.url.size()).c_str());

  // Bytes staged for this very object are a prefix of it (objects are
  // content-addressed); a file shorter than the object is continued.
  const std::string record = RecordText(fetch.entry);
  uint64_t have = 0;
  if (ReadRecord(fetch.record) == record) {
    if (IsRegularFile(fetch.staging)) have = FileSize(fetch.staging);
    if (have >= fetch.entry.csize) have = 0;
  } else {
    RemoveAll(fetch.record);
  }
  if (!fetch.entry.compress) fetch.receivedDigest.emplace();
  if (have > 0 && !fetch.entry.compress) {
    std::ifstream in(fetch.staging, std::ios::binary);
    std::vector<char> piece(1 << 16);
    uint64_t read = 0;
    while (read < have) {
      in.read(piece.data(), static_cast<std::streamsize>(std::min<uint64_t>(piece.size(), have - read)));
      const auto count = static_cast<uint64_t>(in.gcount());
      if (count == 0) break;
      fetch.receivedDigest->Update(piece.data(), count);
      read += count;
    }
    if (read != have) have = 0;
    if (have == 0) fetch.receivedDigest.emplace();
  }
  errno = 0;
  fetch.file.open(fetch.staging, std::ios::binary | (have > 0 ? std::ios::app : std::ios::trunc));
  if (!fetch.file) {
    const std::string why = CannotWrite(fetch.staging, std::generic_category().message(errno));
    return Fail(reason, Where(), ": " + why, why);
  }
  if (have > 0) Log(LogTo::launcher, "%s: continuing %s at byte %" PRIu64, Where().c_str(), Printable(rel).c_str(), have);
  {
    std::ofstream out(fetch.record, std::ios::binary | std::ios::trunc);
    out << record;
    out.close();
    if (!out) RemoveAll(fetch.record);  // no resume then, nothing worse
  }
  HttpTarget& target = fetch.target;
  target.stream = &fetch.file;
  target.progress = ProgressCounter(installer);
  target.progress.Add(have);
  target.digest = fetch.entry.compress ? nullptr : &*fetch.receivedDigest;
  // One byte more than expected is enough to know the body is too long.
  target.limit = fetch.entry.csize + 1;
  target.resumeFrom = have;
  // The server sent the whole object instead of the rest.
  target.startOver = [&fetch] {
    fetch.file.close();
    fetch.file.open(fetch.staging, std::ios::binary | std::ios::trunc);
    if (!fetch.entry.compress) {
      fetch.receivedDigest.emplace();
      fetch.target.digest = &*fetch.receivedDigest;
    }
    Log(LogTo::launcher, "%s: the server sent %s whole", Where().c_str(), Printable(fetch.entry.rel).c_str());
    return static_cast<bool>(fetch.file);
  };
  return 0;
}

// Unpacks the compressed object in the staging file into fetch.unpacking
// piece by piece (memory stays bounded whatever "size" says), taking its
// SHA-256 on the way; it stops one byte past "size". 0, or -1 with `reason`
// and nothing left in fetch.unpacking.
int Unpack(const Fetch& fetch, std::string& digest, std::string* reason) {
  const auto& [rel, path, size, compress, csize, hash] = fetch.entry;
  RemoveAll(fetch.unpacking);  // whatever lies there, a link too, goes itself
  std::ifstream in(fetch.staging, std::ios::binary);
  if (!in) return Fail(reason, Where(), ": cannot read back " + Printable(rel), "cannot read the staging file");
  errno = 0;
  std::ofstream out(fetch.unpacking, std::ios::binary | std::ios::trunc);
  int writeError = out ? 0 : errno;
  Sha256Stream sha;
  const qxc::PieceDecode result = qxc::DecodeInPieces(
      csize,
      [&](uint8_t* to, size_t n) {
        in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
        return static_cast<size_t>(in.gcount());
      },
      [&](const uint8_t* from, size_t n) {
        sha.Update(from, n);
        errno = 0;
        out.write(reinterpret_cast<const char*>(from), static_cast<std::streamsize>(n));
        if (!out && writeError == 0) writeError = errno != 0 ? errno : EIO;
        return static_cast<bool>(out);
      },
      size);
  errno = 0;
  out.close();
  if (!out && writeError == 0) writeError = errno != 0 ? errno : EIO;
  const auto failed = [&](const std::string& logText, const std::string& why) {
    std::error_code ignored;
    RemoveTree(fetch.unpacking, ignored);
    return Fail(reason, Where(), logText, why);
  };
  if (writeError != 0) {
    const std::string why = CannotWrite(fetch.unpacking, std::generic_category().message(writeError));
    return failed(": " + why, why);
  }
  switch (result.status) {
    case qxc::DecodeStatus::done: break;
    case qxc::DecodeStatus::outputFull: {
      const std::string more = "more than " + std::to_string(size);
      return failed(": origin size " + more + ", meta size " + std::to_string(size),
                    "unpacked to " + more + " bytes, expected " + std::to_string(size));
    }
    case qxc::DecodeStatus::outOfMemory: return failed(": decompress failed", "not enough memory to unpack");
    case qxc::DecodeStatus::malformed: return failed(": decompress failed", "the compressed object is malformed");
  }
  if (result.written != size) {
    return failed(": origin size " + std::to_string(result.written) + ", meta size " + std::to_string(size),
                  "unpacked to " + std::to_string(result.written) + " bytes, expected " + std::to_string(size));
  }
  digest = sha.FinishHex();
  return 0;
}

int JudgeFetch(Fetch& fetch, long status, std::string* reason) {
  const auto& [rel, path, size, compress, csize, hash] = fetch.entry;
  const fs::path& staging = fetch.staging;
  const HttpTarget& target = fetch.target;
  if (target.writeError != 0) {
    const std::string why = CannotWrite(staging, std::generic_category().message(target.writeError));
    return Fail(reason, Where(), ": " + why, why);
  }
  // A body cut at the limit is judged by its length below.
  const bool answered = status == 200 || (status == 206 && target.resumed);
  if (!answered || (!target.failure.empty() && !target.cut)) {
    return Fail(reason, Where(), ": failed of " + std::to_string(status), HttpProblem(status, target));
  }
  Log(LogTo::launcher, "done: %s", Printable(rel).c_str());
  errno = 0;
  fetch.file.close();
  if (!fetch.file) {
    const std::string why = CannotWrite(staging, std::generic_category().message(errno));
    return Fail(reason, Where(), ": " + why, why);
  }
  uint64_t length = target.written;
  if (compress) {
    std::error_code error;
    length = fs::file_size(staging, error);
    if (error) return Fail(reason, Where(), ": cannot read back " + Printable(rel), "cannot read the staging file");
  }
  Log(LogTo::launcher, "%s: real size %" PRIu64 ", meta csize %" PRIu64, Where().c_str(), length, csize);
  if (length != csize) {
    return Fail(reason, Where(), ": failed downloading 3",
                "received " + std::to_string(length) + (length > csize ? "+" : "") + " bytes, expected " +
                    std::to_string(csize));
  }

  std::string digest;
  if (!compress) {
    digest = fetch.receivedDigest->FinishHex();
  } else if (Unpack(fetch, digest, reason) != 0) {
    return -1;
  }
  if (digest != hash) {
    if (compress) RemoveAll(fetch.unpacking);
    return Fail(reason, Where(), ": failed downloading 1" + Printable(rel) + ": " + Printable(hash) + "," + digest,
                "SHA-256 " + digest + " differs from the manifest's " + Printable(hash));
  }
  if (compress) MovePath(fetch.unpacking, staging);
  return 0;
}

// Judges the attempt; a file checked whole loses its record, and one that
// failed keeps its bytes for the next attempt only when they are a prefix
// the server sent as asked: a transfer that broke off short of the object.
int FinishFetch(Fetch& fetch, long status, std::string* reason) {
  if (fetch.patch != nullptr) return FinishPatchFetch(fetch, status, reason);
  const int result = JudgeFetch(fetch, status, reason);
  if (fetch.file.is_open()) fetch.file.close();
  const HttpTarget& target = fetch.target;
  const bool answered = status == 200 || (status == 206 && target.resumed);
  std::error_code error;
  const bool keep = result != 0 && answered && target.writeError == 0 && !target.cut &&
                    fs::is_regular_file(fs::symlink_status(fetch.staging, error)) &&
                    FileSize(fetch.staging) < fetch.entry.csize;
  if (result == 0) {
    RemoveAll(fetch.record);
  } else if (!keep) {
    RemoveAll(fetch.record);
    RemoveAll(fetch.staging);
  }
  return result;
}

// Removes what a pass that ended on a failure leaves half-written: staged
// files of the fetches that did not complete. Completed ones stay; they are
// whole and checked.
void RemovePartial(const std::vector<fs::path>& staged) {
  for (const fs::path& path : staged) {
    std::error_code error;
    if (!path.empty() && fs::is_regular_file(fs::symlink_status(path, error)) && !fs::remove(path, error) && error) {
      Log(LogTo::launcher, "%s: cannot remove %s: %s", Where().c_str(), Printable(WideToUtf8(path.native())).c_str(),
          error.message().c_str());
    }
  }
}

}  // namespace

namespace {

// One transfer of FetchFile's: the object, or with `patch` the patch way.
int FetchOnce(Installer& installer, const ManifestEntry& entry, const PatchRef* patch, std::string* reason) {
  Fetch fetch;
  fetch.entry = entry;
  fetch.patch = patch;
  if (BeginFetch(installer, fetch, reason) != 0) return -1;
  const long status = HttpGet(fetch.url, fetch.target);
  return FinishFetch(fetch, status, reason);
}

}  // namespace

int FetchFile(Installer& installer, const ManifestEntry& entry, std::string* reason) {
  return FetchOnce(installer, entry, nullptr, reason);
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
      Log(LogTo::launcher, "%s: refused file name %s: %s", Where().c_str(), why.c_str(), Printable(rel).c_str());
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
    Log(LogTo::launcher, "UpdateAll: rel=%s", Printable(move.rel).c_str());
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
  // Everything is in: a tidy that fails is logged, and the next run's
  // staging copes with what it left.
  // With every file in, no record is needed any more (nor an unpacking
  // leftover).
  stagingFolders.insert(installer.tmpDir / "tmp");
  for (const fs::path& folder : stagingFolders) {
    std::error_code error;
    RemoveTree(folder, error);
    if (error) {
      Log(LogTo::launcher, "%s: cannot remove %s: %s", Where().c_str(), Printable(WideToUtf8(folder.native())).c_str(),
          error.message().c_str());
    }
  }
  installer.manifest = Json::Value();
  return 0;
}

namespace {

// The files one after another on the shared handle, each tried three times
// with its back-off before the next.
DownloadOutcome FetchInTurn(Installer& installer, const std::vector<ManifestEntry>& files) {
  DownloadOutcome outcome;
  for (const ManifestEntry& entry : files) {
    const std::string& rel = entry.rel;
    bool fetched = false;
    std::string reason;
    const auto fetch = [&](const PatchRef* patch) {
      try {
        return FetchOnce(installer, entry, patch, &reason) == 0;
      } catch (const std::exception& error) {
        Log(LogTo::launcher, "%s: %s", Where().c_str(), error.what());
        reason = error.what();
        return false;
      }
    };
    for (int attempt = 0; attempt < 3 && !fetched; ++attempt) {
      // The patch once, in the first attempt; the object when it fails.
      if (const PatchRef* patch = attempt == 0 ? PatchFor(installer, rel) : nullptr; patch != nullptr) {
        fetched = fetch(patch);
        if (!fetched) PatchFailed(installer, entry, reason);
      }
      if (!fetched) fetched = fetch(nullptr);
      if (!fetched) std::this_thread::sleep_for(RetryBackoff() * (1 << attempt));
    }
    if (!fetched) {
      if (const std::optional<fs::path> relPath = ManifestRelPath(rel)) {
        RemovePartial({installer.tmpDir / *relPath, RecordPath(installer, rel)});
      }
      outcome.file = rel;
      outcome.reason = reason;
      return outcome;
    }
  }
  outcome.ok = true;
  return outcome;
}

// Up to `parallel` files at once on HttpTransfers, started in member order.
// A failed attempt waits out its back-off while the others go on; the third
// failure of one file stops every transfer in flight. Memory stays bounded:
// bodies go to their staging files, and one file at a time is checked and
// unpacked.
DownloadOutcome FetchSideBySide(Installer& installer, const std::vector<ManifestEntry>& files, unsigned parallel) {
  using Clock = std::chrono::steady_clock;
  struct File {
    const ManifestEntry* entry;
    int attempts = 0;
    bool done = false;
    fs::path staged;                 // once an attempt has begun
    const PatchRef* patch = nullptr;  // until the patch way has been tried
  };
  std::vector<File> list;
  list.reserve(files.size());
  for (const ManifestEntry& entry : files) list.push_back({&entry, 0, false, {}, PatchFor(installer, entry.rel)});
  struct Retry {
    size_t index;
    Clock::time_point due;
  };
  std::vector<Retry> retries;  // in the order they failed
  std::vector<std::unique_ptr<Fetch>> inFlight(list.size());
  size_t next = 0;
  DownloadOutcome outcome;

  const auto stopAll = [&](HttpTransfers* transfers, size_t failed, const std::string& reason) {
    if (transfers != nullptr) transfers->StopAll();
    std::vector<fs::path> partial;
    for (size_t i = 0; i < list.size(); ++i) {
      inFlight[i].reset();  // closes its staging file first
      if (!list[i].done && !list[i].staged.empty()) {
        partial.push_back(list[i].staged);
        partial.push_back(RecordPath(installer, list[i].entry->rel));
      }
    }
    RemovePartial(partial);
    outcome.file = failed < list.size() ? list[failed].entry->rel : std::string();
    outcome.reason = reason;
    return outcome;
  };

  std::unique_ptr<HttpTransfers> transfers;
  try {
    transfers = std::make_unique<HttpTransfers>(parallel);
    // False when the failure of `index` was its last attempt. A failed patch
    // is no attempt: the object follows at once, in the same attempt.
    const auto attemptFailed = [&](size_t index, bool viaPatch, const std::string& reason) {
      inFlight[index].reset();
      File& file = list[index];
      if (viaPatch) {
        PatchFailed(installer, *file.entry, reason);
        retries.push_back({index, Clock::now()});
        return true;
      }
      if (++file.attempts >= 3) return false;
      retries.push_back({index, Clock::now() + RetryBackoff() * (1 << (file.attempts - 1))});
      return true;
    };
    while (true) {
      // Fill the free slots: retries that are due first, then new files. A
      // file waiting out its back-off keeps a slot for its next attempt, so
      // that slow transfers beside it cannot hold it back.
      while (transfers->InFlight() < transfers->Capacity()) {
        const Clock::time_point now = Clock::now();
        size_t index = list.size();
        for (auto it = retries.begin(); it != retries.end(); ++it) {
          if (it->due <= now) {
            index = it->index;
            retries.erase(it);
            break;
          }
        }
        if (index == list.size() && next < list.size() &&
            transfers->InFlight() + retries.size() < transfers->Capacity()) {
          index = next++;
        }
        if (index == list.size()) break;
        std::string reason;
        auto fetch = std::make_unique<Fetch>();
        bool started = false;
        fetch->patch = std::exchange(list[index].patch, nullptr);  // the patch way is tried once
        const bool viaPatch = fetch->patch != nullptr;
        try {
          fetch->entry = *list[index].entry;
          if (BeginFetch(installer, *fetch, &reason) == 0) {
            list[index].staged = fetch->staging;
            // A retry takes a new connection: the failure may have come from
            // the old one, and an idle one may be closing at the server.
            transfers->Start(fetch->url, fetch->target, index, list[index].attempts > 0);
            started = true;
          }
        } catch (const std::exception& error) {
          Log(LogTo::launcher, "%s: %s", Where().c_str(), error.what());
          reason = error.what();
        }
        if (started) {
          inFlight[index] = std::move(fetch);
        } else {
          if (!fetch->staging.empty()) list[index].staged = fetch->staging;
          fetch.reset();
          if (!attemptFailed(index, viaPatch, reason)) return stopAll(transfers.get(), index, reason);
        }
      }
      if (transfers->InFlight() == 0 && retries.empty() && next == list.size()) break;

      // Wait for a transfer to end, or for the next retry to come due while a
      // slot is free for it.
      auto wait = std::chrono::milliseconds(200);
      if (transfers->InFlight() < transfers->Capacity()) {
        for (const Retry& retry : retries) {
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(retry.due - Clock::now()));
        }
        wait = std::max(wait, std::chrono::milliseconds(0));
      }
      if (transfers->InFlight() == 0) {
        std::this_thread::sleep_for(wait);
        continue;
      }
      for (const HttpTransfers::Ended& ended : transfers->Run(wait)) {
        std::string reason;
        bool fetched = false;
        const bool viaPatch = inFlight[ended.tag]->patch != nullptr;
        try {
          fetched = FinishFetch(*inFlight[ended.tag], ended.status, &reason) == 0;
        } catch (const std::exception& error) {
          Log(LogTo::launcher, "%s: %s", Where().c_str(), error.what());
          reason = error.what();
        }
        if (fetched) {
          list[ended.tag].done = true;
          inFlight[ended.tag].reset();
        } else if (!attemptFailed(ended.tag, viaPatch, reason)) {
          return stopAll(transfers.get(), ended.tag, reason);
        }
      }
    }
  } catch (const std::exception& error) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), error.what());
    return stopAll(transfers.get(), list.size(), error.what());
  }
  outcome.ok = true;
  return outcome;
}

// At the end of a pass: partial files whose record names no entry of the
// current manifest go, with the record. After a failure the rest stay for
// the next run to continue.
void TidyRecords(const Installer& installer, const std::vector<ManifestEntry>& files) {
  const fs::path folder = installer.tmpDir / "tmp";
  if (IsLink(folder)) return;  // the next BeginFetch removes it
  std::set<std::string> current;
  for (const ManifestEntry& entry : files) current.insert(RecordText(entry));
  std::error_code error;
  std::vector<fs::path> unknown;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // A patch is never continued: one left by a run that ended goes.
    if (it->path().extension() == ".patch") {
      unknown.push_back(it->path());
      continue;
    }
    if (it->path().extension() != ".partinfo") continue;
    const std::string record = ReadRecord(it->path());
    if (current.count(record) != 0) continue;
    unknown.push_back(it->path());
    // Its entry's name is the last line; the path it gives stays inside the
    // staging folder. A record of another object means this run never began
    // that name, so what is staged there is no file of this run.
    if (record.size() < 2 || record.back() != '\n') continue;
    const size_t start = record.rfind('\n', record.size() - 2);
    if (start == std::string::npos) continue;
    const std::string rel = record.substr(start + 1, record.size() - start - 2);
    if (const std::optional<fs::path> relPath = ManifestRelPath(rel)) {
      unknown.push_back(installer.tmpDir / *relPath);
    }
  }
  RemovePartial(unknown);
}

}  // namespace

DownloadOutcome DownloadPass(Installer& installer) {
  installer.doneBytes.store(0, std::memory_order_relaxed);
  // Each entry read once, into the few members the fetches use.
  std::vector<ManifestEntry> files;
  const Json::Value& listed = std::as_const(installer.manifest)["files"];
  files.reserve(listed.size());
  for (auto it = listed.begin(); it != listed.end(); ++it) {
    try {
      files.push_back(ReadManifestEntry(it.name(), *it));
    } catch (const std::exception& error) {
      Log(LogTo::launcher, "%s: %s", Where().c_str(), error.what());
      return {false, it.name(), error.what()};
    }
  }
  const unsigned parallel = ParallelTransfers();
  DownloadOutcome outcome =
      parallel <= 1 ? FetchInTurn(installer, files) : FetchSideBySide(installer, files, parallel);
  try {
    TidyRecords(installer, files);
  } catch (const std::exception& error) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), error.what());
  }
  if (!outcome.ok) return outcome;
  outcome.ok = false;
  Log(LogTo::launcher, "%s: todo=%" PRIu64 ", done=%" PRIu64, Where().c_str(), installer.todoBytes.load(),
      installer.doneBytes.load());
  try {
    UpdateAll(installer);
    RecordInstalledRelease(installer);
  } catch (const std::exception& error) {
    Log(LogTo::launcher, "%s: install failed: %s", Where().c_str(), error.what());
    outcome.reason = error.what();
    return outcome;
  }
  installer.doneBytes.store(installer.todoBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
  installer.finished.store(true, std::memory_order_release);
  Log(LogTo::launcher, "%s: run done", Where().c_str());
  outcome.ok = true;
  return outcome;
}

uint64_t StartDownloadPass(Installer& installer, DownloadFailureHandler onFailure) {
  const uint64_t todo = installer.todoBytes.load(std::memory_order_acquire);
  Log(LogTo::launcher, "%s: todo=%" PRIu64, Where().c_str(), todo);
  if (!installer.downloadThread.joinable()) {
    installer.downloadThread = std::thread([&installer, onFailure] {
      const DownloadOutcome outcome = DownloadPass(installer);
      if (!outcome.ok && onFailure != nullptr) onFailure(outcome);
    });
  }
  return todo;
}

}  // namespace lumacast::core
