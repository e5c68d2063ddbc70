// Small text helpers of qxm-replay: numbers written so they read back
// exactly; outside text goes through Printable.
#pragma once

#include <string>

#include "lumacast/printable.h"

namespace qxm_replay {

using lumacast::Printable;

// Shortest text that reads back as the same float; "null" when not finite
// (JSON has no NaN).
void AppendFloat(std::string& out, float v);
// count floats as one JSON array: [a,b,...].
void AppendFlat(std::string& out, const float* values, int count);
// rows x columns floats as an array of arrays: [[a,b],[c,d]].
void AppendRows(std::string& out, const float* values, int rows, int columns);

}  // namespace qxm_replay
