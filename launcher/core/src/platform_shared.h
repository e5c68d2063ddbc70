// The parts of the platform operations that every OS shares; each OS file
// supplies what differs.
#pragma once

#include <string>
#include <string_view>

namespace lumacast::launcher {

// The OS's own dialog for a message box, after the stderr line, when the
// program brings none (Windows: a modal box; POSIX: none).
void ShowSystemDialog(std::string_view text, std::string_view caption);

// True for an http or https URL without control characters; anything else
// is logged and refused, since the shell's "open" would start a program.
bool IsWebAddress(const std::string& url);

}  // namespace lumacast::launcher
