/*
 * POSIX versions: the command line is rebuilt from argv, and the path is read with getenv.
 */
#include <cstdlib>

#include "process_text.h"

std::string RawCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line.append(" ").append(argv[i]);
  return line;
}

std::optional<std::filesystem::path> PathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts the same as an unset one.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}
