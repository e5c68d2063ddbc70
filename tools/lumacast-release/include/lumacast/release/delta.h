// Patches of a release against the files of earlier ones: libzstd's
// patch-from mode (the old file as the reference prefix, long-distance
// matching, a window that covers both files), and the release history they
// are made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumacast::release {

// A file of an earlier release, as its object was published.
struct EarlierFile {
  std::string hash;  // SHA-256 of the installed bytes
  uint64_t size = 0;
  bool compress = false;
};
using EarlierRelease = std::map<std::string, EarlierFile>;  // by manifest name

inline constexpr char kHistoryFileName[] = "release-history.json";
inline constexpr size_t kHistoryKept = 16;

// The releases made into `out`, oldest first: its history file, or, for a
// folder made before there was one, its manifest as the one release known.
// A history that cannot be read counts as none (patches are an extra).
std::vector<EarlierRelease> ReadHistory(const std::filesystem::path& out);
// Adds `release` as the newest, keeps the last kHistoryKept, and replaces the
// file in one step. Throws when it cannot be written.
void WriteHistory(const std::filesystem::path& out, std::vector<EarlierRelease> history, EarlierRelease release);

// The installed bytes of an earlier file from its object in `out`, when the
// object is still there, unpacks and has the file's SHA-256.
std::optional<std::vector<uint8_t>> EarlierBytes(const std::filesystem::path& out, const std::string& name,
                                                 const EarlierFile& file);

// A patch that turns `from` into `to`: one zstd frame that declares its
// result's size and carries a checksum of it.
std::vector<uint8_t> MakePatch(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to);

}  // namespace lumacast::release
