// The login handler end to end against the development service over HTTPS:
// the request the service receives, the page calls, every row of the failure
// table, and what never reaches the log.
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <lumacast/core/digest.h>
#include <lumacast/core/files.h>
#include <lumacast/core/machine.h>
#include <lumacast/setup/login.h>

#include <lumacast/testing/setup.h>

namespace lumacast::setup {
namespace {

using core::testing::LogCapture;

// Reads the text into a Json::Value with the stream operator, so a result and the page's argument
// compare as values and member order or spacing in the text does not matter.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  in >> value;
  return value;
}

// Each test calls StartService first and Prepare second, then LogIn; calls_ keeps every page call
// as a (function, argument) pair in the order the page heard them.
class LoginTest : public testing::ServiceTest {
 protected:
  void TearDown() override {
    // A successful login leaves a joinable check thread, and destroying a joinable std::thread
    // calls std::terminate, so it is joined before anything else is torn down.
    if (state_.installer && state_.installer->checkThread.joinable()) state_.installer->checkThread.join();
    // A success sets these two globals from the answer; clearing them keeps one test's manifest
    // and CDN address out of the next.
    core::metaUrl.clear();
    core::cdnBase.clear();
    ServiceTest::TearDown();
  }

  // Needs StartService first, because ServiceSettings reads the running service's origin and CA
  // file and the passport's public key.
  void Prepare() {
    // Resetting settings here undoes any change a test made earlier, so a test that changes a
    // setting must do it after Prepare, as the trickle test does with requestTimeLimit.
    state_.settings = ServiceSettings();
    // The trailing empty component gives rootDir a closing separator.
    state_.rootDir = dir_ / "root" / "";
    // The engine name and the two GPU names given here are the ones the request test later expects
    // to find in the body the service received.
    state_.installer = core::MakeInstaller(state_.rootDir, "RelCC61", {"NVIDIA GeForce GTX 1060 6GB", "llvmpipe"});
    core::MakeDirs(state_.installer->tmpDir);
  }

  // Every login uses the fixed test account; only the password varies, and the default is the one
  // the fixture's account was created with.
  Json::Value LogIn(const std::string& password = testing::kPassword) {
    return Login(state_, testing::kAccount, password, [this](std::string_view function, const std::string& argument) {
      calls_.emplace_back(function, argument);
    });
  }

  // The page heard exactly one "loginCallback", with `code` and `msg`, and
  // nothing else.
  void ExpectFailure(const Json::Value& result, int code, const std::string& msg) {
    EXPECT_EQ(result["code"].asInt(), code);
    EXPECT_EQ(result["msg"].asString(), msg);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].first, "loginCallback");
    // The argument is parsed back, so the page must receive the very object Login returned, not
    // merely the same code and message.
    EXPECT_EQ(Parse(calls_[0].second), result);
    // A failure keeps no token and starts no check thread, whatever stage it failed at.
    EXPECT_TRUE(state_.sessionToken.empty());
    EXPECT_FALSE(state_.installer->checkThread.joinable());
  }

  SetupState state_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

TEST_F(LoginTest, SuccessKeepsTheTokenLoadsTheManifestAndStartsTheCheck) {
  StartService(PassportOptions());
  Prepare();
  LogCapture log;
  const Json::Value result = LogIn();
  EXPECT_EQ(result["code"].asInt(), 0);
  EXPECT_EQ(result["msg"].asString(), "登录成功！");
  // A success makes exactly two page calls, the callback first and then the move to the check
  // page.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].first, "loginCallback");
  EXPECT_EQ(Parse(calls_[0].second), result);
  EXPECT_EQ(calls_[1], (std::pair<std::string, std::string>("goPage", "/page/check")));

  const std::string token = state_.sessionToken;
  // A token is 64 characters, the length the later tests also rely on.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(result["data"]["token"].asString(), token);
  EXPECT_EQ(core::metaUrl, service_->Origin() + "/manifest.json");
  EXPECT_EQ(core::cdnBase, service_->Origin());
  // The last request carried the new token as its Authorization, which shows the manifest was
  // fetched with it.
  EXPECT_EQ(service_->LastAuthorization(), token);
  // Joining first makes the check thread's writes visible; the manifest lists two files because
  // the fixture's release is built from exactly two.
  state_.installer->checkThread.join();
  EXPECT_TRUE(state_.installer->checkDone.load());
  EXPECT_EQ(state_.installer->manifest["files"].size(), 2u);

  // What the service received.
  const Json::Value request = Parse(passport_->LastRequest());
  EXPECT_EQ(request["account"].asString(), testing::kAccount);
  EXPECT_EQ(request["password"].asString(), testing::kPassword);
  EXPECT_EQ(request["version"].asString(), "setup-0.0.1");
  const std::string uuid = core::ProductUuid();
  // The device id is the hex text of the raw product UUID bytes, so it depends only on the
  // machine.
  EXPECT_EQ(request["device_id"].asString(),
            core::HexEncode(reinterpret_cast<const uint8_t*>(uuid.data()), uuid.size()));
  // The timestamp changes with every run, so only its type is checked.
  EXPECT_TRUE(request["timestamp"].isUInt64());
  EXPECT_EQ(request["channel_id"].asInt(), 0);
  EXPECT_EQ(request["os"].asInt(), 3);
  EXPECT_EQ(request["experiment"].asInt(), 1);
  EXPECT_EQ(request["gpu"][0].asString(), "NVIDIA GeForce GTX 1060 6GB");
  EXPECT_EQ(request["gpu"][1].asString(), "llvmpipe");
  EXPECT_EQ(request["engine"].asString(), "RelCC61");

  // The log has the steps but neither the password nor the token, nor the
  // answer from which anyone with the public key reads the token.
  EXPECT_TRUE(log.Contains(": gpu: \"NVIDIA GeForce GTX 1060 6GB\""));
  // 512 is the length of the sealed answer in bytes, and 1024 is the same answer as hex text, two
  // digits for each byte.
  EXPECT_TRUE(log.Contains("the json encrypted len: 512"));
  EXPECT_TRUE(log.Contains("the json uncrypted: "));
  EXPECT_TRUE(log.Contains("the json encrypted: 1024: "));
  EXPECT_TRUE(log.Contains("encrypted: 512 bytes"));
  EXPECT_TRUE(
      log.Contains("cdn_domain: " + service_->Origin() + " meta_file: " + service_->Origin() + "/manifest.json"));
  EXPECT_FALSE(log.Contains(testing::kPassword));
  EXPECT_FALSE(log.Contains(token));
  // The log must not hold even the first 64 hex digits that sealing produces.
  EXPECT_FALSE(log.Contains(passport_->Seal("{").substr(0, 64)));
}

