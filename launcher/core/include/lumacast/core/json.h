// JSON text as the launcher reads and writes it: the manifest, the settings,
// the login's request and answer, the page and the log.
#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

namespace lumacast::core {

// Indented text (members in ascending key order).
std::string JsonText(const Json::Value& value);

// Parses the whole of `text` (comments allowed, nothing but blanks after the
// value, no NUL byte, no member name twice in one object); false with the
// parser's messages in `errors`. Every JSON text the launcher reads (answers,
// manifests, settings) comes through here.
bool ParseJson(std::string_view text, Json::Value& value, std::string& errors);

// True when `value` was written as a whole number (not 0.0 or "0") that fits
// an int.
bool IsWholeInt(const Json::Value& value);

// The first of the parser's messages, on one line.
std::string FirstJsonError(const std::string& errors);

}  // namespace lumacast::core
