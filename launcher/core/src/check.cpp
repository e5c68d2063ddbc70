#include <atomic>
#include <exception>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "lumacast/launcher/basic.h"
#include "lumacast/launcher/http.h"
#include "lumacast/launcher/installer.h"

namespace lumacast::launcher {

namespace fs = std::filesystem;

namespace {

std::string Indented(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, value);
}

// Digests of the files the check pass will compare, worked out ahead of it by
// the pass's own thread and one helper, so that two cores hash. Entry i is
// the file at paths[i]; an empty path is not needed.
class DigestAhead {
 public:
  explicit DigestAhead(std::vector<fs::path> paths)
      : paths_(std::move(paths)), slots_(std::make_unique<Slot[]>(paths_.size())) {
    helper_ = std::thread([this] {
      while (ClaimOne()) {
      }
    });
  }
  ~DigestAhead() {
    next_.store(paths_.size());  // nothing more is claimed
    helper_.join();
  }
  DigestAhead(const DigestAhead&) = delete;
  DigestAhead& operator=(const DigestAhead&) = delete;

  // The digest of entry i, if it was worked out for `path`.
  bool Get(size_t i, const fs::path& path, std::string& digest) {
    Slot& slot = slots_[i];
    while (!slot.ready.load(std::memory_order_acquire)) {
      if (!ClaimOne()) slot.ready.wait(false, std::memory_order_acquire);
    }
    if (!slot.ok || paths_[i] != path) return Sha256FileHex(path, digest);
    digest = slot.digest;
    return true;
  }

 private:
  struct Slot {
    std::string digest;
    bool ok = false;
    std::atomic<bool> ready{false};
  };

  // Works out the next unclaimed entry; false when none is left.
  bool ClaimOne() {
    const size_t i = next_.fetch_add(1);
    if (i >= paths_.size()) return false;
    Slot& slot = slots_[i];
    if (!paths_[i].empty()) {
      try {
        slot.ok = Sha256FileHex(paths_[i], slot.digest);
      } catch (const std::exception&) {
        slot.ok = false;  // the pass works it out again and reports it
      }
    }
    slot.ready.store(true, std::memory_order_release);
    slot.ready.notify_all();
    return true;
  }

  std::vector<fs::path> paths_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<size_t> next_{0};
  std::thread helper_;
};

// NeedsDownload with the digest taken from `digestOf(path, digest)`.
template <typename DigestOf>
bool NeedsDownloadWith(Installer& installer, const std::string& rel, uint64_t size, bool check,
                       const std::string& hash, DigestOf digestOf) {
  const std::optional<fs::path> relPath = ManifestRelPath(rel);
  if (!relPath) return false;  // refused names are never written
  const fs::path path = InstallPath(installer, *relPath, rel);
  if (!PathExists(path)) {
    LogVerbose(Where() + ": file not exists! " + rel);
    return true;
  }
  if (FileSize(path) != size) {
    LogVerbose(Where() + ": file size not equal! " + rel);
    return true;
  }
  if (check) {
    std::string digest;
    if (!digestOf(path, digest) || digest != hash) {
      LogVerbose(Where() + ": file hash error! " + rel);
      return true;
    }
  }
  return false;
}

}  // namespace

int LoadManifest(Installer& installer) {
  std::ostringstream text;
  HttpTarget target;
  target.stream = &text;
  target.progress = &installer;
  const long status = HttpGet(metaUrl, target);
  if (status != 200) {
    LogVerbose(Where() + ": failed of " + std::to_string(status));
    return -1;
  }
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  const std::string body = text.str();
  std::string errors;
  installer.manifest = Json::Value();
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(body.data(), body.data() + body.size(), &installer.manifest, &errors)) {
    LogVerbose(Where() + ": manifest is not valid JSON: " + errors);
  }
  LogVerbose(Where() + ": META " + Indented(installer.manifest));
  return 0;
}


bool NeedsDownload(Installer& installer, const std::string& rel, uint64_t size, bool check,
                   const std::string& hash) {
  return NeedsDownloadWith(installer, rel, size, check, hash, &Sha256FileHex);
}

int CheckPass(Installer& installer) {
  installer.checkDone.store(false, std::memory_order_relaxed);
  installer.checkFailed.store(false, std::memory_order_relaxed);
  installer.refusedNames.clear();
  try {
    const Json::Value& files = installer.manifest["files"];
    installer.totalFiles.store(static_cast<int32_t>(files.size()), std::memory_order_relaxed);
    installer.checkedFiles.store(0, std::memory_order_relaxed);
    // The files whose digests the pass will want, by a quick look ahead.
    std::vector<fs::path> toDigest;
    for (auto it = files.begin(); it != files.end(); ++it) {
      const std::optional<fs::path> relPath = ManifestRelPath(it.name());
      fs::path path;
      if (relPath && (*it)["check"].asBool()) {
        path = InstallPath(installer, *relPath, it.name());
        std::error_code error;
        if (fs::file_size(path, error) != (*it)["size"].asUInt64() || error) path.clear();
      }
      toDigest.push_back(std::move(path));
    }
    DigestAhead digests(std::move(toDigest));

    Json::Value pending;
    size_t index = 0;
    for (auto it = files.begin(); it != files.end(); ++it, ++index) {
      const std::string rel = it.name();
      const Json::Value entry = *it;
      if (!ManifestRelPath(rel)) {
        LogVerbose(Where() + ": refused file name outside the install root: " + rel);
        installer.refusedNames.push_back(rel);
      } else if (NeedsDownloadWith(installer, rel, entry["size"].asUInt64(), entry["check"].asBool(),
                                   entry["hash"].asString(), [&](const fs::path& path, std::string& digest) {
                                     return digests.Get(index, path, digest);
                                   })) {
        pending[rel] = entry;
      }
      installer.checkedFiles.fetch_add(1, std::memory_order_relaxed);
    }
    LogRaw("Need Download:\n" + Indented(pending) + "\n");
    uint64_t todo = 0;
    for (const Json::Value& entry : pending) todo += entry["csize"].asUInt64();
    installer.manifest["files"] = std::move(pending);
    installer.todoBytes.store(todo, std::memory_order_relaxed);
    LogVerbose(Where() + ": total bytes count is " + std::to_string(todo));
  } catch (const std::exception& error) {
    LogVerbose(Where() + ": check pass failed: " + error.what());
    installer.checkFailed.store(true, std::memory_order_release);
    return -1;
  }
  installer.checkDone.store(true, std::memory_order_release);
  return 0;
}

void StartCheckPass(Installer& installer) {
  if (!installer.checkThread.joinable()) {
    installer.checkThread = std::thread([&installer] { CheckPass(installer); });
  }
}

}  // namespace lumacast::launcher