TEST_F(LoginTest, ServiceRefusalReachesThePageUnchanged) {
  StartService(PassportOptions());
  Prepare();
  LogCapture log;
  const Json::Value result = LogIn("wrong password");
  // The service's own refusal code and message arrive at the page as they are.
  ExpectFailure(result, devserver::kWrongPassword, "账号或密码错误");
  // The refusal is logged with a location in login.cpp, but the password typed never is.
  EXPECT_TRUE(log.Contains("login.cpp#"));
  EXPECT_FALSE(log.Contains("wrong password"));
}

TEST_F(LoginTest, RepeatedFailuresLockTheAccountForAWhile) {
  devserver::PassportOptions options = PassportOptions();
  // Two failures are allowed, so the third attempt is refused for too many attempts even though it
  // carries the right password.
  options.maxFailures = 2;
  StartService(options);
  Prepare();
  ExpectFailure(LogIn("wrong"), devserver::kWrongPassword, "账号或密码错误");
  // Cleared between attempts because ExpectFailure requires exactly one page call.
  calls_.clear();
  ExpectFailure(LogIn("wrong"), devserver::kWrongPassword, "账号或密码错误");
  calls_.clear();
  ExpectFailure(LogIn(), devserver::kTooManyAttempts, "尝试次数过多，请稍后再试");
}

TEST_F(LoginTest, ServiceDownGivesTheNetworkMessage) {
  StartService(PassportOptions());
  Prepare();
  // With the service stopped the connection fails outright, and that gives code -1 with the
  // network message.
  service_->Stop();
  ExpectFailure(LogIn(), -1, "网络连接异常！");
}

// A success answer's members after "code" (the token "secret-token").
std::string Data(const std::string& token = "secret-token") {
  // Closes both the data object and the outer object, so a caller supplies only the opening brace
  // and the "code" member before it.
  return "\"data\":{\"token\":\"" + token + "\",\"cdn_domain\":\"https://x\",\"meta_file\":\"https://x/m\"}}";
}

