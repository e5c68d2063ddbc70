// The launcher's settings file: defaults, and a clear message naming the
// file and the field for every fault.
#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>

#include <lumacast/devserver/passport.h>
#include <lumacast/setup/settings.h>

#include <lumacast/testing/setup.h>

namespace lumacast::launcher {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    devserver::PassportOptions options;
    options.keyFile = testing::SharedKeyFile();
    pem_ = devserver::Passport(options).PublicKeyPem();
    testing::WriteText(dir_ / "ca.pem", "a CA file\n");
  }

  Json::Value Good() const {
    Json::Value settings;
    settings["serviceOrigin"] = "https://service.example:8443";
    settings["publicKey"] = pem_;
    return settings;
  }

  fs::path Write(const Json::Value& settings) const {
    const fs::path file = dir_ / kSettingsFileName;
    testing::WriteText(file, Json::writeString(Json::StreamWriterBuilder(), settings));
    return file;
  }

  std::string pem_;
};

TEST_F(SettingsTest, DefaultsFillWhatTheFileLeavesOut) {
  const Settings settings = LoadSettings(Write(Good()));
  EXPECT_EQ(settings.serviceOrigin, "https://service.example:8443");
  EXPECT_EQ(settings.webOrigins, std::vector<std::string>{"https://service.example:8443"});
  EXPECT_EQ(settings.publicKeyPem, pem_);
  EXPECT_TRUE(settings.caBundle.empty());
  EXPECT_EQ(LoginUrl(settings), "https://service.example:8443/sys/v1/passport/login");
}

TEST_F(SettingsTest, CaBundleIsFoundBesideTheSettingsFile) {
  Json::Value settings = Good();
  settings["caBundle"] = "ca.pem";
  settings["webOrigins"].append("https://service.example:8443");
  settings["webOrigins"].append("https://mirror.example");
  const Settings loaded = LoadSettings(Write(settings));
  EXPECT_EQ(loaded.caBundle, dir_ / "ca.pem");
  EXPECT_EQ(loaded.webOrigins.size(), 2u);
}

TEST_F(SettingsTest, EveryFaultNamesTheFileAndTheField) {
  struct Fault {
    const char* member;
    Json::Value value;  // null: the member is left out
    const char* message;
  };
  Json::Value fourOrigins;
  for (int i = 0; i < 4; ++i) fourOrigins.append("https://service.example:8443");
  Json::Value otherFirst;
  otherFirst.append("https://mirror.example");
  const Fault faults[] = {
      {"serviceOrigin", Json::Value(), "\"serviceOrigin\": missing"},
      {"serviceOrigin", "http://service.example", "\"serviceOrigin\": not an https:// origin"},
      {"serviceOrigin", "https://service.example/path", "\"serviceOrigin\": an origin is scheme, host and port only"},
      {"serviceOrigin", 42, "\"serviceOrigin\": not a text"},
      {"webOrigins", fourOrigins, "\"webOrigins\": not a list of one to three origins"},
      {"webOrigins", otherFirst, "\"webOrigins\": the first origin must be serviceOrigin"},
      {"publicKey", Json::Value(), "\"publicKey\": missing"},
      {"publicKey", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "\"publicKey\": not a PKCS#1 RSA public key in PEM form"},
      {"caBundle", "missing.pem", "\"caBundle\": no such file: "},
  };
  for (const Fault& fault : faults) {
    Json::Value settings = Good();
    if (fault.value.isNull()) {
      settings.removeMember(fault.member);
    } else {
      settings[fault.member] = fault.value;
    }
    const fs::path file = Write(settings);
    try {
      LoadSettings(file);
      ADD_FAILURE() << fault.message << " was accepted";
    } catch (const SettingsError& error) {
      const std::string what = error.what();
      EXPECT_TRUE(what.starts_with(file.string() + ": ")) << what;
      EXPECT_NE(what.find(fault.message), std::string::npos) << what;
    }
  }
}

TEST_F(SettingsTest, MissingOrBrokenFileIsNamed) {
  const fs::path file = dir_ / kSettingsFileName;
  EXPECT_THROW(
      {
        try {
          LoadSettings(file);
        } catch (const SettingsError& error) {
          EXPECT_EQ(std::string(error.what()),
                    file.string() + ": cannot be read (the launcher's settings belong beside it)");
          throw;
        }
      },
      SettingsError);
  testing::WriteText(file, "{\"serviceOrigin\": ");
  try {
    LoadSettings(file);
    ADD_FAILURE() << "a cut file was accepted";
  } catch (const SettingsError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with(file.string() + ": not JSON: ")) << error.what();
  }
}

}  // namespace
}  // namespace lumacast::launcher
