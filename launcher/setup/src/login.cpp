#include "lumacast/setup/login.h"

#include <cinttypes>
#include <algorithm>

#include "lumacast/crypt/crypt.h"
#include "lumacast/core/digest.h"
#include "lumacast/core/http.h"
#include "lumacast/core/log.h"
#include "lumacast/core/machine.h"

namespace lumacast::setup {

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
  return core::JsonText(value);
}

// The answer's "data" when it carries the three texts the launcher needs, a
// usable token included.
bool UsableData(const Json::Value& data) {
  if (!data.isObject()) return false;
  for (const char* member : {"token", "cdn_domain", "meta_file"}) {
    if (!data[member].isString() || core::HasControlCharacter(data[member].asString())) return false;
  }
  return IsSafeToken(data["token"].asString());
}

// Posts the encrypted request; the answer's parsed object, or nullopt (logged)
// when no usable answer came.
std::optional<Json::Value> Exchange(const SetupState& state, const std::string& body) {
  std::string response;
  if (core::HttpPost(LoginUrl(state.settings), body, response, state.settings.requestTimeLimit) != 200) {
    Log(LogTo::launcher, "%s: failed", core::Where().c_str());
    return std::nullopt;
  }
  Log(LogTo::launcher, "encrypted: %zu bytes", response.size());
  const core::ByteBuffer text = crypt::DecryptResponse(state.settings.publicKeyPem, response);
  if (!text || text.length < 1) {
    Log(LogTo::launcher, "%s: failed", core::Where().c_str());
    return std::nullopt;
  }
  Json::Value answer;
  std::string errors;
  const std::string_view answerText(reinterpret_cast<const char*>(text.data.get()), static_cast<size_t>(text.length));
  if (!core::ParseJson(answerText, answer, errors) || !answer.isObject()) {
    // Not logged as text: what did not parse may still hold the token.
    Log(LogTo::launcher, "decrypted: %" PRId64 " bytes that are not a JSON object", text.length);
    Log(LogTo::launcher, "%s: %s", core::Where().c_str(), Printable(errors, 1024).c_str());
    return std::nullopt;
  }
  Log(LogTo::launcher, "decrypted: %s", TextWithout(answer, "data", "token").c_str());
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
  const std::string deviceId = crypt::DeviceId();
  Json::Value request;
  request["account"] = account;
  request["password"] = password;
  request["version"] = kLauncherVersion;
  request["device_id"] = core::HexEncode(reinterpret_cast<const uint8_t*>(deviceId.data()), deviceId.size());
  request["timestamp"] = Json::UInt64(core::MillisecondsSinceBoot());
  request["channel_id"] = 0;
  request["os"] = crypt::WindowsVersionClass();
  request["experiment"] = 1;
  request["gpu"] = Json::Value(Json::arrayValue);
  for (const std::string& name : state.installer->gpuNames) request["gpu"].append(name);
  request["engine"] = state.installer->engine;
  return request;
}

Json::Value Login(SetupState& state, const std::string& account, const std::string& password, const PageCall& page) {
  const Json::Value request = LoginRequest(state, account, password);
  const std::string text = core::JsonText(request);
  for (const Json::Value& gpu : request["gpu"]) {
    Log(LogTo::launcher, "%s: gpu: %s", core::Where().c_str(), Printable(core::JsonText(gpu)).c_str());
  }

  std::string encrypted(crypt::EncryptedSize(text.size()), '\0');
  const int64_t written =
      crypt::EncryptRequest(state.settings.publicKeyPem, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                            reinterpret_cast<uint8_t*>(encrypted.data()));
  Log(LogTo::launcher, "the json encrypted len: %" PRId64, written);
  const std::string body = core::HexEncode(reinterpret_cast<const uint8_t*>(encrypted.data()), encrypted.size());
  Log(LogTo::launcher, "the json uncrypted: %zu: %s", text.size(), TextWithout(request, "password").c_str());
  Log(LogTo::launcher, "the json encrypted: %zu: %s", body.size(), body.c_str());

  Json::Value result = DefaultResult();
  std::optional<Json::Value> answer;
  if (written >= 0) answer = Exchange(state, body);
  bool loggedIn = false;
  if (answer) {
    result = *answer;
    if (!core::IsWholeInt(result["code"])) {
      // A "code" that is no whole number (0.0, "0") cannot say success.
      result["code"] = -1;
      result["msg"] = kNetworkFailed;
    } else if (result["code"].asInt() != 0) {
      Log(LogTo::launcher, "%s: failed", core::Where().c_str());
    } else if (!UsableData(result["data"])) {
      Log(LogTo::launcher, "%s: the answer lacks the token or the content locations", core::Where().c_str());
      result["code"] = -1;
      result["msg"] = kNetworkFailed;
    } else {
      const Json::Value& data = result["data"];
      core::metaUrl = data["meta_file"].asString();
      core::cdnBase = data["cdn_domain"].asString();
      Log(LogTo::launcher, "cdn_domain: %s meta_file: %s", Printable(core::cdnBase).c_str(),
          Printable(core::metaUrl).c_str());
      state.sessionToken = data["token"].asString();
      core::SetAuthHeader("Authorization: " + state.sessionToken);
      loggedIn = true;
    }
  }
  if (!loggedIn) {
    Log(LogTo::launcher, "%s%s", core::Where().c_str(), TextWithout(result, "data", "token").c_str());
    page("loginCallback", core::JsonText(result));
    return result;
  }

  core::Installer& installer = *state.installer;
  // The manifest is the check pass's until it ends, and the download pass's
  // for good once that has started.
  if (installer.checkThread.joinable()) installer.checkThread.join();
  std::string reason;
  const bool downloading = installer.downloadThread.joinable();
  if (downloading || core::LoadManifest(installer, &reason) != 0) {
    Log(LogTo::launcher, "%s: failed: %s", core::Where().c_str(),
        downloading ? "the download pass has started" : Printable(reason).c_str());
    result["code"] = -1;
    result["msg"] = "获取版本信息失败！";
    page("loginCallback", core::JsonText(result));
    return result;
  }
  result["code"] = 0;
  result["msg"] = "登录成功！";
  page("loginCallback", core::JsonText(result));
  page("goPage", "/page/check");
  core::StartCheckPass(installer);
  return result;
}

}  // namespace lumacast::setup
