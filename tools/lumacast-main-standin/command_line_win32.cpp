/*
 * Returns the whole command line as the system holds it, converted to UTF-8.
 */
#include <windows.h>

#include <lumacast/core/native_text.h>

#include "command_line.h"

std::string RawCommandLine(int, char**) {
  return lumacast::core::WideToUtf8(GetCommandLineW());
}
