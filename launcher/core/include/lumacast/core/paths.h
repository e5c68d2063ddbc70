// The launcher's own place and the system's folder for temporary files.
#pragma once

#include <filesystem>

namespace lumacast::core {

// The launcher's own file (module path) and its folder, with a trailing
// separator. A failure is an error report.
std::filesystem::path OwnModulePath();
std::filesystem::path OwnFolder();

// The system folder for temporary files ($TMPDIR or /tmp on POSIX).
std::filesystem::path TempFolder();

// A new empty file in TempFolder() with a unique name; an error report when
// none can be made.
std::filesystem::path MakeTempFile();

}  // namespace lumacast::core
