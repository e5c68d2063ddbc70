// Small text helpers of qxm-replay: outside text made safe for a terminal,
// numbers written so they read back exactly.
#pragma once

#include <string>
#include <string_view>

namespace qxm_replay {

// At most `limit` bytes of s, control bytes (and DEL) written as \xNN, so
// nothing from a file can move the cursor or recolour a terminal.
std::string Escaped(std::string_view s, size_t limit = 64);

// Shortest text that reads back as the same float; "null" when not finite
// (JSON has no NaN).
void AppendFloat(std::string& out, float v);
// count floats as one JSON array: [a,b,...].
void AppendFlat(std::string& out, const float* values, int count);
// rows x columns floats as an array of arrays: [[a,b],[c,d]].
void AppendRows(std::string& out, const float* values, int rows, int columns);

}  // namespace qxm_replay
