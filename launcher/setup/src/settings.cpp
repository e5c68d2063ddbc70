#include "lumacast/setup/settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

#include "lumacast/launcher/crypt.h"
#include "lumacast/launcher/files.h"
#include "lumacast/launcher/json.h"
#include "lumacast/launcher/log.h"

namespace lumacast::launcher {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const fs::path& file, const std::string& field, const std::string& why) {
  throw SettingsError(Printable(file.string()) + ": " + (field.empty() ? "" : "\"" + field + "\": ") + why);
}

// Empty when `origin` is https://host[:port] with nothing after it.
std::string OriginProblem(const std::string& origin) {
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return "not an https:// origin";
  const std::string_view host = std::string_view(origin).substr(scheme.size());
  if (host.empty()) return "no host after https://";
  const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) return "an origin is scheme, host and port only (no path, user or blanks)";
  return {};
}

std::string OriginField(const fs::path& file, const std::string& name, const Json::Value& value) {
  if (!value.isString()) Refuse(file, name, "not a text");
  const std::string origin = value.asString();
  if (const std::string problem = OriginProblem(origin); !problem.empty()) Refuse(file, name, problem);
  return origin;
}

}  // namespace

Settings LoadSettings(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Refuse(file, "", "cannot be read (the launcher's settings belong beside it)");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string body = text.str();
  Json::Value root;
  std::string errors;
  if (!ParseJson(body, root, errors)) {
    Refuse(file, "", "not JSON: " + Printable(FirstJsonError(errors)));
  }
  if (!root.isObject()) Refuse(file, "", "not a JSON object");

  Settings settings;
  if (!root.isMember("serviceOrigin")) Refuse(file, "serviceOrigin", "missing");
  settings.serviceOrigin = OriginField(file, "serviceOrigin", root["serviceOrigin"]);

  if (!root.isMember("webOrigins")) {
    settings.webOrigins.push_back(settings.serviceOrigin);
  } else {
    const Json::Value& origins = root["webOrigins"];
    if (!origins.isArray() || origins.empty() || origins.size() > 3) {
      Refuse(file, "webOrigins", "not a list of one to three origins");
    }
    for (const Json::Value& origin : origins) {
      settings.webOrigins.push_back(OriginField(file, "webOrigins", origin));
    }
    if (settings.webOrigins[0] != settings.serviceOrigin) {
      Refuse(file, "webOrigins", "the first origin must be serviceOrigin");
    }
  }

  if (!root.isMember("publicKey")) Refuse(file, "publicKey", "missing");
  if (!root["publicKey"].isString()) Refuse(file, "publicKey", "not a text");
  settings.publicKeyPem = root["publicKey"].asString();
  if (const std::string problem = CheckPublicKey(settings.publicKeyPem); !problem.empty()) {
    Refuse(file, "publicKey", problem);
  }

  if (root.isMember("caBundle")) {
    if (!root["caBundle"].isString()) Refuse(file, "caBundle", "not a text");
    const std::string ca = root["caBundle"].asString();
    if (!ca.empty()) {
      settings.caBundle = fs::absolute(file).parent_path() / OemToWide(ca);
      if (!IsRegularFile(settings.caBundle)) {
        Refuse(file, "caBundle", "no such file: " + Printable(settings.caBundle.string()));
      }
    }
  }
  return settings;
}

std::string LoginUrl(const Settings& settings) { return settings.serviceOrigin + "/sys/v1/passport/login"; }

}  // namespace lumacast::launcher
