// The part of a message box that differs per OS.
#pragma once

#include <string_view>

namespace lumacast::dialogs {

// The OS's own dialog for a message box, after the stderr line, when the
// program brings none (Windows: a modal box; POSIX: none).
void ShowSystemDialog(std::string_view text, std::string_view caption);

}  // namespace lumacast::dialogs
