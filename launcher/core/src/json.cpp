#include "lumacast/core/json.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace lumacast::core {

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, value);
}

bool ParseJson(std::string_view text, Json::Value& value, std::string& errors) {
  // The parser takes a NUL byte for the end of the text and would not see
  // what follows it; no JSON text holds one.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    errors = "* a NUL byte at offset " + std::to_string(nul) + "\n";
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Past its depth limit (1,000) the reader throws instead of reporting:
  // such a document is malformed like any other.
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const Json::Exception& error) {
    value = Json::Value();
    errors = std::string("* ") + error.what() + "\n";
    return false;
  }
}

bool IsWholeInt(const Json::Value& value) {
  return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

std::string FirstJsonError(const std::string& errors) {
  std::string line;
  for (const char c : errors.substr(0, errors.find("\n* ", 1))) {
    const bool space = c == '\n' || c == ' ';
    if (space && (line.empty() || line.back() == ' ')) continue;
    line.push_back(space ? ' ' : c);
  }
  if (line.rfind("* ", 0) == 0) line.erase(0, 2);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace lumacast::core
