#include <exception>
#include <sstream>
#include <utility>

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
    if (!Sha256FileHex(path, digest) || digest != hash) {
      LogVerbose(Where() + ": file hash error! " + rel);
      return true;
    }
  }
  return false;
}

int CheckPass(Installer& installer) {
  installer.checkDone.store(false, std::memory_order_relaxed);
  installer.checkFailed.store(false, std::memory_order_relaxed);
  installer.refusedNames.clear();
  try {
    const Json::Value& files = installer.manifest["files"];
    installer.totalFiles.store(static_cast<int32_t>(files.size()), std::memory_order_relaxed);
    installer.checkedFiles.store(0, std::memory_order_relaxed);
    Json::Value pending;
    for (auto it = files.begin(); it != files.end(); ++it) {
      const std::string rel = it.name();
      const Json::Value entry = *it;
      if (!ManifestRelPath(rel)) {
        LogVerbose(Where() + ": refused file name outside the install root: " + rel);
        installer.refusedNames.push_back(rel);
      } else if (NeedsDownload(installer, rel, entry["size"].asUInt64(), entry["check"].asBool(),
                               entry["hash"].asString())) {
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
