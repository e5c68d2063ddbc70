/*
 * POSIX side of SharedLibrary and the executable's path: the path comes from reading the
 * /proc/self/exe link, libraries load through dlopen, and exports resolve through dlsym.
 */
#include <dlfcn.h>

#include <cerrno>
#include <system_error>

#include "lumacast/shared_library.h"

namespace lumacast {

std::filesystem::path ExecutablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return path;
  // Callers see the reason for an empty path through errno.
  errno = error.value();
  return {};
}

std::string ExecutableDir() {
  const std::filesystem::path path = ExecutablePath();
  // Appending an empty element adds the trailing separator.
  return path.has_parent_path() ? (path.parent_path() / "").string() : "./";
}

SharedLibrary::~SharedLibrary() { Close(); }

void SharedLibrary::Close() {
  // Nulling the handle makes a second Close, or the destructor after Close, do nothing.
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

bool SharedLibrary::Open(const std::string& path) {
  // RTLD_NOW: a library that cannot resolve its own imports fails here, not
  // at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = dlerror();
    // dlerror can return null; the path then names the file in the message.
    error_ = e ? e : path + ": cannot be loaded";
    return false;
  }
  return true;
}

void* SharedLibrary::Find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace lumacast
