// The launcher program's main flow, entered per OS (main on POSIX, WinMain
// on Windows).
#pragma once

#include <filesystem>

#include <lumacast/setup/startup.h>

namespace lumacast::launcher {

// Opens the launcher's window on the service's login page with the browser
// library at `browserLibrary` and runs it; returns the exit code.
using WindowRunner = int (*)(SetupState& state, const std::filesystem::path& browserLibrary);

// Parses the arguments (UTF-8, argv[0] the program), runs the start-up and
// then the window or the windowless flow; ends the process itself except
// after a usage error or --help, whose exit code it returns.
int SetupMain(int argc, char** argv, WindowRunner runWindow);

}  // namespace lumacast::launcher
