/*
 * Keeps the history that patches are made from, and makes the patches. ReadHistory and
 * WriteHistory round-trip a JSON file of per-release file maps; ReadAll and ReadJson turn every
 * read or parse failure into nullopt. EarlierBytes loads one history entry's object from the
 * layout BuildRelease writes, unpacks it when needed, and accepts it only on a size and SHA-256
 * match. MakePatch compresses the new bytes against those old bytes.
 */
#include "lumacast/release/delta.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <qxc/qxc.h>
#include <zstd.h>

#include <lumacast/core/digest.h>

namespace lumacast::release {

namespace fs = std::filesystem;

namespace {

// Compression level of the patches: about 20 MB/s of new file on one core,
// with patches no larger than the slowest levels make of scattered changes.
constexpr int kPatchLevel = 9;

// Nullopt when the size cannot be read, the path is a symbolic link, or fewer bytes arrive than
// the size promised.
std::optional<std::vector<uint8_t>> ReadAll(const fs::path& path) {
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);
  if (error || fs::is_symlink(fs::symlink_status(path, error))) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (!file || file.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
  return bytes;
}

// An entry without a string hash, a 64-bit size and a boolean compress is dropped rather than
// failing the whole release. A non-object gives an empty release.
EarlierRelease FromFiles(const Json::Value& files) {
  EarlierRelease release;
  if (!files.isObject()) return release;
  for (auto it = files.begin(); it != files.end(); ++it) {
    const Json::Value &hash = (*it)["hash"], &size = (*it)["size"], &compress = (*it)["compress"];
    if (!hash.isString() || !size.isUInt64() || !compress.isBool()) continue;
    release[it.name()] = {hash.asString(), size.asUInt64(), compress.asBool()};
  }
  return release;
}

std::optional<Json::Value> ReadJson(const fs::path& path) {
  const std::optional<std::vector<uint8_t>> bytes = ReadAll(path);
  if (!bytes) return std::nullopt;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  const char* begin = reinterpret_cast<const char*>(bytes->data());
  if (!reader->parse(begin, begin + bytes->size(), &value, nullptr)) return std::nullopt;
  return value;
}

struct CctxFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

// A history file that parses is final even without a releases array, and then gives no releases.
// Only a missing or unparseable file falls back to the manifest.
std::vector<EarlierRelease> ReadHistory(const fs::path& out) {
  std::vector<EarlierRelease> history;
  if (const std::optional<Json::Value> saved = ReadJson(out / kHistoryFileName)) {
    const Json::Value& releases = (*saved)["releases"];
    if (releases.isArray()) {
      for (const Json::Value& release : releases) history.push_back(FromFiles(release["files"]));
    }
    return history;
  }
  if (const std::optional<Json::Value> manifest = ReadJson(out / "manifest.json"); manifest && manifest->isObject()) {
    history.push_back(FromFiles((*manifest)["files"]));
  }
  return history;
}

void WriteHistory(const fs::path& out, std::vector<EarlierRelease> history, EarlierRelease release) {
  history.push_back(std::move(release));
  // With 16 kept and one added, the 17 entries lose the oldest one, leaving the newest 16.
  if (history.size() > kHistoryKept) history.erase(history.begin(), history.end() - kHistoryKept);
  Json::Value releases(Json::arrayValue);
  for (const EarlierRelease& made : history) {
    Json::Value files(Json::objectValue);
    for (const auto& [name, file] : made) {
      Json::Value entry(Json::objectValue);
      entry["hash"] = file.hash;
      entry["size"] = Json::UInt64(file.size);
      entry["compress"] = file.compress;
      files[name] = entry;
    }
    Json::Value one(Json::objectValue);
    one["files"] = files;
    releases.append(one);
  }
  Json::Value root(Json::objectValue);
  root["releases"] = releases;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, root) + "\n";
  // Writing to a side file and then renaming it means a failed write leaves the old history in
  // place.
  const fs::path partial = out / (std::string(kHistoryFileName) + ".new");
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
    if (!file) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, out / kHistoryFileName);
}

std::optional<std::vector<uint8_t>> EarlierBytes(const fs::path& out, const std::string& name,
                                                 const EarlierFile& file) {
  // The same objects/<hash>/<name> layout that BuildRelease writes, so an object removed since
  // gives nullopt.
  std::optional<std::vector<uint8_t>> object = ReadAll(out / "objects" / file.hash / name);
  if (!object) return std::nullopt;
  if (file.compress) {
    // One spare byte beyond the recorded size. Only a result of exactly file.size is accepted, and
    // then the spare byte is cut.
    std::vector<uint8_t> bytes(file.size + 1);
    if (qxc::DecodeBuffer(bytes.data(), bytes.size(), object->data(), object->size(), nullptr) != file.size) {
      return std::nullopt;
    }
    bytes.resize(file.size);
    object = std::move(bytes);
  }
  // Checked for stored and unpacked objects alike, so a changed object is never patched from.
  if (object->size() != file.size || core::Sha256Hex(object->data(), object->size()) != file.hash) {
    return std::nullopt;
  }
  return object;
}

std::vector<uint8_t> MakePatch(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
  const std::unique_ptr<ZSTD_CCtx, CctxFree> context(ZSTD_createCCtx());
  if (!context) throw std::runtime_error("not enough memory to make a patch");
  // The window reaches from the end of the new file back to the start of
  // the old one: the old file sits before the new one as its prefix.
  const uint64_t span = static_cast<uint64_t>(from.size()) + to.size();
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  // The smallest power of two that covers both files, from at least 2^10 up to zstd's maximum. For
  // example, 3 MB + 3 MB = 6 MB needs 2^23, since 2^22 is only 4 MiB.
  int windowLog = std::max(bounds.lowerBound, 10);
  while (windowLog < bounds.upperBound && (uint64_t{1} << windowLog) < span) ++windowLog;
  // Any parameter zstd refuses becomes an exception naming zstd's error.
  const auto set = [&](ZSTD_cParameter parameter, int value) {
    const size_t result = ZSTD_CCtx_setParameter(context.get(), parameter, value);
    if (ZSTD_isError(result)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
  };
  set(ZSTD_c_compressionLevel, kPatchLevel);
  set(ZSTD_c_windowLog, windowLog);
  set(ZSTD_c_enableLongDistanceMatching, 1);
  set(ZSTD_c_contentSizeFlag, 1);
  set(ZSTD_c_checksumFlag, 1);
  // The prefix is referenced, not copied, and lasts for the next compression only, so from must
  // outlive the compress2 call below.
  size_t result = ZSTD_CCtx_refPrefix(context.get(), from.data(), from.size());
  // compressBound is zstd's worst case for to.size() bytes, so the frame always fits.
  std::vector<uint8_t> patch(ZSTD_compressBound(to.size()));
  // A failed refPrefix skips compression and is reported by the same check.
  if (!ZSTD_isError(result)) result = ZSTD_compress2(context.get(), patch.data(), patch.size(), to.data(), to.size());
  if (ZSTD_isError(result)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
  patch.resize(result);
  return patch;
}

}  // namespace lumacast::release
