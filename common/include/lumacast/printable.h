// Outside text (a file's contents, a server's reply, a command-line argument)
// made fit for a line on a terminal or in a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumacast {

// Control characters, C1 controls and bytes that are not UTF-8 are written as
// \xNN or \u00NN, and text longer than `limit` bytes is cut with a note of how
// much was left out; line ends and tabs stay when `keepLineBreaks`. Ordinary
// text, Chinese included, comes back unchanged, so nothing from outside can
// move the cursor or recolour a terminal.
constexpr size_t kPrintableLimit = 256;
std::string Printable(std::string_view text, size_t limit = kPrintableLimit, bool keepLineBreaks = false);

}  // namespace lumacast
