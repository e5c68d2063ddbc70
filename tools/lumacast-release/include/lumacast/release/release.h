// Turns a folder of files into an update release: OUT/manifest.json and the
// content objects, laid out so that a static HTTPS server serving OUT answers
// every download URL (<content base>/<"path">/<escaped name>).
//
// Each object lives at OUT/objects/<sha256 of the installed file>/<name>,
// where <name> is the manifest name with its backslashes: static servers
// decode %5C in the last URL segment back to a backslash.
//
// Releases made into the same OUT build on each other: objects stay, and
// OUT/release-history.json remembers what each release held. A file whose
// content changed gets a patch from each of its contents in the last
// `deltaHistory` releases, OUT/patches/<new sha256>/<old sha256>, listed in
// its entry as "patches": {"<old sha256>": {"path", "size", "hash"}}, when the
// patch is smaller than the file's object and applying it to the old bytes
// gives the new ones exactly. Every other member stays as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace lumacast::release {

struct ReleaseOptions {
  std::set<std::string> unchecked;  // manifest names whose "check" is false
  bool compress = true;             // compress objects where it saves space
  int deltaHistory = 3;             // earlier releases patches are made from; 0: none
};

struct ReleaseSummary {
  int files = 0;
  int compressed = 0;
  uint64_t bytes = 0;        // sum of "size"
  uint64_t objectBytes = 0;  // sum of "csize"
  int patches = 0;
  uint64_t patchBytes = 0;
  // Earlier contents no patch was made from: their object is gone or not
  // what the history says, or the patch would not be smaller than the object.
  int patchesSkipped = 0;
};

// Throws std::runtime_error naming the file on any problem (a file name with
// a backslash, an unreadable file, OUT not writable).
ReleaseSummary BuildRelease(const std::filesystem::path& source, const std::filesystem::path& out,
                            const ReleaseOptions& options = {});

}  // namespace lumacast::release
