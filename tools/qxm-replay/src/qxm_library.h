// libQXM.so loaded by path and its frame exports looked up by name, as the
// player loads its plug-in. Records cross by address, as the player passes
// them.
#pragma once

#include <string>

#include "lumacast/shared_library.h"
#include "qxm/body/exports.h"
#include "qxm/hands/palm_exports.h"

namespace qxm_replay {

class QxmLibrary {
 public:
  // The declarations' own types: a changed export fails to compile here.
  using AddFrameFn = decltype(&AddFrame);
  using AddFrameRawFn = decltype(&AddFrameRaw);
  using SetStdSizeFD2Fn = decltype(&SetStdSizeFD2);
  using ClearFn = decltype(&ClearUHBFrame);
  using SetMotionModeFn = decltype(&SetMotionMode);
  using CalcPalmTfmsFn = decltype(&CalcPalmTfms);

  // Loads the library at `path` and finds every export below. False with
  // Error() saying which step failed.
  bool Open(const std::string& path);
  const std::string& Error() const { return error_; }

  AddFrameFn addFrame = nullptr;
  AddFrameRawFn addFrameRaw = nullptr;
  SetStdSizeFD2Fn setStdSizeFD2 = nullptr;
  ClearFn clearUHBFrame = nullptr;
  SetMotionModeFn setMotionMode = nullptr;
  CalcPalmTfmsFn calcPalmTfms = nullptr;

 private:
  lumacast::SharedLibrary library_;
  std::string error_;
};

// libQXM.so beside the running program, where the build puts both.
std::string DefaultLibraryPath();

}  // namespace qxm_replay
