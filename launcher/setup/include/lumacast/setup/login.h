// The passport login: the handler of the page's "onBtnLoginClick".
//
// The request describes the machine (device id, version class, adapters and
// their engine class), goes to the service RSA-encrypted, and the signed
// answer gives the session token and the content locations. Neither the
// password nor the token is ever logged; the answer is logged by its length
// only, since anyone with the shipped public key can read the token in it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <json/value.h>

#include "lumacast/core/json.h"
#include "lumacast/setup/startup.h"

namespace lumacast::setup {

// Calls a global function of the page with one string argument
// ("loginCallback", "goPage").
using PageCall = std::function<void(std::string_view function, const std::string& argument)>;

// True when a session token is made only of letters, digits and - _ . ~ + / =
// (1 to 4096 of them); the login refuses any other as an unusable answer.
bool IsSafeToken(std::string_view token);

// The request object (without encryption), as the login sends it.
Json::Value LoginRequest(const SetupState& state, const std::string& account, const std::string& password);

// Logs in, loads the manifest and starts the check pass, telling the page
// through `page` ("loginCallback" with the result text; "goPage"
// "/page/check" on success). Returns the result object given to the page:
// "code" 0 and "msg" "登录成功！" on success; "code" -1 with "网络连接异常！"
// when no usable answer came, or "获取版本信息失败！" when the manifest could
// not be loaded; the service's own object when it refused the login.
Json::Value Login(SetupState& state, const std::string& account, const std::string& password, const PageCall& page);

}  // namespace lumacast::setup
