/*
 * Loads the QXM shared library and binds its six exports to typed function pointers; Open must
 * succeed before any of them is called.
 */
#include "qxm_library.h"

namespace qxm_replay {

bool QxmLibrary::Open(const std::string& path) {
  if (!library_.Open(path)) {
    error_ = "cannot load " + library_.Error();
    return false;
  }
  // Every export is looked up even after one is missing, but error_ keeps only the first missing
  // name.
  const auto find = [this](const char* name, auto& fn) {
    fn = library_.FindFunction<std::remove_reference_t<decltype(fn)>>(name);
    if (!fn && error_.empty()) error_ = std::string("the library does not export ") + name;
  };
  find("AddFrame", addFrame);
  find("AddFrameRaw", addFrameRaw);
  find("SetStdSizeFD2", setStdSizeFD2);
  find("ClearUHBFrame", clearUHBFrame);
  find("SetMotionMode", setMotionMode);
  find("CalcPalmTfms", calcPalmTfms);
  return error_.empty();
}

std::string DefaultLibraryPath() { return lumacast::ExecutableDir() + "libQXM.so"; }

}  // namespace qxm_replay
