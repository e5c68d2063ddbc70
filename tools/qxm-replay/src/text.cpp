/*
 * Writes floats as JSON text. AppendFloat emits the shortest form that reads back, or null when
 * the value is not finite. AppendFlat joins floats into one array, and AppendRows splits a flat
 * buffer into rows of `columns` floats, each its own array.
 */
#include "text.h"

#include <charconv>
#include <cmath>

namespace qxm_replay {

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
