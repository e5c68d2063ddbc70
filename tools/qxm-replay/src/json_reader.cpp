/*
 * Parses one JSON text with jsoncpp under strict settings. On failure it folds jsoncpp's
 * multi-line message into a single short error.
 */
#include "json_reader.h"

#include <json/reader.h>

#include <memory>

#include "text.h"

namespace qxm_replay {

bool ReadJson(std::string_view text, Json::Value& value, std::string& error) {
  Json::CharReaderBuilder builder;
  // The root must be an array or object. Trailing text, duplicate keys, comments, NaN or Infinity,
  // and nesting deeper than 32 levels all fail.
  builder["strictRoot"] = true;
  builder["rejectDupKeys"] = true;
  builder["failIfExtra"] = true;
  builder["allowComments"] = false;
  builder["allowSpecialFloats"] = false;
  builder["stackLimit"] = 32;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return true;
  // jsoncpp starts with "* Line 1, Column N" and a line end; keep one line.
  for (char& c : errors) {
    if (c == '\n') c = ' ';
  }
  while (!errors.empty() && errors.back() == ' ') errors.pop_back();
  error = "not JSON (" + Printable(errors, 120) + ")";
  return false;
}

}  // namespace qxm_replay
