// The check before a URL goes to the shell's "open", shared by both OSes.
#pragma once

#include <string>

namespace lumacast::core {

// True for an http or https URL without control characters; anything else
// is logged and refused, since the shell's "open" would start a program.
bool IsWebAddress(const std::string& url);

}  // namespace lumacast::core
