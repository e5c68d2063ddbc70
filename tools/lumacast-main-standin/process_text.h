// What the stand-in reads about its own start, as the system gives it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The command line as UTF-8. Windows: the line as the system handed it over
// (GetCommandLineW). POSIX, which has no such line: each argument after one
// space, as the Windows launcher joins them.
std::string RawCommandLine(int argc, char** argv);

// A path from the environment variable `name`, nullopt when unset or empty
// (Windows reads it as UTF-16, so any folder name survives).
std::optional<std::filesystem::path> PathFromEnvironment(const char* name);
