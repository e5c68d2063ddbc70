#include <cinttypes>
#include <atomic>
#include <exception>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "lumacast/core/digest.h"
#include "lumacast/core/files.h"
#include "lumacast/core/http.h"
#include "lumacast/core/installer.h"
#include "lumacast/core/json.h"
#include "lumacast/core/log.h"
#include "lumacast/core/release_trust.h"
#include "digest_ahead.h"

namespace lumacast::core {

namespace fs = std::filesystem;

namespace {

// NeedsDownload with the digest taken from `digestOf(path, digest)`; the
// installed copy's digest goes to `taken` when it was taken.
template <typename DigestOf>
bool NeedsDownloadWith(Installer& installer, const std::string& rel, uint64_t size, bool check,
                       const std::string& hash, DigestOf digestOf, std::string* taken = nullptr) {
  // A name ManifestRelPath rejects reports no need here; CheckPass records such names in
  // refusedNames instead.
  const std::optional<fs::path> relPath = ManifestRelPath(rel);
  if (!relPath) return false;  // refused names are never written
  const fs::path path = InstallPath(installer, *relPath, rel);
  // A folder where the manifest names a file counts as a missing file; the
  // install step puts the file in its place.
  if (!IsRegularFile(path)) {
    Log(LogTo::launcher, "%s: file not exists! %s", Where().c_str(), Printable(rel).c_str());
    return true;
  }
  // Size is compared before any hashing, so a size mismatch costs no read of the file.
  if (FileSize(path) != size) {
    Log(LogTo::launcher, "%s: file size not equal! %s", Where().c_str(), Printable(rel).c_str());
    return true;
  }
  if (check) {
    std::string digest;
    // The digest is handed out even when it differs from the hash, so that ChoosePatch can match a
    // patch against the installed content.
    const bool read = digestOf(path, digest);
    if (read && taken != nullptr) *taken = digest;
    if (!read || digest != hash) {
      Log(LogTo::launcher, "%s: file hash error! %s", Where().c_str(), Printable(rel).c_str());
      return true;
    }
  }
  return false;
}

// The patch for a file to fetch, when its entry lists one from the installed
// copy's content (the digest the comparison took, or taken now).
void ChoosePatch(Installer& installer, const std::string& rel, const Json::Value& entry, std::string digest) {
  const Json::Value& patches = entry["patches"];
  if (!patches.isObject() || patches.empty()) return;
  // An empty digest means the comparison never hashed, for example when the sizes differed, so the
  // file is hashed here; a missing file gets no patch.
  if (digest.empty()) {
    const std::optional<fs::path> relPath = ManifestRelPath(rel);
    if (!relPath) return;
    const fs::path path = InstallPath(installer, *relPath, rel);
    if (!IsRegularFile(path) || !Sha256FileHex(path, digest)) return;
  }
  std::string why;
  if (std::optional<PatchRef> patch = FindPatch(entry, digest, &why)) {
    Log(LogTo::launcher, "%s: %s: a patch of %" PRIu64 " bytes from the installed copy", Where().c_str(),
        Printable(rel).c_str(), patch->size);
    // Stored by entry name; CheckPass's byte total then counts the patch size instead of csize.
    installer.patches[rel] = std::move(*patch);
  } else if (!why.empty()) {
    // A miss for which FindPatch gives no reason is not logged.
    Log(LogTo::launcher, "%s: %s: %s; the whole object then", Where().c_str(), Printable(rel).c_str(), why.c_str());
  }
}

}  // namespace

int LoadManifest(Installer& installer, std::string* reason) {
  std::ostringstream text;
  HttpTarget target;
  target.stream = &text;
  target.progress = ProgressCounter(installer);
  target.limit = ManifestLimit();
  target.timeLimit = ManifestTimeLimit();
  // A new manifest is not checked yet, whatever an earlier pass said.
  installer.checkDone.store(false, std::memory_order_relaxed);
  installer.checkFailed.store(false, std::memory_order_relaxed);
  // Cleared before the request, so every failure below leaves an empty manifest instead of the
  // previous one.
  installer.manifest = Json::Value();
  const long status = HttpGet(metaUrl, target);
  // A 200 response still fails when target.failure records a transport problem.
  if (status != 200 || !target.failure.empty()) {
    Log(LogTo::launcher, "%s: failed of %ld", Where().c_str(), status);
    if (reason != nullptr) {
      *reason = target.cut ? "the manifest is larger than " + std::to_string(target.limit) + " bytes"
                           : HttpProblem(status, target);
    }
    return -1;
  }
  std::string problem;
  // Bytes the publisher did not sign are not even parsed.
  if (CheckReleaseTrust(installer, text.view(), problem) != 0) {
    if (reason != nullptr) *reason = problem;
    return -1;
  }
  if (!ParseManifest(text.view(), installer.manifest, problem)) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), problem.c_str());
    if (reason != nullptr) *reason = problem;
    return -1;
  }
  Log(LogTo::launcher, "%s: META %s", Where().c_str(), JsonText(installer.manifest).c_str());
  return 0;
}

bool NeedsDownload(Installer& installer, const std::string& rel, uint64_t size, bool check,
                   const std::string& hash) {
  return NeedsDownloadWith(installer, rel, size, check, hash, &Sha256FileHex);
}

