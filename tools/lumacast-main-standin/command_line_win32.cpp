#include <windows.h>

#include <lumacast/launcher/platform.h>

#include "command_line.h"

std::string RawCommandLine(int, char**) {
  return lumacast::launcher::WideToUtf8(GetCommandLineW());
}
