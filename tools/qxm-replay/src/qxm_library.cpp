#include "qxm_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace qxm_replay {

QxmLibrary::~QxmLibrary() {
  if (handle_) dlclose(handle_);
}

bool QxmLibrary::Open(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = dlerror();
    error_ = std::string("cannot load ") + (e ? e : path.c_str());
    return false;
  }
  const auto find = [this](const char* name, auto& fn) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle_, name));
    if (!fn && error_.empty()) error_ = std::string("the library does not export ") + name;
  };
  find("AddFrame", addFrame);
  find("AddFrameRaw", addFrameRaw);
  find("SetStdSizeFD2", setStdSizeFD2);
  find("ClearUHBFrame", clearUHBFrame);
  find("CalcPalmTfms", calcPalmTfms);
  return error_.empty();
}

std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libQXM.so";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "libQXM.so";
}

}  // namespace qxm_replay
