// Delta updates: a changed file can travel as a patch against the copy
// already installed. A patch is one zstd frame made with the old file as its
// reference prefix (libzstd's patch-from); applying it needs the old bytes
// and gives the new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

namespace lumacast::core {

// A manifest entry's patch from one old content: its place under the
// content base URL, its size and SHA-256, and the SHA-256 of the installed
// copy it applies to.
struct PatchRef {
  std::string path;
  uint64_t size = 0;
  std::string hash;
  std::string base;
};

// The patch `entry`'s "patches" lists for an installed copy whose SHA-256 is
// `installedHash`, when it is one the updater may use: an object member with
// a "path" (a relative URL path without control characters, "." or ".."
// parts), a "size" above 0 and below the entry's "csize", and a "hash" of 64
// hex digits. Anything else (a member of the wrong type included) gives
// nullopt, with the reason in `why` when the key was there, and the entry is
// fetched whole.
std::optional<PatchRef> FindPatch(const Json::Value& entry, const std::string& installedHash, std::string* why);

// Applies `patch` to the reference bytes into `out`, which the result must
// fill exactly: a patch that would write more stops at `outSize` (a frame
// that expands without end costs no more than the file's own size). False
// with a short reason otherwise.
bool ApplyPatch(const uint8_t* reference, size_t referenceSize, const uint8_t* patch, size_t patchSize, uint8_t* out,
                size_t outSize, std::string& why);

// Whether the download pass may use patches (default true; --no-delta and
// the launcher's setting turn it off).
void SetDeltaUpdates(bool use);
bool DeltaUpdates();

}  // namespace lumacast::core
