// Property: any manifest body from the server, read by ParseManifest as
// LoadManifest reads it, and (parsed leniently, whatever its shape) run
// through the check pass against a small install root in a private
// temporary folder, never crashes, never trips a sanitizer, and:
//   - a body ParseManifest accepts has the shape the passes need;
//   - the pass either completes (checkDone) or fails cleanly (checkFailed),
//     and it completes only for a manifest of that shape;
//   - after a completed pass "files" lists exactly the accepted names that
//     NeedsDownload wants, with their entries unchanged;
//   - every refused name is one ManifestRelPath refuses;
//   - every accepted name reaches, as the operating system sees the path, a
//     place inside the install root, and no part of the name is dropped;
//   - nothing in the temporary folder changes (the pass only reads).
// No network: the body is the input itself.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <json/reader.h>
#include <json/writer.h>

#include "lumacast/core/installer.h"
#include "lumacast/core/log.h"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

namespace fs = std::filesystem;
using namespace lumacast::core;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

void Quiet(std::string_view, bool) {}

void Write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  Check(static_cast<bool>(out), "sandbox file written");
}

// Path -> size (or -1 for a folder) and modification time of everything
// under `base`.
using Snapshot = std::map<std::string, std::pair<int64_t, fs::file_time_type>>;
Snapshot Take(const fs::path& base) {
  Snapshot snap;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    const int64_t size = entry.is_directory() ? -1 : static_cast<int64_t>(entry.file_size());
    snap[entry.path().string()] = {size, entry.last_write_time()};
  }
  return snap;
}

// A private temporary folder holding the install root "root" (a few files
// the seed manifests name) and a file beside it that no name may reach.
struct Sandbox {
  fs::path base;
  fs::path root;
  Snapshot before;

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "lumacast-manifest-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    base = pattern;
    root = base / "root";
    fs::create_directories(root / "bin");
    Write(root / "same.txt", "hello");
    Write(root / "bin" / "x.dll", "hello");
    Write(root / "launcher.exe", "launcher");
    Write(root / "setup.exe", "ignored");
    Write(base / "outside.txt", "hello");
    before = Take(base);
  }
  ~Sandbox() {
    std::error_code error;
    fs::remove_all(base, error);
  }
};

Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

// True when `path`, cut at its first NUL as the system calls see it, names
// `root` or something below it.
bool InsideRoot(const fs::path& root, const fs::path& path) {
  const fs::path seen = fs::path(std::string(path.c_str())).lexically_normal();
  const fs::path relative = seen.lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sandbox& box = TheSandbox();
  SetLogSink(&Quiet);

  Installer installer;
  installer.rootDir = box.root / "";
  installer.tmpDir = installer.rootDir / "tmp" / "";

  const char* text = reinterpret_cast<const char*>(data);
  {
    Json::Value strict;
    std::string problem;
    if (ParseManifest(std::string_view(text, size), strict, problem)) {
      Check(problem.empty() && ManifestProblem(strict).empty(), "an accepted manifest has the right shape");
    } else {
      Check(!problem.empty() && strict.isNull(), "a refused manifest says why and keeps nothing");
    }
  }

  // A lenient parse (comments allowed, the result not examined), so the
  // check pass also meets values of every shape; written back as indented
  // text as LoadManifest logs it.
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text, text + size, &installer.manifest, &errors);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "\t";
  (void)Json::writeString(writer, installer.manifest);

  const Json::Value original = installer.manifest;
  const Json::Value files = original.isObject() ? original.get("files", Json::Value()) : Json::Value();

  const int rc = CheckPass(installer);
  const bool done = installer.checkDone.load(std::memory_order_acquire);
  const bool failed = installer.checkFailed.load(std::memory_order_acquire);
  Check(rc == 0 ? (done && !failed) : (rc == -1 && failed && !done), "result matches the flags");
  Check(rc != 0 || ManifestProblem(original).empty(), "only a manifest of the right shape is checked");

  for (const std::string& name : installer.refusedNames) {
    Check(!ManifestRelPath(name), "refused names are the ones ManifestRelPath refuses");
  }
  if (files.isObject()) {
    for (const std::string& name : files.getMemberNames()) {
      const std::optional<fs::path> rel = ManifestRelPath(name);
      if (!rel) continue;
      const fs::path path = InstallPath(installer, *rel, name);
      Check(path.native().find('\0') == std::string::npos, "no part of an accepted name is dropped");
      Check(InsideRoot(box.root, path), "an accepted name stays inside the install root");
    }
  }

  if (rc == 0) {
    Check(installer.checkedFiles.load() == installer.totalFiles.load(), "every file checked");
    const Json::Value& pending = installer.manifest["files"];
    Check(pending.isNull() || pending.isObject(), "pending list is an object");
    uint64_t todo = 0;
    for (const std::string& name : pending.getMemberNames()) {
      Check(files.isObject() && files.isMember(name), "pending names come from the manifest");
      Check(pending[name] == files[name], "pending entries are unchanged");
      const auto patch = installer.patches.find(name);
      todo += patch != installer.patches.end() ? patch->second.size : pending[name]["csize"].asUInt64();
    }
    Check(todo == installer.todoBytes.load(), "todoBytes sums the pending csize, or the chosen patch's size");
    for (const auto& [name, patch] : installer.patches) {
      Check(pending.isMember(name) && patch.size > 0 && patch.size < pending[name]["csize"].asUInt64(),
            "a patch is chosen only for a pending file, and is smaller than its object");
    }
    // The pass agrees with NeedsDownload itself, entry by entry.
    if (files.isObject()) {
      size_t count = 0;
      for (const std::string& name : files.getMemberNames()) {
        if (!ManifestRelPath(name)) continue;
        if (++count > 64) break;
        const Json::Value& entry = files[name];
        bool wanted = false;
        try {
          wanted = NeedsDownload(installer, name, entry["size"].asUInt64(), entry["check"].asBool(),
                                 entry["hash"].asString());
        } catch (const std::exception&) {
          Check(false, "NeedsDownload throws where the pass did not");
        }
        Check(wanted == pending.isMember(name), "pass and NeedsDownload agree");
      }
    }
  }

  Check(Take(box.base) == box.before, "the temporary folder is unchanged");
  return 0;
}
