/*
 * POSIX side of SharedLibrary: finds the test program's folder through /proc/self/exe, opens a
 * library there with dlopen and looks up exports with dlsym.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "shared_library.h"

namespace test_support {

std::string ExecutableDir() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from its length n.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "./";
  std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

SharedLibrary::~SharedLibrary() {
  if (handle_) dlclose(handle_);
}

bool SharedLibrary::OpenBesideExecutable(const std::string& fileName) {
  const std::string path = ExecutableDir() + fileName;
  // RTLD_NOW resolves every symbol at load, so an unresolved import fails here.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = dlerror();
    error_ = path + ": " + (e ? e : "dlopen failed");
    return false;
  }
  return true;
}

void* SharedLibrary::Find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace test_support
