// The qxc command: `qxc decode IN OUT` and `qxc encode IN OUT`.
#pragma once

#include <ostream>

namespace qxc {

// Exit codes of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // malformed stream, unreadable input, write failure
inline constexpr int kExitUsage = 2;

// Runs the command with argv[0] the program name. OUT is written through a
// temporary file beside it and renamed into place, so a failed run leaves
// no partial OUT (an existing OUT stays as it was). Messages go to `err`.
int RunTool(int argc, const char* const* argv, std::ostream& err);

}  // namespace qxc
