/*
 * Joins the arguments after the program name, each one preceded by a single space.
 */
#include "command_line.h"

std::string RawCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line.append(" ").append(argv[i]);
  return line;
}
