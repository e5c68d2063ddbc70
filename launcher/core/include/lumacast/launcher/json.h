// JSON text as the launcher reads and writes it: the manifest, the settings,
// the login's request and answer, the page and the log.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace lumacast::launcher {

// Indented text (members in ascending key order).
std::string JsonText(const Json::Value& value);

// Parses `text` (comments allowed, nothing but blanks after the value; with
// `refuseDuplicateKeys`, no member name twice in one object); false with the
// parser's messages in `errors`.
bool ParseJson(std::string_view text, Json::Value& value, std::string& errors, bool refuseDuplicateKeys = false);

// The first of the parser's messages, on one line.
std::string FirstJsonError(const std::string& errors);

}  // namespace lumacast::launcher
