// The launcher's settings file: defaults, and a clear message naming the
// file and the field for every fault.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <lumacast/devserver/passport.h>
#include <lumacast/setup/settings.h>

#include <lumacast/testing/setup.h>

namespace lumacast::setup {
namespace {

namespace fs = std::filesystem;

// SetUp takes the public key of the shared passport key file and writes a CA file beside the
// settings, for the tests that name one.
class SettingsTest : public core::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    devserver::PassportOptions options;
    options.keyFile = testing::SharedKeyFile();
    // The key file already exists once SharedKeyFile has run, so this passport loads that key
    // instead of making a new one.
    pem_ = devserver::Passport(options).PublicKeyPem();
    core::testing::WriteText(dir_ / "ca.pem", "a CA file\n");
  }

  // The smallest settings that load: only the two required members are set, and every other member
  // keeps its default.
  Json::Value Good() const {
    Json::Value settings;
    settings["serviceOrigin"] = "https://service.example:8443";
    settings["publicKey"] = pem_;
    return settings;
  }

  // Always writes the file under kSettingsFileName, overwriting the one before it, and returns its
  // path for LoadSettings.
  fs::path Write(const Json::Value& settings) const {
    const fs::path file = dir_ / kSettingsFileName;
    core::testing::WriteText(file, Json::writeString(Json::StreamWriterBuilder(), settings));
    return file;
  }

  std::string pem_;
};

TEST_F(SettingsTest, DefaultsFillWhatTheFileLeavesOut) {
  const Settings settings = LoadSettings(Write(Good()));
  EXPECT_EQ(settings.serviceOrigin, "https://service.example:8443");
  // With webOrigins left out, the list is the service origin alone.
  EXPECT_EQ(settings.webOrigins, std::vector<std::string>{"https://service.example:8443"});
  EXPECT_EQ(settings.publicKeyPem, pem_);
  EXPECT_TRUE(settings.caBundle.empty());
  EXPECT_EQ(settings.requestTimeLimit, std::chrono::seconds(30));
  EXPECT_EQ(settings.parallelDownloads, 8u);
  EXPECT_EQ(settings.downloadRateLimit, 0u);
  EXPECT_TRUE(settings.deltaUpdates);
  // The login URL is the service origin followed by the fixed passport login path.
  EXPECT_EQ(LoginUrl(settings), "https://service.example:8443/sys/v1/passport/login");
}

TEST_F(SettingsTest, CaBundleIsFoundBesideTheSettingsFile) {
  Json::Value settings = Good();
  settings["caBundle"] = "ca.pem";
  settings["webOrigins"].append("https://service.example:8443");
  settings["webOrigins"].append("https://mirror.example");
  const Settings loaded = LoadSettings(Write(settings));
  // A relative caBundle is resolved against the folder that holds the settings file.
  EXPECT_EQ(loaded.caBundle, dir_ / "ca.pem");
  EXPECT_EQ(loaded.webOrigins.size(), 2u);

  // Bracketed IPv6 hosts, ports at both ends of the range (1 and 65535), and an origin with no
  // port are all accepted.
  for (const char* origin : {"https://[::1]:8443", "https://127.0.0.1:1", "https://a.example:65535", "https://[::1]"}) {
    settings["serviceOrigin"] = origin;
    // The list is replaced rather than appended to, because the first entry has to equal the new
    // serviceOrigin.
    settings["webOrigins"] = Json::Value(Json::arrayValue);
    settings["webOrigins"].append(origin);
    // Every optional member is set to a value that is not its default, so the checks below prove
    // each one was read from the file.
    settings["requestTimeoutSeconds"] = 45;
    settings["parallelDownloads"] = 3;
    settings["downloadRateLimit"] = 4000000;
    settings["deltaUpdates"] = false;
    const Settings withOrigin = LoadSettings(Write(settings));
    EXPECT_FALSE(withOrigin.deltaUpdates) << origin;
    EXPECT_EQ(withOrigin.requestTimeLimit, std::chrono::seconds(45)) << origin;
    EXPECT_EQ(withOrigin.parallelDownloads, 3u) << origin;
    EXPECT_EQ(withOrigin.downloadRateLimit, 4000000u) << origin;
  }
}

