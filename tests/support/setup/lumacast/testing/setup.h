// Helpers of the setup tests: the development service with its passport
// over HTTPS on 127.0.0.1 and launcher settings for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include <lumacast/devserver/passport.h>
#include <lumacast/devserver/service.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/release/release.h>
#include <lumacast/setup/settings.h>

#include <lumacast/testing/core.h>

namespace lumacast::setup::testing {

namespace fs = std::filesystem;
using core::testing::MakeTempFolder;
using core::testing::TempFolderTest;
using core::testing::WriteText;

inline constexpr char kAccount[] = "alice";
inline constexpr char kPassword[] = "correct horse battery staple";

// One passport key for the whole test program: making a 2048-bit key under
// the sanitizers takes a while.
inline const fs::path& SharedKeyFile() {
  static const fs::path file = [] {
    static const fs::path dir = MakeTempFolder();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    });
    devserver::PassportOptions options;
    options.keyFile = dir / "passport-key.pem";
    devserver::Passport make(options);
    return options.keyFile;
  }();
  return file;
}

// A temporary folder with a small release in it, served with the passport.
class ServiceTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    core::HttpInit();
    core::SetAuthHeader("");
    core::SetRetryBackoff(std::chrono::milliseconds(1));
    WriteText(dir_ / "src" / "bin" / "engine.txt", std::string(5000, 'e') + "end\n");
    WriteText(dir_ / "src" / "top.txt", "top level file\n");
    release::BuildRelease(dir_ / "src", Release());
    devserver::AddAccount(Accounts(), kAccount, kPassword, 1000);
  }
  void TearDown() override {
    service_.reset();
    TempFolderTest::TearDown();
  }

  fs::path Release() const { return dir_ / "release"; }
  fs::path Accounts() const { return dir_ / "accounts.txt"; }

  devserver::PassportOptions PassportOptions() const {
    devserver::PassportOptions options;
    options.accountsFile = Accounts();
    options.keyFile = SharedKeyFile();
    return options;
  }

  // The service with the passport, or with `login` answering the login URL.
  void StartService(const devserver::PassportOptions& options,
                    std::function<void(const httplib::Request&, httplib::Response&)> login = {}) {
    service_.reset();
    passport_ = std::make_unique<devserver::Passport>(options);
    devserver::ServiceOptions serviceOptions;
    serviceOptions.releaseDir = Release();
    serviceOptions.stateDir = dir_ / "state";
    serviceOptions.keepAliveSeconds = 1;
    serviceOptions.faults = faults_;
    serviceOptions.addRoutes = [this, login](httplib::Server& server) {
      if (login) {
        server.Post("/sys/v1/passport/login", login);
      } else {
        passport_->AddRoutes(server, [this] { return service_->Origin(); });
      }
      if (extraRoutes_) extraRoutes_(server);
    };
    service_ = std::make_unique<devserver::DevService>(serviceOptions);
    service_->Start();
    core::SetCaBundle(service_->CaFile().string());
  }

  Settings ServiceSettings() const {
    Settings settings;
    settings.serviceOrigin = service_->Origin();
    settings.webOrigins = {settings.serviceOrigin};
    settings.publicKeyPem = passport_->PublicKeyPem();
    settings.caBundle = service_->CaFile();
    return settings;
  }

  void WriteSettingsBeside(const fs::path& folder) const {
    WriteText(folder / kSettingsFileName,
              devserver::LauncherSettingsText(service_->Origin(), passport_->PublicKeyPem(), service_->CaFile()));
  }

  std::unique_ptr<devserver::Passport> passport_;
  std::unique_ptr<devserver::DevService> service_;
  devserver::ContentFaults faults_;  // for the next StartService
  std::function<void(httplib::Server&)> extraRoutes_;  // more routes for the next StartService
};

}  // namespace lumacast::setup::testing
