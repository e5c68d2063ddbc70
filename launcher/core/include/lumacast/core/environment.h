// What the process was started with: its arguments, its environment
// variables and its terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumacast::core {

// The program's arguments, its name first, as UTF-8: `argv` on POSIX; on
// Windows the system's UTF-16 command line (`argv` there is in the ANSI code
// page, which loses what it cannot spell).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Sets an environment variable of this process (and the programs and
// libraries it starts afterwards). Names and values are UTF-8.
void SetEnvironment(const std::string& name, const std::string& value);
// Removes an environment variable from this process and from what the
// programs it starts afterwards inherit.
void UnsetEnvironment(const std::string& name);
// An environment variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const std::string& name);

// True when standard output is an interactive terminal.
bool StdoutIsTerminal();

// One line of standard input without its line end, not echoed when the input
// is a terminal (a line end goes to standard error after it then); nullopt
// at the end of the input.
std::optional<std::string> ReadUnechoedLine();

}  // namespace lumacast::core
