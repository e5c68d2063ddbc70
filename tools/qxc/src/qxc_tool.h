// The qxc command: `qxc decode IN OUT` and `qxc encode IN OUT`, in three
// steps the program's main runs in turn: parse the command line, run the
// command, report the result.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "qxc/qxc.h"

namespace qxc {

// Exit codes of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // malformed stream, unreadable input, write failure
inline constexpr int kExitUsage = 2;

struct Command {
  bool encode = false;  // decode otherwise
  std::filesystem::path in;
  std::filesystem::path out;
};

// argv[0] is the program name. On a usage error writes the reason and the
// usage to `err` and returns nullopt (exit code kExitUsage).
std::optional<Command> ParseCommand(int argc, const char* const* argv, std::ostream& err);

// What a run came to: the step that failed, if any, and why.
struct RunResult {
  enum class Step { none, read, decode, encode, write };
  Step failed = Step::none;
  DecodeStatus status = DecodeStatus::done;  // malformed or outOfMemory when decode or encode failed
  std::string writeError;                    // the system's message when the write failed, if it gave one
};

// Reads IN, decodes or encodes it and writes OUT through a temporary file
// beside it that is renamed into place, so a failed run leaves no partial
// OUT (an existing OUT stays as it was).
RunResult Run(const Command& command);

// Writes what went wrong to `err`; returns the exit code.
int Report(const Command& command, const RunResult& result, std::ostream& err);

}  // namespace qxc
