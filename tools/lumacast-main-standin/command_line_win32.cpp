#include <windows.h>

#include <lumacast/launcher/platform.h>

#include "process_text.h"

std::string RawCommandLine(int, char**) {
  return lumacast::launcher::WideToUtf8(GetCommandLineW());
}
