// The manifest's rules: which names may be installed, and the shape of a
// manifest the passes can work from.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumacast/launcher/installer.h"
#include "lumacast/launcher/json.h"
#include "lumacast/launcher/log.h"
#include "lumacast/launcher/release_trust.h"

namespace lumacast::launcher {

namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
  return lower;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Windows refuses these characters, a name ending in a dot or a space, and
// the device names (with any extension: "con.txt" is the console too).
bool WindowsCanHold(std::string_view part) {
  for (const char c : part) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  if (part.back() == '.' || part.back() == ' ') return false;
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (SameIgnoringCase(base, device)) return false;
  }
  if (base.size() > 3 && (SameIgnoringCase(base.substr(0, 3), "com") || SameIgnoringCase(base.substr(0, 3), "lpt"))) {
    const std::string_view number = base.substr(3);
    // COM0 to COM9, and COM with a superscript 1, 2 or 3.
    const bool digit = number.size() == 1 && number[0] >= '0' && number[0] <= '9';
    if (digit || number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3") return false;
  }
  return true;
}

std::optional<fs::path> Refuse(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

// Appended rather than `"\"" + Printable(name)`: GCC 12 at -O3 warns falsely
// (-Wrestrict) about the insert operator+ makes of a one-character literal.
std::string Quoted(std::string_view name) {
  std::string quoted = "\"";
  quoted += Printable(name);
  quoted += '"';
  return quoted;
}

// Reads every member an entry's consumers read, so a value the passes could
// not convert is found before anything is checked or fetched.
std::string EntryProblem(const std::string& name, const Json::Value& entry) {
  if (!entry.isObject()) return "manifest entry " + Quoted(name) + " is not an object";
  const char* member = "";
  try {
    for (const char* number : {"size", "csize"}) (void)entry[member = number].asUInt64();
    for (const char* flag : {"check", "compress"}) (void)entry[member = flag].asBool();
    for (const char* text : {"hash", "path"}) (void)entry[member = text].asString();
  } catch (const Json::Exception& error) {
    return "manifest entry " + Quoted(name) + ": \"" + member + "\": " + Printable(error.what());
  }
  return {};
}

}  // namespace

std::optional<fs::path> ManifestRelPath(const std::string& rel, std::string* why) {
  // Both separators count: '/' separates folders on every platform we run on.
  fs::path relPath;
  size_t start = 0;
  for (;;) {
    const size_t end = rel.find_first_of("\\/", start);
    const std::string_view part =
        std::string_view(rel).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "..") return Refuse(why, "outside the install root");
    const bool drive = start == 0 && part.size() >= 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    if (drive) return Refuse(why, "outside the install root");
    // A NUL among them: the system calls would end the name there and open
    // another path than the one checked here ("..\0" is the root's parent).
    if (!WindowsCanHold(part)) return Refuse(why, "not allowed on Windows");
    relPath /= fs::path(OemToWide(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string first = Lower(std::string_view(rel).substr(0, rel.find_first_of("\\/")));
  if (first == "tmp") return Refuse(why, "inside the staging folder");
  if (first.size() == rel.size() && (first == kInstallLockName || first == "launcher.exe.old" || first == kInstalledReleaseName)) {
    return Refuse(why, "reserved for the updater");
  }
  return relPath;
}

std::string ManifestProblem(const Json::Value& manifest) {
  if (!manifest.isObject()) return "the manifest is not a JSON object";
  static constexpr std::string_view kFiles = "files";
  const Json::Value* files = manifest.find(kFiles.data(), kFiles.data() + kFiles.size());
  if (files == nullptr || !files->isObject()) return "the manifest has no \"files\" object";
  // Lower-case installed path (as Windows compares them) -> manifest name.
  std::map<std::string, std::string> installed;
  for (auto it = files->begin(); it != files->end(); ++it) {
    const std::string name = it.name();
    if (std::string problem = EntryProblem(name, *it); !problem.empty()) return problem;
    const std::optional<fs::path> relPath = ManifestRelPath(name);
    if (!relPath) continue;  // refused on its own, never written
    const std::string path = name == "setup.exe" ? "launcher.exe" : relPath->generic_string();
    const auto [at, added] = installed.emplace(Lower(path), name);
    if (!added) return "manifest entries " + Quoted(at->second) + " and " + Quoted(name) + " name the same file";
  }
  for (const auto& [path, name] : installed) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const auto folder = installed.find(path.substr(0, slash));
      if (folder != installed.end()) {
        return "manifest entry " + Quoted(folder->second) + " is a file and also the folder of " + Quoted(name);
      }
    }
  }
  return {};
}

bool ParseManifest(std::string_view text, Json::Value& manifest, std::string& problem) {
  std::string errors;
  manifest = Json::Value();
  if (!ParseJson(text, manifest, errors)) {
    manifest = Json::Value();
    problem = "the manifest is not valid JSON: " + Printable(FirstJsonError(errors));
    return false;
  }
  problem = ManifestProblem(manifest);
  if (!problem.empty()) manifest = Json::Value();
  return problem.empty();
}

}  // namespace lumacast::launcher
