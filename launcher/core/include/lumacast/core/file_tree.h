// Links and the removal of folder trees, the same way on both systems: a
// link is never followed, so a planted one cannot redirect a clean-up.
#pragma once

#include <filesystem>
#include <system_error>

namespace lumacast::core {

// True when `path` itself is a link: a symbolic link, or on Windows any
// reparse point (a junction too). A missing path is none.
bool IsLink(const std::filesystem::path& path);

// Removes `path` and, when it is a folder, what it holds. A link is removed
// itself, never what it leads to; a missing path is no error. Ends at the
// first failure, with the system's reason in `error`; never loops. On
// Windows any length of path works (the long form of the system calls).
void RemoveTree(const std::filesystem::path& path, std::error_code& error);

}  // namespace lumacast::core
