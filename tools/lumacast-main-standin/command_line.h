// The command line the program was started with, as UTF-8. Windows: the
// line as the system handed it over (GetCommandLineW). POSIX, which has no
// such line: each argument after one space, as the Windows launcher joins
// them.
#pragma once

#include <string>

std::string RawCommandLine(int argc, char** argv);
