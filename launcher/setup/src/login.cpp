#include "lumacast/setup/login.h"

#include <algorithm>

#include "lumacast/launcher/crypt.h"
#include "lumacast/launcher/digest.h"
#include "lumacast/launcher/http.h"
#include "lumacast/launcher/log.h"

namespace lumacast::launcher {

namespace {

constexpr char kNetworkFailed[] = "网络连接异常！";

Json::Value DefaultResult() {
  Json::Value result;
  result["code"] = -1;
  result["msg"] = kNetworkFailed;
  return result;
}

// `value` as text with one member of an object (one level down when `inner`
// is given) left out.
std::string TextWithout(Json::Value value, const char* member, const char* inner = nullptr) {
  if (inner == nullptr && value.isObject()) value.removeMember(member);
  if (inner != nullptr && value.isObject() && value[member].isObject()) value[member].removeMember(inner);
  return JsonText(value);
}

// The answer's "data" when it carries the three texts the launcher needs, a
// usable token included.
bool UsableData(const Json::Value& data) {
  if (!data.isObject()) return false;
  for (const char* member : {"token", "cdn_domain", "meta_file"}) {
    if (!data[member].isString() || HasControlCharacter(data[member].asString())) return false;
  }
  return IsSafeToken(data["token"].asString());
}

// Posts the encrypted request; the answer's parsed object, or nullopt (logged)
// when no usable answer came.
std::optional<Json::Value> Exchange(const SetupState& state, const std::string& body) {
  std::string response;
  if (HttpPost(LoginUrl(state.settings), body, response, state.settings.requestTimeLimit) != 200) {
    LogVerbose(Where() + ": failed");
    return std::nullopt;
  }
  LogVerbose("encrypted: " + std::to_string(response.size()) + " bytes");
  const ByteBuffer text = DecryptResponse(state.settings.publicKeyPem, response);
  if (!text || text.length < 1) {
    LogVerbose(Where() + ": failed");
    return std::nullopt;
  }
  Json::Value answer;
  std::string errors;
  const std::string_view answerText(reinterpret_cast<const char*>(text.data.get()), static_cast<size_t>(text.length));
  if (!ParseJson(answerText, answer, errors) || !answer.isObject()) {
    // Not logged as text: what did not parse may still hold the token.
    LogVerbose("decrypted: " + std::to_string(text.length) + " bytes that are not a JSON object");
    LogVerbose(Where() + ": " + Printable(errors, 1024));
    return std::nullopt;
  }
  LogVerbose("decrypted: " + TextWithout(answer, "data", "token"));
  return answer;
}

}  // namespace

bool IsSafeToken(std::string_view token) {
  // What tokens are made of (hex, base64 and its URL form, dotted JWTs): it
  // travels in a header and on the main program's command line, where a
  // blank or a quote would start another argument.
  return !token.empty() && token.size() <= 4096 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
         });
}

Json::Value LoginRequest(const SetupState& state, const std::string& account, const std::string& password) {
  const std::string deviceId = DeviceId();
  Json::Value request;
  request["account"] = account;
  request["password"] = password;
  request["version"] = kLauncherVersion;
  request["device_id"] = HexEncode(reinterpret_cast<const uint8_t*>(deviceId.data()), deviceId.size());
  request["timestamp"] = Json::UInt64(MillisecondsSinceBoot());
  request["channel_id"] = 0;
  request["os"] = WindowsVersionClass();
  request["experiment"] = 1;
  request["gpu"] = Json::Value(Json::arrayValue);
  for (const std::string& name : state.installer->gpuNames) request["gpu"].append(name);
  request["engine"] = state.installer->engine;
  return request;
}

Json::Value Login(SetupState& state, const std::string& account, const std::string& password, const PageCall& page) {
  const Json::Value request = LoginRequest(state, account, password);
  const std::string text = JsonText(request);
  for (const Json::Value& gpu : request["gpu"]) LogVerbose(Where() + ": gpu: " + Printable(JsonText(gpu)));

  std::string encrypted(EncryptedSize(text.size()), '\0');
  const int64_t written = EncryptRequest(state.settings.publicKeyPem, reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size(), reinterpret_cast<uint8_t*>(encrypted.data()));
  LogVerbose("the json encrypted len: " + std::to_string(written));
  const std::string body = HexEncode(reinterpret_cast<const uint8_t*>(encrypted.data()), encrypted.size());
  LogVerbose("the json uncrypted: " + std::to_string(text.size()) + ": " + TextWithout(request, "password"));
  LogVerbose("the json encrypted: " + std::to_string(body.size()) + ": " + body);

  Json::Value result = DefaultResult();
  std::optional<Json::Value> answer;
  if (written >= 0) answer = Exchange(state, body);
  bool loggedIn = false;
  if (answer) {
    result = *answer;
    if (!IsWholeInt(result["code"])) {
      // A "code" that is no whole number (0.0, "0") cannot say success.
      result["code"] = -1;
      result["msg"] = kNetworkFailed;
    } else if (result["code"].asInt() != 0) {
      LogVerbose(Where() + ": failed");
    } else if (!UsableData(result["data"])) {
      LogVerbose(Where() + ": the answer lacks the token or the content locations");
      result["code"] = -1;
      result["msg"] = kNetworkFailed;
    } else {
      const Json::Value& data = result["data"];
      metaUrl = data["meta_file"].asString();
      cdnBase = data["cdn_domain"].asString();
      LogVerbose("cdn_domain: " + Printable(cdnBase) + " meta_file: " + Printable(metaUrl));
      state.sessionToken = data["token"].asString();
      SetAuthHeader("Authorization: " + state.sessionToken);
      loggedIn = true;
    }
  }
  if (!loggedIn) {
    LogVerbose(Where() + TextWithout(result, "data", "token"));
    page("loginCallback", JsonText(result));
    return result;
  }

  Installer& installer = *state.installer;
  // The manifest is the check pass's until it ends, and the download pass's
  // for good once that has started.
  if (installer.checkThread.joinable()) installer.checkThread.join();
  std::string reason;
  const bool downloading = installer.downloadThread.joinable();
  if (downloading || LoadManifest(installer, &reason) != 0) {
    LogVerbose(Where() + ": failed" + (downloading ? ": the download pass has started" : ": " + Printable(reason)));
    result["code"] = -1;
    result["msg"] = "获取版本信息失败！";
    page("loginCallback", JsonText(result));
    return result;
  }
  result["code"] = 0;
  result["msg"] = "登录成功！";
  page("loginCallback", JsonText(result));
  page("goPage", "/page/check");
  StartCheckPass(installer);
  return result;
}

}  // namespace lumacast::launcher
