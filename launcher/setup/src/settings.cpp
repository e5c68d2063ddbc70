/*
 * Reads the launcher's JSON settings into Settings and throws SettingsError at the first problem,
 * naming the file, the member and the reason. Members outside the known list are refused.
 * serviceOrigin and publicKey are required, and each optional member is checked for type and
 * range, so an absent one keeps the Settings default. Origins go through OriginProblem, and
 * caBundle and key file names are resolved against the folder of the settings file. LoginUrl
 * builds the login endpoint from the stored serviceOrigin.
 */
#include "lumacast/setup/settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

#include "lumacast/crypt/crypt.h"
#include "lumacast/core/files.h"
#include "lumacast/core/http.h"
#include "lumacast/core/installer.h"
#include "lumacast/core/json.h"
#include "lumacast/core/log.h"
#include "lumacast/core/release_trust.h"

namespace lumacast::setup {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const fs::path& file, const std::string& field, const std::string& why) {
  // With a field the message reads like `settings.json: "webOrigins": not a list...`. With an
  // empty field it is only the file and the reason. The function is [[noreturn]], so callers go on
  // as if the value were valid.
  throw SettingsError(Printable(file.string()) + ": " + (field.empty() ? "" : "\"" + field + "\": ") + why);
}

// The nine accepted names. The list spelled out in the unknown-member message has to be kept in
// step with this array.
constexpr const char* kMembers[] = {"serviceOrigin", "webOrigins", "publicKey", "caBundle", "requestTimeoutSeconds",
                                    "parallelDownloads", "downloadRateLimit", "deltaUpdates", "releaseKeys"};

