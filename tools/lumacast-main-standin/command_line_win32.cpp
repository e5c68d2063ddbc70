#include <windows.h>

#include <lumacast/launcher/native_text.h>

#include "command_line.h"

std::string RawCommandLine(int, char**) {
  return lumacast::launcher::WideToUtf8(GetCommandLineW());
}
