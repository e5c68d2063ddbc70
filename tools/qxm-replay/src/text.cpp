#include "text.h"

#include <charconv>
#include <cmath>

namespace qxm_replay {

std::string Escaped(std::string_view s, size_t limit) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > limit) out += "...";
  return out;
}

void AppendFloat(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendFlat(std::string& out, const float* values, int count) {
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    AppendFloat(out, values[i]);
  }
  out += ']';
}

void AppendRows(std::string& out, const float* values, int rows, int columns) {
  out += '[';
  for (int r = 0; r < rows; ++r) {
    if (r) out += ',';
    AppendFlat(out, values + r * columns, columns);
  }
  out += ']';
}

}  // namespace qxm_replay
