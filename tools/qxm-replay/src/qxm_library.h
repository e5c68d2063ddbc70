// libQXM.so loaded by path and its frame exports looked up by name, as the
// player loads its plug-in. Records cross by address, as the player passes
// them.
#pragma once

#include <cstdint>
#include <string>

#include "lumacast/shared_library.h"
#include "qxm/body/frame.h"

namespace qxm_replay {

class QxmLibrary {
 public:
  using AddFrameFn = void (*)(const BodyPoints*, const HandPoints*, const HandPoints*, int32_t, BodyPose*, HandPose*,
                              HandPose*);
  using AddFrameRawFn = void (*)(const RawBodyPoints*, const HandPoints*, const HandPoints*, const LandmarkWeights*,
                                 BodyPose*, HandPose*, HandPose*);
  using SetStdSizeFD2Fn = bool (*)(const BodyPoints*, const HandPoints*, BodyPose*, HandPose*, HandPose*);
  using ClearFn = void (*)();
  using CalcPalmTfmsFn = void (*)(uint8_t, const HandPoints*, HandPose*);

  // Loads the library at `path` and finds every export below. False with
  // Error() saying which step failed.
  bool Open(const std::string& path);
  const std::string& Error() const { return error_; }

  AddFrameFn addFrame = nullptr;
  AddFrameRawFn addFrameRaw = nullptr;
  SetStdSizeFD2Fn setStdSizeFD2 = nullptr;
  ClearFn clearUHBFrame = nullptr;
  CalcPalmTfmsFn calcPalmTfms = nullptr;

 private:
  lumacast::SharedLibrary library_;
  std::string error_;
};

// libQXM.so beside the running program, where the build puts both.
std::string DefaultLibraryPath();

}  // namespace qxm_replay