// Empty when `origin` is https://host[:port] with nothing after it: a name
// or IPv4 address, or an IPv6 address in brackets, and a port from 1 to
// 65535. Anything else would only fail later, as a network error.
std::string OriginProblem(const std::string& origin) {
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return "not an https:// origin";
  const std::string_view authority = std::string_view(origin).substr(scheme.size());
  if (authority.empty()) return "no host after https://";
  // The character filter runs first, so a path, a user part, a query or a blank ('/', '@', '?', '
  // ') is refused before the host is parsed.
  const bool plain = std::all_of(authority.begin(), authority.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) return "an origin is scheme, host and port only (no path, user or blanks)";
  std::string_view host = authority;
  std::string_view rest;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return "an IPv6 host without its closing bracket";
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    // The host needs at least one colon, so "[1234]" is refused even though it is all hex digits.
    const bool address = !host.empty() && host.find(':') != std::string_view::npos &&
                         std::all_of(host.begin(), host.end(), [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
                         });
    if (!address) return "not an IPv6 address in the brackets";
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) rest = authority.substr(colon);
    if (host.empty()) return "no host after https://";
    // Brackets anywhere but the front, as in "a]b", are refused here.
    if (host.find_first_of("[]") != std::string_view::npos) return "an IPv6 host belongs in brackets";
  }
  if (rest.empty()) return {};
  const std::string_view port = rest.substr(1);
  const bool number = rest.front() == ':' && !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int value = number ? std::stoi(std::string(port)) : 0;
  if (value < 1 || value > 65535) return "the port is not a number from 1 to 65535";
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
  // The file is looked for where the caller says, which StartUp takes from the launcher's own
  // folder.
  if (!in) Refuse(file, "", "cannot be read (the launcher's settings belong beside it)");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string body = text.str();
  Json::Value root;
  std::string errors;
  if (!core::ParseJson(body, root, errors)) {
    // Only the first parse error is reported, not the parser's whole list.
    Refuse(file, "", "not JSON: " + Printable(core::FirstJsonError(errors)));
  }
  if (!root.isObject()) Refuse(file, "", "not a JSON object");
  // A member the launcher does not know (a misspelt one, or a wish such as
  // "verifyTls") would otherwise be ignored without a word.
  std::string unknown;
  for (const std::string& name : root.getMemberNames()) {
    if (std::find(std::begin(kMembers), std::end(kMembers), name) == std::end(kMembers)) {
      // Each unknown name is cut to 64 printable characters, and all of them are joined into one
      // message, so a single refusal lists them all.
      unknown += (unknown.empty() ? "\"" : ", \"") + Printable(name, 64) + "\"";
    }
  }
  if (!unknown.empty()) {
    Refuse(file, "",
           "unknown member " + unknown +
               " (the settings are serviceOrigin, webOrigins, publicKey, caBundle, requestTimeoutSeconds, "
               "parallelDownloads, downloadRateLimit, deltaUpdates and releaseKeys)");
  }

  Settings settings;
  if (!root.isMember("serviceOrigin")) Refuse(file, "serviceOrigin", "missing");
  settings.serviceOrigin = OriginField(file, "serviceOrigin", root["serviceOrigin"]);

  if (!root.isMember("webOrigins")) {
    // Without webOrigins, the page may load only from serviceOrigin.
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
  // Any problem text from CheckPublicKey becomes the reason verbatim. The PEM is kept exactly as
  // written.
  if (const std::string problem = crypt::CheckPublicKey(settings.publicKeyPem); !problem.empty()) {
    Refuse(file, "publicKey", problem);
  }

  if (root.isMember("caBundle")) {
    if (!root["caBundle"].isString()) Refuse(file, "caBundle", "not a text");
    const std::string ca = root["caBundle"].asString();
    // An empty text is treated like an absent member. A relative name is joined to the settings
    // folder, and an absolute one replaces that folder, as std::filesystem's operator/ does.
    if (!ca.empty()) {
      settings.caBundle = fs::absolute(file).parent_path() / core::OemToWide(ca);
      if (!core::IsRegularFile(settings.caBundle)) {
        Refuse(file, "caBundle", "no such file: " + Printable(settings.caBundle.string()));
      }
    }
  }
  if (root.isMember("requestTimeoutSeconds")) {
    const Json::Value& seconds = root["requestTimeoutSeconds"];
    // IsWholeInt runs first, so 30.5 and "30" are refused before the 1 to 600 range check.
    if (!core::IsWholeInt(seconds) || seconds.asInt() < 1 || seconds.asInt() > 600) {
      Refuse(file, "requestTimeoutSeconds", "not a whole number of seconds from 1 to 600");
    }
    settings.requestTimeLimit = std::chrono::seconds(seconds.asInt());
  }
  if (root.isMember("parallelDownloads")) {
    const Json::Value& count = root["parallelDownloads"];
    const int most = static_cast<int>(core::kMaxParallelTransfers);
    if (!core::IsWholeInt(count) || count.asInt() < 1 || count.asInt() > most) {
      Refuse(file, "parallelDownloads", "not a whole number of files from 1 to " + std::to_string(most));
    }
    settings.parallelDownloads = static_cast<unsigned>(count.asInt());
  }
  if (root.isMember("downloadRateLimit")) {
    const Json::Value& rate = root["downloadRateLimit"];
    // A value of 0 passes as no limit. Any other value must be at least kLeastRateLimit, and above
    // that only the range of int bounds it.
    if (!core::IsWholeInt(rate) || (rate.asInt() != 0 && rate.asInt() < static_cast<int>(core::kLeastRateLimit))) {
      Refuse(file, "downloadRateLimit",
             "not a whole number of bytes a second, 0 (no limit) or from " + std::to_string(core::kLeastRateLimit));
    }
    settings.downloadRateLimit = static_cast<uint64_t>(rate.asInt());
  }
  if (root.isMember("deltaUpdates")) {
    const Json::Value& use = root["deltaUpdates"];
    if (!use.isBool()) Refuse(file, "deltaUpdates", "not true or false");
    settings.deltaUpdates = use.asBool();
  }
  if (root.isMember("releaseKeys")) {
    const Json::Value& keys = root["releaseKeys"];
    if (!keys.isArray() || keys.empty() || keys.size() > 16) {
      Refuse(file, "releaseKeys", "not a list of one to sixteen keys");
    }
    for (const Json::Value& key : keys) {
      if (!key.isString()) Refuse(file, "releaseKeys", "not a text");
      std::string pem = key.asString();
      std::string problem;
      // An entry without a PEM header is taken as the name of a key file, and an entry with one as
      // an inline key.
      if (pem.find("-----BEGIN") == std::string::npos) {
        // The name rules ensure the file sits directly in the settings folder, so that
        // FreshInstall can copy it by name next to the installed launcher.
        if (pem.empty() || pem == "." || pem == ".." || pem.find_first_of("/\\:") != std::string::npos) {
          Refuse(file, "releaseKeys", "a key file is named without folders: it lies beside the settings");
        }
        const fs::path keyFile = fs::absolute(file).parent_path() / core::OemToWide(pem);
        if (!core::ReadReleaseKeyFile(keyFile, pem, problem)) {
          Refuse(file, "releaseKeys", Printable(keyFile.string()) + ": " + problem);
        }
        // Only file-based keys are recorded here, which is the list FreshInstall copies into the
        // install root.
        settings.releaseKeyFiles.push_back(core::OemToWide(key.asString()));
      } else if (problem = core::ReleaseKeyProblem(pem); !problem.empty()) {
        Refuse(file, "releaseKeys", problem);
      }
      settings.releaseKeys.push_back(std::move(pem));
    }
  }
  return settings;
}

std::string LoginUrl(const Settings& settings) { return settings.serviceOrigin + "/sys/v1/passport/login"; }

}  // namespace lumacast::setup
