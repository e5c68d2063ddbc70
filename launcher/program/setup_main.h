// The launcher program's main flow, entered per OS (main on POSIX, WinMain
// on Windows).
#pragma once

namespace lumacast::program {

// Parses the arguments (UTF-8, argv[0] the program), runs the start-up and
// then the window or the windowless flow; ends the process itself except
// after a usage error or --help, whose exit code it returns.
int SetupMain(int argc, char** argv);

}  // namespace lumacast::program
