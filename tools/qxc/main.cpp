// qxc: parse the command line, run the command, report the result.
#include <iostream>
#include <optional>

#include "qxc_tool.h"

int main(int argc, char** argv) {
  const std::optional<qxc::Command> command = qxc::ParseCommand(argc, argv, std::cerr);
  if (!command) return qxc::kExitUsage;
  return qxc::Report(*command, qxc::Run(*command), std::cerr);
}
