// The manifest's rules: which names may be installed, and the shape of a
// manifest the passes can work from.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumacast/core/installer.h"
#include "lumacast/core/json.h"
#include "lumacast/core/log.h"
#include "lumacast/core/release_trust.h"

namespace lumacast::core {

namespace fs = std::filesystem;

namespace {

// The longest name part Windows (in UTF-16 units) and POSIX (in bytes) hold.
constexpr size_t kMaxNamePart = 255;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
  return lower;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Windows' uppercase of one BMP character (its file systems compare names
// through such a table, one UTF-16 unit at a time).
char32_t UpcaseBmp(char32_t c) {
  struct Run {
    char32_t first, last;
    uint32_t step;
    int32_t delta;
  };
  static constexpr Run kRuns[] = {
#include "upcase_table.inc"
  };
  const Run* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), c,
                                    [](char32_t x, const Run& r) { return x < r.first; });
  if (run == std::begin(kRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % run->step != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

// One sequence of UTF-8 at the start of `text`: its character and length;
// 0 for a byte that starts no well-formed sequence.
size_t DecodeUtf8(std::string_view text, char32_t& c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3
                                  : lead >= 0xf0 && lead < 0xf5 ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  c = length == 1 ? lead : lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    c = c << 6 | (byte(i) & 0x3f);
  }
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  if (overlong || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  return length;
}

// The name as Windows compares it: in the characters the platform reads
// from the manifest (OemToWide), each one in the BMP uppercased by Unicode's
// simple mapping; text that is not UTF-8 stays as its bytes. Two names with
// one key are one file there.
std::string WindowsNameKey(std::string_view name) {
  const std::string text = WideToUtf8(OemToWide(name));
  std::string key;
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(std::string_view(text).substr(at), c);
    if (length == 0 || length == 4) {
      key.append(text, at, std::max<size_t>(length, 1));
      at += std::max<size_t>(length, 1);
      continue;
    }
    c = UpcaseBmp(c);
    if (c < 0x80) {
      key += static_cast<char>(c);
    } else if (c < 0x800) {
      key += static_cast<char>(0xc0 | c >> 6);
      key += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      key += static_cast<char>(0xe0 | c >> 12);
      key += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      key += static_cast<char>(0x80 | (c & 0x3f));
    }
    at += length;
  }
  return key;
}

// UTF-16 units of a UTF-8 name part: what Windows counts against its limit
// of 255 per part. A byte of no well-formed sequence counts as one.
size_t Utf16Length(std::string_view part) {
  size_t units = 0;
  for (size_t at = 0; at < part.size();) {
    char32_t c = 0;
    const size_t length = std::max<size_t>(DecodeUtf8(part.substr(at), c), 1);
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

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
    for (const char* number : {"size", "csize"}) {
      const Json::Value& value = entry[member = number];
      (void)value.asUInt64();
      // The format's sizes are signed 32-bit; a larger number would convert
      // to another one (2^64 to 0).
      if (!value.isNull() && !value.isInt()) {
        return "manifest entry " + Quoted(name) + ": \"" + member + "\": out of range";
      }
    }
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
    if (!WindowsCanHold(part) || Utf16Length(part) > kMaxNamePart) return Refuse(why, "not allowed on Windows");
    // POSIX counts the bytes (Windows' units are no more than those).
    if (OemToWide(part).size() > kMaxNamePart) return Refuse(why, "too long for this system");
    relPath /= fs::path(OemToWide(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string_view firstPart = std::string_view(rel).substr(0, rel.find_first_of("\\/"));
  const std::string first = WindowsNameKey(firstPart);
  if (first == "TMP") return Refuse(why, "inside the staging folder");
  if (firstPart.size() == rel.size() &&
      (first == WindowsNameKey(kInstallLockName) || first == "LAUNCHER.EXE.OLD" ||
       first == WindowsNameKey(kInstalledReleaseName))) {
    return Refuse(why, "reserved for the updater");
  }
  return relPath;
}

std::string ManifestProblem(const Json::Value& manifest) {
  if (!manifest.isObject()) return "the manifest is not a JSON object";
  static constexpr std::string_view kFiles = "files";
  const Json::Value* files = manifest.find(kFiles.data(), kFiles.data() + kFiles.size());
  if (files == nullptr || !files->isObject()) return "the manifest has no \"files\" object";
  // Installed path as Windows compares them -> manifest name.
  std::map<std::string, std::string> installed;
  for (auto it = files->begin(); it != files->end(); ++it) {
    const std::string name = it.name();
    if (std::string problem = EntryProblem(name, *it); !problem.empty()) return problem;
    const std::optional<fs::path> relPath = ManifestRelPath(name);
    if (!relPath) continue;  // refused on its own, never written
    std::string path = name == "setup.exe" ? "launcher.exe" : name;
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto [at, added] = installed.emplace(WindowsNameKey(path), name);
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

}  // namespace lumacast::core
