// The one reading of what escaped a callback, for the line that reports it.
#pragma once

#include <optional>
#include <string>

namespace lumacast {

// Called inside a catch handler: the what() of the exception being handled,
// made printable; nothing for one that is not a std::exception, or when even
// the text cannot be made.
std::optional<std::string> ThrownText() noexcept;

}  // namespace lumacast