TEST_F(SettingsTest, RepeatedAndUnknownMembersAreRefusedByName) {
  // toStyledString turns the PEM into a quoted and escaped JSON string that can be spliced into
  // raw text.
  const std::string key = Json::Value(pem_).toStyledString();
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"serviceOrigin twice",
       "{\"serviceOrigin\": \"https://a.example\", \"publicKey\": " + key +
           ", \"serviceOrigin\": \"https://b.example\"}",
       "not JSON: "},
      {"an unknown member",
       "{\"serviceOrigin\": \"https://a.example\", \"publicKey\": " + key + ", \"verifyTls\": false}",
       ": unknown member \"verifyTls\" (the settings are serviceOrigin, webOrigins, publicKey, caBundle, "
       "requestTimeoutSeconds, parallelDownloads, downloadRateLimit, deltaUpdates and releaseKeys)"},
      {"two unknown members",
       "{\"serviceOrigin\": \"https://a.example\", \"publicKey\": " + key + ", \"proxy\": 1, \"verifyTls\": false}",
       ": unknown member \"proxy\", \"verifyTls\" "},
      {"a NUL byte after the object",
       "{\"serviceOrigin\": \"https://a.example\", \"publicKey\": " + key + "}" + std::string(1, '\0') + "x",
       "not JSON: a NUL byte at offset "},
      {"nested past the reader's depth", "{\"serviceOrigin\": " + std::string(1001, '[') + "}", "not JSON: "},
  };
  // Written as raw text instead of through Write, because a repeated member or a NUL byte cannot
  // be produced with Json::Value.
  const fs::path file = dir_ / kSettingsFileName;
  for (const auto& c : cases) {
    core::testing::WriteText(file, c.text);
    try {
      LoadSettings(file);
      // Reached only when LoadSettings accepted the text without throwing.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const SettingsError& error) {
      // Only part of the message is checked: the file path comes before it, and the offset after a
      // NUL byte varies.
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

// An Ed25519 public key in PEM form, as release keys are written.
std::string Ed25519PublicKey() {
  // A new key is made on every call, so two calls give two different keys.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  // The data pointer refers into the BIO's own buffer, so the text is copied out before BIO_free
  // releases that buffer.
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

TEST_F(SettingsTest, ReleaseKeysArePemTextOrFilesBesideTheSettings) {
  // With no releaseKeys member, the list is empty.
  EXPECT_TRUE(LoadSettings(Write(Good())).releaseKeys.empty());
  const std::string text = Ed25519PublicKey();
  const std::string inFile = Ed25519PublicKey();
  core::testing::WriteText(dir_ / "release-key.pem", inFile);
  Json::Value settings = Good();
  settings["releaseKeys"].append(text);
  settings["releaseKeys"].append("release-key.pem");
  const Settings loaded = LoadSettings(Write(settings));
  // Text entries are kept as they are; a file entry is read from beside the settings file, and its
  // contents take that entry's place in the same order.
  EXPECT_EQ(loaded.releaseKeys, (std::vector<std::string>{text, inFile}));
  // Only entries that named a file are listed here, by the name written in the settings.
  EXPECT_EQ(loaded.releaseKeyFiles, std::vector<fs::path>{"release-key.pem"});
}

TEST_F(SettingsTest, EveryFaultNamesTheFileAndTheField) {
  struct Fault {
    const char* member;
    // null: the member is left out
    Json::Value value;  // null: the member is left out
    const char* message;
  };
  // Four entries is one more than the three a list of origins may hold.
  Json::Value fourOrigins;
  for (int i = 0; i < 4; ++i) fourOrigins.append("https://service.example:8443");
  Json::Value otherFirst;
  otherFirst.append("https://mirror.example");
  // Wraps a single value in a list, so a bad entry can be tested inside an otherwise well-formed
  // releaseKeys.
  auto list = [](const Json::Value& key) {
    Json::Value keys(Json::arrayValue);
    keys.append(key);
    return keys;
  };
  // A file that exists but holds no key, unlike missing.pem, which is not there at all.
  core::testing::WriteText(dir_ / "not-a-key.pem", "hello\n");
  const Fault faults[] = {
      {"serviceOrigin", Json::Value(), "\"serviceOrigin\": missing"},
      {"serviceOrigin", "http://service.example", "\"serviceOrigin\": not an https:// origin"},
      {"serviceOrigin", "https://service.example/path", "\"serviceOrigin\": an origin is scheme, host and port only"},
      {"serviceOrigin", 42, "\"serviceOrigin\": not a text"},
      {"serviceOrigin", "https://service.example:99999", "\"serviceOrigin\": the port is not a number from 1 to 65535"},
      {"serviceOrigin", "https://service.example:0", "\"serviceOrigin\": the port is not a number from 1 to 65535"},
      {"serviceOrigin", "https://service.example:", "\"serviceOrigin\": the port is not a number from 1 to 65535"},
      {"serviceOrigin", "https://service.example:84:43", "\"serviceOrigin\": the port is not a number from 1 to 65535"},
      {"serviceOrigin", "https://::::", "\"serviceOrigin\": no host after https://"},
      {"serviceOrigin", "https://[::1", "\"serviceOrigin\": an IPv6 host without its closing bracket"},
      {"serviceOrigin", "https://[]:80", "\"serviceOrigin\": not an IPv6 address in the brackets"},
      {"serviceOrigin", "https://[::1]x", "\"serviceOrigin\": the port is not a number from 1 to 65535"},
      {"serviceOrigin", "https://a]b", "\"serviceOrigin\": an IPv6 host belongs in brackets"},
      {"requestTimeoutSeconds", 0, "\"requestTimeoutSeconds\": not a whole number of seconds from 1 to 600"},
      {"requestTimeoutSeconds", 601, "\"requestTimeoutSeconds\": not a whole number of seconds from 1 to 600"},
      {"requestTimeoutSeconds", 2.5, "\"requestTimeoutSeconds\": not a whole number of seconds from 1 to 600"},
      {"requestTimeoutSeconds", "30", "\"requestTimeoutSeconds\": not a whole number of seconds from 1 to 600"},
      {"parallelDownloads", 0, "\"parallelDownloads\": not a whole number of files from 1 to 32"},
      {"parallelDownloads", 33, "\"parallelDownloads\": not a whole number of files from 1 to 32"},
      {"parallelDownloads", "4", "\"parallelDownloads\": not a whole number of files from 1 to 32"},
      {"downloadRateLimit", -1, "\"downloadRateLimit\": not a whole number of bytes a second, 0 (no limit) or from 32768"},
      {"downloadRateLimit", 32767, "\"downloadRateLimit\": not a whole number of bytes a second, 0 (no limit) or from 32768"},
      {"downloadRateLimit", "4M", "\"downloadRateLimit\": not a whole number of bytes a second, 0 (no limit) or from 32768"},
      {"deltaUpdates", 0, "\"deltaUpdates\": not true or false"},
      {"deltaUpdates", "false", "\"deltaUpdates\": not true or false"},
      {"webOrigins", fourOrigins, "\"webOrigins\": not a list of one to three origins"},
      {"webOrigins", otherFirst, "\"webOrigins\": the first origin must be serviceOrigin"},
      {"publicKey", Json::Value(), "\"publicKey\": missing"},
      {"publicKey", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "\"publicKey\": not a PKCS#1 RSA public key in PEM form"},
      {"caBundle", "missing.pem", "\"caBundle\": no such file: "},
      {"releaseKeys", Json::Value(Json::arrayValue), "\"releaseKeys\": not a list of one to sixteen keys"},
      {"releaseKeys", "key.pem", "\"releaseKeys\": not a list of one to sixteen keys"},
      {"releaseKeys", list(7), "\"releaseKeys\": not a text"},
      {"releaseKeys", list(pem_), "\"releaseKeys\": not an Ed25519 public key"},
      {"releaseKeys", list("missing.pem"), "missing.pem: cannot be read as a key file"},
      {"releaseKeys", list("not-a-key.pem"), "not-a-key.pem: not a public key in PEM form"},
      {"releaseKeys", list("../key.pem"), "\"releaseKeys\": a key file is named without folders"},
  };
  for (const Fault& fault : faults) {
    Json::Value settings = Good();
    // A null value means the fault is a missing member, so the member is removed from the good
    // settings instead of being set.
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
      // Every message must begin with the file's path and a colon, and name the field after that.
      EXPECT_TRUE(what.starts_with(file.string() + ": ")) << what;
      EXPECT_NE(what.find(fault.message), std::string::npos) << what;
    }
  }
}

TEST_F(SettingsTest, MissingOrBrokenFileIsNamed) {
  const fs::path file = dir_ / kSettingsFileName;
  // The inner catch checks the exact text and then rethrows, so that EXPECT_THROW still sees the
  // error type.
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
  // A file cut off partway through is reported as not JSON, with the file named in front.
  core::testing::WriteText(file, "{\"serviceOrigin\": ");
  try {
    LoadSettings(file);
    ADD_FAILURE() << "a cut file was accepted";
  } catch (const SettingsError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with(file.string() + ": not JSON: ")) << error.what();
  }
}

}  // namespace
}  // namespace lumacast::setup
