// File and folder helpers of the launcher. Failures throw
// std::filesystem::filesystem_error naming the operation ("exists",
// "file_size", "rename", "remove_all") unless a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "lumacast/core/bytes.h"

namespace lumacast::core {

// A link counts by what it points to: a dangling one names nothing.
bool PathExists(const std::filesystem::path& path);
// True when `path` names a regular file (through links); a folder, a missing
// path or a dangling link give false.
bool IsRegularFile(const std::filesystem::path& path);
uint64_t FileSize(const std::filesystem::path& path);
// Puts `from` in the place of `to` in one step: at every instant `to` names
// either its old content or the new one (rename over the target; across
// volumes a copy beside the target is renamed over it).
void MovePath(const std::filesystem::path& from, const std::filesystem::path& to);
// A missing path is no error; a link goes itself (RemoveTree).
void RemoveAll(const std::filesystem::path& path);

// Creates every folder named by a prefix of `path` that ends at a separator,
// so "a/b/" creates a and a/b while "a/b" creates only a. Never changes the
// current folder. Returns 0, or -1 (with a log line) when a prefix is not a
// folder afterwards.
int MakeDirs(const std::filesystem::path& path);

// The whole file; no buffer (and a log line) when it cannot be opened or read.
ByteBuffer ReadWholeFile(const std::filesystem::path& path);

// Writes `count` bytes to `path`, replacing its content. False on failure,
// with the system's reason in `why` when one is given.
bool WriteWholeFile(const std::filesystem::path& path, const uint8_t* bytes, size_t count,
                    std::string* why = nullptr);

}  // namespace lumacast::core
