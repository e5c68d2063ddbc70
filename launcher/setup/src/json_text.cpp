/*
 * Thin wrappers over jsoncpp's builders: JsonText writes tab-indented text, and ParseJson reads
 * through a CharReader that accepts comments.
 */
#include "lumacast/setup/json_text.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace lumacast::launcher {

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, value);
}

bool ParseJson(std::string_view text, Json::Value& value, std::string& errors) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  // Text left after the first value fails the parse instead of being ignored.
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

}  // namespace lumacast::launcher
