// Turns a folder of files into an update release: OUT/manifest.json and the
// content objects, laid out so that a static HTTPS server serving OUT answers
// every download URL (<content base>/<"path">/<escaped name>).
//
// Each object lives at OUT/objects/<sha256 of the installed file>/<name>,
// where <name> is the manifest name with its backslashes: static servers
// decode %5C in the last URL segment back to a backslash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace lumacast::release {

struct ReleaseOptions {
  std::set<std::string> unchecked;  // manifest names whose "check" is false
  bool compress = true;             // compress objects where it saves space
};

struct ReleaseSummary {
  int files = 0;
  int compressed = 0;
  uint64_t bytes = 0;        // sum of "size"
  uint64_t objectBytes = 0;  // sum of "csize"
};

// Throws std::runtime_error naming the file on any problem (a file name with
// a backslash, an unreadable file, OUT not writable).
ReleaseSummary BuildRelease(const std::filesystem::path& source, const std::filesystem::path& out,
                            const ReleaseOptions& options = {});

}  // namespace lumacast::release
