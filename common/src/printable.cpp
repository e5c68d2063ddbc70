#include "lumacast/printable.h"

#include <cstdint>

namespace lumacast {

namespace {

// Length of the UTF-8 sequence at text[at] that a terminal shows as text, or
// 0 when the byte there has to be escaped (a control, a C1 control, a byte
// that does not start a whole, shortest-form sequence).
size_t PrintableRun(std::string_view text, size_t at, bool keepLineBreaks) {
  const auto byte = static_cast<uint8_t>(text[at]);
  if (byte >= 0x20 && byte < 0x7f) return 1;
  if (byte < 0x20) return keepLineBreaks && (byte == '\n' || byte == '\t') ? 1 : 0;
  if (byte == 0x7f) return 0;
  size_t length = 0;
  uint32_t point = 0;
  if (byte >= 0xc2 && byte <= 0xdf) {
    length = 2, point = byte & 0x1fu;
  } else if (byte >= 0xe0 && byte <= 0xef) {
    length = 3, point = byte & 0x0fu;
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    length = 4, point = byte & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xc0u) != 0x80u) return 0;
    point = point << 6 | (next & 0x3fu);
  }
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  const bool c1 = point >= 0x80 && point < 0xa0;
  const bool invalid = point > 0x10ffff || (point >= 0xd800 && point < 0xe000);
  return overlong || c1 || invalid ? 0 : length;
}

// Appends text[at] escaped; a C1 control given as UTF-8 becomes \u00NN.
size_t AppendEscaped(std::string& out, std::string_view text, size_t at) {
  static constexpr char digits[] = "0123456789abcdef";
  const auto byte = static_cast<uint8_t>(text[at]);
  if (byte == 0xc2 && text.size() - at >= 2) {
    const auto next = static_cast<uint8_t>(text[at + 1]);
    if (next >= 0x80 && next < 0xa0) {
      out.append("\\u00").push_back(digits[next >> 4]);
      out.push_back(digits[next & 15]);
      return 2;
    }
  }
  out.append("\\x").push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 15]);
  return 1;
}

}  // namespace

std::string Printable(std::string_view text, size_t limit, bool keepLineBreaks) {
  size_t at = 0;
  while (at < text.size() && at < limit) {
    const size_t run = PrintableRun(text, at, keepLineBreaks);
    if (run == 0) break;
    at += run;
  }
  if (at == text.size()) return std::string(text);  // the common case: nothing to change
  std::string out(text.substr(0, at));
  while (at < text.size() && at < limit) {
    const size_t run = PrintableRun(text, at, keepLineBreaks);
    if (run == 0) {
      at += AppendEscaped(out, text, at);
    } else {
      out.append(text.substr(at, run));
      at += run;
    }
  }
  if (at < text.size()) out.append("...(" + std::to_string(text.size() - at) + " more bytes)");
  return out;
}

}  // namespace lumacast
