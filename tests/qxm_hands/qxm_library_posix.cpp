/*
 * Loads libQXM.so from the running program's folder once per process and finds exports with dlsym;
 * if loading fails, the handle stays null and error_ says why.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "qxm_library.h"

QxmLibrary& QxmLibrary::Get() {
  static QxmLibrary library;
  return library;
}

QxmLibrary::QxmLibrary() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error_ = "cannot read /proc/self/exe";
    return;
  }
  // readlink writes no terminator, so the string is built from the returned length.
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "libQXM.so";
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
}

void* QxmLibrary::Find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
