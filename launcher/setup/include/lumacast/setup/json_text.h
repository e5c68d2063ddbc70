// JSON text as setup reads and writes it: for the page, the log and its files.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace lumacast::launcher {

// Indented text (members in ascending key order).
std::string JsonText(const Json::Value& value);

// Parses `text` (comments allowed, nothing but blanks after the value);
// false with the parser's messages in `errors`.
bool ParseJson(std::string_view text, Json::Value& value, std::string& errors);

}  // namespace lumacast::launcher
