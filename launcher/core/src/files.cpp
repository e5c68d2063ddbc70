/*
 * Filesystem helpers for the launcher: existence and type checks, file size, moving and removing
 * trees, locating the running executable, creating parent folders, and reading or writing a whole
 * file at once. Failures are reported in different ways. The queries, MovePath and RemoveAll throw
 * filesystem_error. MakeDirs logs and returns -1. ReadWholeFile logs verbosely and returns an
 * empty buffer. WriteWholeFile returns false with an optional reason.
 */
#include "lumacast/core/files.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <lumacast/shared_library.h>

#include "lumacast/core/file_tree.h"
#include "lumacast/core/log.h"
#include "lumacast/core/native_text.h"
#include "lumacast/core/paths.h"

namespace lumacast::core {

namespace fs = std::filesystem;

namespace {

// The status of what `path` names through links; a missing path (or one
// below a file) is an ordinary answer, other failures are reported as `what`.
fs::file_status StatusOf(const fs::path& path, const char* what) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Both tolerated errors leave a not-found status, so PathExists and IsRegularFile answer false
  // instead of throwing.
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    throw fs::filesystem_error(what, path, error);
  }
  return status;
}

}  // namespace

bool PathExists(const fs::path& path) { return fs::exists(StatusOf(path, "exists")); }

bool IsRegularFile(const fs::path& path) { return fs::is_regular_file(StatusOf(path, "exists")); }

uint64_t FileSize(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) throw fs::filesystem_error("file_size", path, error);
  return size;
}

void MovePath(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  // Any other rename error skips this branch and is thrown below unchanged.
  if (error == std::errc::cross_device_link) {
    // Another volume: copy beside the target, put the copy in its place in
    // one step, then drop the original.
    fs::path part = to;
    part += ".part";
    RemoveTree(part, error);
    if (!error) fs::copy(from, part, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) fs::rename(part, to, error);
    if (!error) RemoveTree(from, error);
    // The first failing step's error is kept for the throw, and the .part leftover is cleared
    // regardless.
    if (error) {
      std::error_code ignored;
      RemoveTree(part, ignored);
    }
  }
  if (error) throw fs::filesystem_error("rename", from, to, error);
}

void RemoveAll(const fs::path& path) {
  std::error_code error;
  RemoveTree(path, error);
  if (error) throw fs::filesystem_error("remove_all", path, error);
}

fs::path OwnModulePath() {
  fs::path path = lumacast::ExecutablePath();
  if (path.empty()) RaiseError(Where() + ": " + LastErrorText());
  return path;
}

fs::path OwnFolder() {
  // Appending an empty element adds a trailing separator, so "dir/app" becomes "dir/".
  return OwnModulePath().parent_path() / "";
}

int MakeDirs(const fs::path& path) {
  const NativeString& text = path.native();
  // Only prefixes that end before a separator are made. For "a/b/c" that is "a" and "a/b", so the
  // last element is created only when the path ends with a separator.
  for (size_t at = 1; at < text.size(); ++at) {
    if (text[at] != fs::path::preferred_separator && text[at] != '/') continue;
    const fs::path prefix(text.substr(0, at));
    // A drive ("D:") or a server name only leads the way; it is no folder
    // to make or to find.
    if (prefix.native().size() <= path.root_name().native().size()) continue;
    std::error_code error;
    fs::create_directory(prefix, error);  // an existing folder is fine
    // The error is overwritten by this check, so a create failure on a folder that already exists
    // goes unreported.
    if (!fs::is_directory(prefix, error)) {
      Log(LogTo::launcher, "%s: cannot create folder %s: %s", Where().c_str(), WideToUtf8(prefix.native()).c_str(),
          error ? error.message().c_str() : "not a folder");
      return -1;
    }
  }
  return 0;
}

ByteBuffer ReadWholeFile(const fs::path& path) {
  ByteBuffer buffer;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed opening ") + path.native());
    return buffer;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed reading ") + path.native());
    return buffer;
  }
  // An empty file is only logged; reading continues and returns a zero-length buffer that still
  // holds allocated data.
  if (size < 1) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": file size is zero ") + path.native());
  }
  file.seekg(0, std::ios::beg);
  // One spare byte beyond the file size is allocated, left uninitialised and not counted in
  // length.
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size) + 1);
  file.read(reinterpret_cast<char*>(bytes.get()), size);
  // A short read discards everything and returns the empty buffer.
  if (file.gcount() != size) {
    LogVerboseWide(OemToWide(Where()) + OemToWide(": failed reading ") + path.native());
    return buffer;
  }
  buffer.data = std::move(bytes);
  buffer.length = size;
  return buffer;
}

bool WriteWholeFile(const fs::path& path, const uint8_t* bytes, size_t count, std::string* why) {
  // errno is cleared so the reason does not come from an earlier call. The stream state after
  // close reflects open, write and close failures.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  file.close();
  if (file) return true;
  if (why != nullptr) *why = errno != 0 ? std::generic_category().message(errno) : "write failed";
  return false;
}

}  // namespace lumacast::core
