#include "lumacast/core/process.h"

namespace lumacast::core {

std::wstring WindowsCommandLinePiece(std::wstring_view piece) {
  // A piece without blanks or quotes stays as it is: the main program reads
  // those pieces byte for byte.
  if (!piece.empty() && piece.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(piece);
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : piece) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only right before a quote: doubled there, and one
    // more escapes the quote itself.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows: trailing backslashes are doubled.
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace lumacast::core
