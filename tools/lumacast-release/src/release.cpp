/*
 * Builds one release into OUT from a source folder. BuildRelease walks and sorts the files, names
 * each one, and stores it as an object, compressed only when that pays and decodes back. It then
 * asks MakePatches for patches against the history read at the start. Every object and patch is
 * written before the manifest, and the history is rewritten last.
 */
#include "lumacast/release/release.h"

#include <algorithm>
#include <set>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <json/value.h>
#include <json/writer.h>
#include <qxc/qxc.h>
#include <lumacast/core/digest.h>
#include <lumacast/core/patch.h>

#include "lumacast/release/delta.h"

namespace lumacast::release {

namespace fs = std::filesystem;

namespace {

// Throws when the file cannot be opened or yields fewer bytes than fs::file_size reported.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::vector<uint8_t> bytes(fs::file_size(path));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (file.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Creates the missing objects/<hash>/ or patches/<hash>/ folders on demand.
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// The manifest name of `file` under `source`: folders joined by backslashes.
std::string ManifestName(const fs::path& source, const fs::path& file) {
  // For source/bin/app.exe this gives bin\app.exe. A backslash inside a part would read as a
  // separator, so such a name is refused.
  std::string name;
  for (const fs::path& part : fs::relative(file, source)) {
    const std::string text = part.string();
    if (text.find('\\') != std::string::npos) {
      throw std::runtime_error("a backslash cannot be part of a file name in a release: " + file.string());
    }
    if (!name.empty()) name.push_back('\\');
    name += text;
  }
  return name;
}

// The patches of a file from its earlier contents in the last `releases`
// releases (newest first, each content once): written under OUT/patches and
// listed in the returned "patches" member, or null when there are none.
Json::Value MakePatches(const fs::path& outDir, const std::vector<EarlierRelease>& history, int releases,
                        const std::string& name, const std::vector<uint8_t>& bytes, const std::string& hash,
                        uint64_t objectSize, ReleaseSummary& summary) {
  // Stays null until the first patch is listed, which the caller takes to mean none.
  Json::Value patches;
  // Seeded with the new hash, so a release holding the same content gives no patch, and each old
  // content gets at most one patch.
  std::set<std::string> seen{hash};
  // Counts releases, not found entries: with deltaHistory 3, only the newest three releases are
  // looked at, even when the file is missing from some.
  for (auto it = history.rbegin(); it != history.rend() && releases > 0; ++it, --releases) {
    const auto found = it->find(name);
    if (found == it->end() || !seen.insert(found->second.hash).second) continue;
    const EarlierFile& earlier = found->second;
    const std::optional<std::vector<uint8_t>> old = EarlierBytes(outDir, name, earlier);
    std::vector<uint8_t> patch;
    if (old) patch = MakePatch(*old, bytes);
    // Compared with the published object, compressed or not, so a patch must cost less than the
    // full download.
    if (!old || patch.size() >= objectSize) {
      ++summary.patchesSkipped;
      continue;
    }
    // Published only when it gives the new file back bit for bit.
    std::vector<uint8_t> check(bytes.size());
    std::string why;
    if (!core::ApplyPatch(old->data(), old->size(), patch.data(), patch.size(), check.data(), check.size(), why) ||
        check != bytes) {
      // A patch that does not round-trip stops the whole build, not just this file.
      throw std::runtime_error("a patch of " + name + " does not give the file back: " + why);
    }
    const std::string path = "patches/" + hash + "/" + earlier.hash;
    WriteBytes(outDir / "patches" / hash / earlier.hash, patch);
    Json::Value listed(Json::objectValue);
    listed["path"] = path;
    listed["size"] = Json::UInt64(patch.size());
    listed["hash"] = core::Sha256Hex(patch.data(), patch.size());
    patches[earlier.hash] = listed;
    ++summary.patches;
    summary.patchBytes += patch.size();
  }
  return patches;
}

}  // namespace

ReleaseSummary BuildRelease(const fs::path& source, const fs::path& out, const ReleaseOptions& options) {
  if (!fs::is_directory(source)) throw std::runtime_error("not a folder: " + source.string());
  // Canonical paths let the equivalent check and the relative names work whatever form the
  // arguments took. OUT is created first because canonical needs it to exist.
  const fs::path sourceDir = fs::canonical(source);
  fs::create_directories(out);
  const fs::path outDir = fs::canonical(out);

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(sourceDir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && fs::equivalent(it->path(), outDir)) {
      it.disable_recursion_pending();  // a release folder inside the source is not part of it
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  // Sorted so that every run reads, writes and counts the files in the same order.
  std::sort(files.begin(), files.end());

  if (options.deltaHistory < 0) throw std::runtime_error("the delta history cannot be negative");
  // Read before this build writes anything, so it holds earlier releases only.
  const std::vector<EarlierRelease> history = ReadHistory(outDir);
  EarlierRelease made;
  ReleaseSummary summary;
  Json::Value list(Json::objectValue);
  for (const fs::path& file : files) {
    const std::string name = ManifestName(sourceDir, file);
    const std::vector<uint8_t> bytes = ReadBytes(file);
    const std::string hash = core::Sha256Hex(bytes.data(), bytes.size());
    std::vector<uint8_t> object;
    bool compress = false;
    // Empty files are never compressed and, below, never patched.
    if (options.compress && !bytes.empty()) {
      object = qxc::Encode(bytes.data(), bytes.size());
      // Worth it when it saves at least 1/32 of the file; the decode costs time.
      compress = object.size() < bytes.size() - bytes.size() / 32;
      if (compress) {
        // The release must never publish an object the launcher cannot unpack.
        std::vector<uint8_t> check(bytes.size() + 1);
        if (qxc::DecodeBuffer(check.data(), check.size(), object.data(), object.size(), nullptr) !=
                bytes.size() ||
            !std::equal(bytes.begin(), bytes.end(), check.begin())) {
          throw std::runtime_error("the encoder produced a stream that does not decode: " + file.string());
        }
      }
    }
    const std::vector<uint8_t>& published = compress ? object : bytes;
    const std::string path = "objects/" + hash;
    // Objects of earlier contents sit under other hashes and stay, so EarlierBytes can still read
    // them.
    WriteBytes(outDir / "objects" / hash / name, published);

    Json::Value entry(Json::objectValue);
    entry["size"] = Json::UInt64(bytes.size());
    entry["hash"] = hash;
    // False only for names given with --unchecked; names that match no file have no effect.
    entry["check"] = options.unchecked.count(name) == 0;
    entry["compress"] = compress;
    entry["path"] = path;
    entry["csize"] = Json::UInt64(published.size());
    if (options.deltaHistory > 0 && !bytes.empty()) {
      Json::Value patches =
          MakePatches(outDir, history, options.deltaHistory, name, bytes, hash, published.size(), summary);
      if (!patches.isNull()) entry["patches"] = std::move(patches);
    }
    list[name] = entry;
    made[name] = {hash, bytes.size(), compress};

    ++summary.files;
    summary.compressed += compress ? 1 : 0;
    summary.bytes += bytes.size();
    summary.objectBytes += published.size();
  }
  Json::Value manifest(Json::objectValue);
  manifest["files"] = list;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  const std::string text = Json::writeString(writer, manifest) + "\n";
  // Written after every object and patch, so a build that throws earlier leaves the previous
  // manifest in place.
  WriteBytes(outDir / "manifest.json", std::vector<uint8_t>(text.begin(), text.end()));
  // Last, so a failed manifest write does not record this release in the history.
  WriteHistory(outDir, history, std::move(made));
  return summary;
}

}  // namespace lumacast::release