int CheckPass(Installer& installer, std::string* reason) {
  // Each pass starts from cleared flags, refused names and patches, so nothing chosen for an
  // earlier manifest carries over.
  installer.checkDone.store(false, std::memory_order_relaxed);
  installer.checkFailed.store(false, std::memory_order_relaxed);
  installer.refusedNames.clear();
  installer.patches.clear();
  // The entry being checked, for the report of a failure.
  std::string current;
  // The entry being checked is prefixed when there is one, as in manifest entry "bin/a.dll": why.
  // The reason is written before the release store of checkFailed, so a reader that sees the flag
  // also sees the reason.
  auto fail = [&](const std::string& why) {
    const std::string text = current.empty() ? why : "manifest entry \"" + Printable(current) + "\": " + why;
    Log(LogTo::launcher, "%s: check pass failed: %s", Where().c_str(), text.c_str());
    if (reason != nullptr) *reason = text;
    installer.checkFailed.store(true, std::memory_order_release);
    return -1;
  };
  if (std::string problem = ManifestProblem(installer.manifest); !problem.empty()) return fail(problem);
  try {
    Json::Value& files = installer.manifest["files"];
    // checkedFiles advances once per entry, refused or not, so it reaches totalFiles when the loop
    // completes.
    installer.totalFiles.store(static_cast<int32_t>(files.size()), std::memory_order_relaxed);
    installer.checkedFiles.store(0, std::memory_order_relaxed);
    // The files whose digests the pass will want, by a quick look ahead.
    std::vector<fs::path> toDigest;
    // The const view keeps operator[] from adding members. The order must match the main loop,
    // because DigestAhead matches slots by index.
    for (auto it = std::as_const(files).begin(); it != std::as_const(files).end(); ++it) {
      const std::optional<fs::path> relPath = ManifestRelPath(it.name());
      fs::path path;
      if (relPath && (*it)["check"].asBool()) {
        path = InstallPath(installer, *relPath, it.name());
        std::error_code error;
        // Only files whose size already matches are queued. An empty path marks a slot that needs
        // no hash, and a size lookup error empties it too.
        if (fs::file_size(path, error) != (*it)["size"].asUInt64() || error) path.clear();
      }
      toDigest.push_back(std::move(path));
    }
    // The helper thread starts hashing here while the loop below takes the digests in order.
    DigestAhead digests(std::move(toDigest));

    Json::Value pending;
    size_t index = 0;
    for (auto it = files.begin(); it != files.end(); ++it, ++index) {
      // current is set first, so that an exception thrown while checking this entry is reported
      // with its name.
      const std::string rel = current = it.name();
      const Json::Value& entry = *it;
      if (std::string why; !ManifestRelPath(rel, &why)) {
        Log(LogTo::launcher, "%s: refused file name %s: %s", Where().c_str(), why.c_str(), Printable(rel).c_str());
        installer.refusedNames.push_back(rel);
      } else if (std::string installed;
                 NeedsDownloadWith(
                     installer, rel, entry["size"].asUInt64(), entry["check"].asBool(), entry["hash"].asString(),
                     [&](const fs::path& path, std::string& digest) { return digests.Get(index, path, digest); },
                     &installed)) {
        // installed is empty unless the comparison hashed the file; ChoosePatch then hashes it
        // itself.
        if (DeltaUpdates()) ChoosePatch(installer, rel, entry, std::move(installed));
        // The moved-from member is never read again, because "files" is replaced below.
        pending[rel] = std::move(*it);  // read once: moved, not copied
      }
      installer.checkedFiles.fetch_add(1, std::memory_order_relaxed);
    }
    current.clear();
    LogRaw("Need Download:\n" + JsonText(pending) + "\n");
    uint64_t todo = 0;
    for (auto it = std::as_const(pending).begin(); it != std::as_const(pending).end(); ++it) {
      const auto patch = installer.patches.find(it.name());
      // Example: a pending file with csize 5000 and a chosen 800-byte patch adds 800 to the total,
      // not 5000.
      todo += patch != installer.patches.end() ? patch->second.size : (*it)["csize"].asUInt64();
    }
    // From here the manifest lists only the files to fetch, which DownloadPass reads.
    installer.manifest["files"] = std::move(pending);
    installer.todoBytes.store(todo, std::memory_order_relaxed);
    Log(LogTo::launcher, "%s: total bytes count is %" PRIu64, Where().c_str(), todo);
  } catch (const std::exception& error) {
    // Any std::exception from the JSON accessors or from hashing becomes a check failure carrying
    // its message; DigestAhead's destructor joins its helper as the stack unwinds.
    return fail(Printable(error.what()));
  }
  installer.checkDone.store(true, std::memory_order_release);
  return 0;
}

void StartCheckPass(Installer& installer) {
  // While an earlier thread is still joinable, no second pass starts.
  if (!installer.checkThread.joinable()) {
    // Cleared here too: until the thread runs, an earlier pass's result
    // would stand beside this manifest.
    installer.checkDone.store(false, std::memory_order_relaxed);
    installer.checkFailed.store(false, std::memory_order_relaxed);
    // The lambda holds installer by reference, so the Installer must outlive the thread; no reason
    // pointer is passed, so failure text goes only to the log.
    installer.checkThread = std::thread([&installer] { CheckPass(installer); });
  }
}

}  // namespace lumacast::core