TEST_F(LoginTest, AnswersThatCannotBeUsedGiveTheNetworkMessage) {
  // Built from the same key file as the service's passport, so these sealed bodies open with the
  // public key that the login settings carry.
  devserver::Passport signer(PassportOptions());
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"status 500", 500, signer.Seal("{\"code\":0}")},
      {"odd length", 200, signer.Seal("{\"code\":0}").substr(1)},
      {"not hex", 200, std::string(512, 'z')},
      {"blocks that do not recover", 200, std::string(512, '7')},
      {"empty body", 200, ""},
      {"not JSON", 200, signer.Seal("<html>secret-token</html>")},
      {"JSON with more after it", 200, signer.Seal("{\"code\":0,\"data\":{\"token\":\"secret-token\"}} more")},
      {"code not a number", 200, signer.Seal("{\"code\":\"0\",\"msg\":\"ok\"}")},
      {"success without data", 200, signer.Seal("{\"code\":0,\"msg\":\"ok\"}")},
      {"token with a line end", 200,
       signer.Seal("{\"code\":0,\"data\":{\"token\":\"a\\r\\nX-Evil: "
                   "1\",\"cdn_domain\":\"https://x\",\"meta_file\":\"https://x/m\"}}")},
      // The reader takes the whole text or nothing.
      {"JSON then a NUL byte", 200, signer.Seal("{\"code\":0," + Data() + std::string(1, '\0'))},
      {"JSON, a NUL byte and more", 200, signer.Seal("{\"code\":0," + Data() + std::string(1, '\0') + "{}")},
      {"code twice, success last", 200, signer.Seal("{\"code\":1,\"code\":0," + Data())},
      {"token twice", 200,
       signer.Seal("{\"code\":0,\"data\":{\"token\":\"a\",\"token\":\"secret-token\",\"cdn_domain\":\"https://x\","
                   "\"meta_file\":\"https://x/m\"}}")},
      {"nested past the reader's depth", 200,
       signer.Seal("{\"code\":0,\"x\":" + std::string(1001, '[') + "," + Data())},
      {"code 0.0", 200, signer.Seal("{\"code\":0.0," + Data())},
      {"code 0e0", 200, signer.Seal("{\"code\":0e0," + Data())},
      // A token travels on the main program's command line: nothing that
      // could start another argument there.
      {"token with blanks", 200, signer.Seal("{\"code\":0," + Data("secret-token --dirRoot=C:\\\\x --lockMaster=x"))},
      {"token with a quote", 200, signer.Seal("{\"code\":0," + Data("secret-token\\\"x"))},
      {"token with a tab", 200, signer.Seal("{\"code\":0," + Data("secret-token\\tx"))},
      {"token beyond ASCII", 200, signer.Seal("{\"code\":0," + Data("secret-token\u00e9"))},
      {"token too long", 200, signer.Seal("{\"code\":0," + Data("secret-token" + std::string(5000, 'a')))},
      // More than a login answer can be, though it would log in.
      {"answer beyond 64 KiB", 200, signer.Seal("{\"code\":0,\"pad\":\"" + std::string(40000, 'p') + "\"," + Data())},
  };
  // Every row must end in the same network failure, no matter how far the answer got before it was
  // refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarting the service gives a fresh passport and a new origin for each row, so Prepare must
    // follow it inside the loop.
    StartService(PassportOptions(), [&c](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, "text/plain");
    });
    Prepare();
    // calls_ lives in the fixture and would otherwise still hold the previous row's callback.
    calls_.clear();
    LogCapture log;
    ExpectFailure(LogIn(), -1, "网络连接异常！");
    // The token text is in several of these answers, and the log must not show it even when the
    // answer is refused.
    EXPECT_FALSE(log.Contains("secret-token"));
  }
}

TEST_F(LoginTest, TricklingAnswerEndsAtTheRequestTimeLimit) {
  // 2 KiB of hex a second for 20 s, well above the low-speed limit.
  StartService(PassportOptions(), [](const httplib::Request&, httplib::Response& response) {
    // The handler trickles out 200 hex digits every 100 ms, which is 2000 a second, for 20
    // seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    response.set_chunked_content_provider("text/plain", [until](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() > until) {
        sink.done();
        return true;
      }
      const std::string piece(200, '7');
      return sink.write(piece.data(), piece.size());
    });
  });
  Prepare();
  // Set after Prepare, which resets the settings; the 2 s limit has to cut the answer off long
  // before the server's 20 s are up.
  state_.settings.requestTimeLimit = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  ExpectFailure(LogIn(), -1, "网络连接异常！");
  // Ending within 10 s, well short of the 20 s trickle, shows that the client's time limit stopped
  // the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(LoginTest, MissingManifestGivesTheVersionMessage) {
  devserver::PassportOptions options = PassportOptions();
  // The login itself succeeds, but fetching the manifest fails, so the page hears the version
  // message rather than the network one.
  options.manifestPath = "/missing.json";
  StartService(options);
  Prepare();
  const Json::Value result = LogIn();
  EXPECT_EQ(result["code"].asInt(), -1);
  EXPECT_EQ(result["msg"].asString(), "获取版本信息失败！");
  // Only the callback is made, with no move to another page, and no check is started.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].first, "loginCallback");
  EXPECT_FALSE(state_.installer->checkThread.joinable());
}

TEST_F(LoginTest, ASecondLoginWaitsForTheFirstCheckAndChecksAgain) {
  StartService(PassportOptions());
  Prepare();
  EXPECT_EQ(LogIn()["code"].asInt(), 0);
  const std::string first = state_.sessionToken;
  // Each login gets a new token from the service.
  EXPECT_EQ(LogIn()["code"].asInt(), 0);
  EXPECT_NE(state_.sessionToken, first);
  // The installer holds only one thread object, and assigning to a joinable std::thread would
  // terminate the program, so reaching this join shows that the first check had already ended.
  state_.installer->checkThread.join();
  EXPECT_TRUE(state_.installer->checkDone.load());
  EXPECT_EQ(state_.installer->manifest["files"].size(), 2u);
}

}  // namespace
}  // namespace lumacast::setup
