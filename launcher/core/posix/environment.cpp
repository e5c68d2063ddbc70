/*
 * Thin wrappers over the process arguments, the environment and the terminal; setting a variable
 * always overwrites it, and getting one tells an unset variable (nullopt) from an empty one.
 */
#include "lumacast/core/environment.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace lumacast::core {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

void SetEnvironment(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

std::optional<std::string> ReadUnechoedLine() {
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Echo is cleared only when stdin is a terminal, so piped input is read unchanged.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter the user pressed was not echoed, so a newline on stderr moves the cursor on.
    std::fputc('\n', stderr);
  }
  if (!got) return std::nullopt;
  return line;
}

}  // namespace lumacast::core
