// The one way qxm-replay reads JSON text (recording lines, MediaPipe files):
// strict, with duplicate members, trailing text and deep nesting refused.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace qxm_replay {

// True with `value` set; false with `error` = "not JSON (jsoncpp's reason, on
// one line and escaped)".
bool ReadJson(std::string_view text, Json::Value& value, std::string& error);

}  // namespace qxm_replay
