// Signed releases end to end: releases made and signed with lumacast-release,
// served by the development service, and the launcher core and
// lumacast-update installing only what a listed key signed, never an older
// or expired release; without keys the statement is not even fetched.
#include <ctime>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <lumacast/devserver/service.h>
#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/release_trust.h>
#include <lumacast/release/release.h>
#include <lumacast/release/sign.h>

#include <lumacast/testing/core.h>

#include "served_release.h"

namespace lumacast::core {
namespace {

using testing::Child;
using testing::LogCapture;
using testing::ReadText;
using testing::Snapshot;
using testing::Spawn;
using testing::WriteText;
namespace fs = std::filesystem;

// One day past the moment the test program computes this, so every release signed with the default
// expiry stays valid for the whole run. The release-tool test later reads this exact value back
// from a statement.
const int64_t kTomorrow = static_cast<int64_t>(std::time(nullptr)) + 86400;

// A fresh Ed25519 key pair as `name`.pem (private) and `name`.pub.pem.
void MakeKeyPair(const fs::path& dir, const std::string& name, const char* type = "ED25519") {
  // EVP_PKEY_Q_keygen takes a bit count as an extra argument for RSA (2048 here) but none for
  // Ed25519, so the type string picks which call is made.
  EVP_PKEY* key = std::string(type) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                             : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  // ASSERT_* in a void helper returns only from this helper on failure, so the calling test
  // carries on without the key files.
  ASSERT_NE(key, nullptr);
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  // A null cipher and null passphrase write the private key unencrypted, so SigningKey can load it
  // without a password.
  ASSERT_EQ(PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(PEM_write_bio_PUBKEY(pub, key), 1);
  // Each memory BIO's bytes are copied into a file and the BIO is then freed inside the loop. The
  // key itself is freed once, after both files exist.
  for (const auto& [bio, file] : {std::pair{priv, name + ".pem"}, std::pair{pub, name + ".pub.pem"}}) {
    char* data = nullptr;
    // BIO_get_mem_data points `data` into the BIO's own buffer, which is not NUL-terminated. That
    // is why the length is used, and why the copy must happen before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    WriteText(dir / file, std::string(data, static_cast<size_t>(length)));
    BIO_free(bio);
  }
  EVP_PKEY_free(key);
}

// Each test starts with three Ed25519 key pairs (one, two, stranger) in its temporary folder. It
// also gets a source tree holding top.txt and a 5000-byte bin/tool.dll, and an empty list of
// release keys.
class ReleaseTrustTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    HttpInit();
    // An empty header, so no Authorization header set by an earlier test is sent.
    SetAuthHeader("");
    // Failed attempts are retried after 1 ms, keeping refusal and fault cases fast.
    SetRetryBackoff(std::chrono::milliseconds(1));
    // The listed release keys live outside the fixture. They are cleared here and in TearDown so
    // keys listed by one test never reach the next.
    ClearReleaseKeys();
    for (const char* name : {"one", "two", "stranger"}) MakeKeyPair(dir_, name);
    WriteText(Src() / "top.txt", "release one\n");
    WriteText(Src() / "bin" / "tool.dll", std::string(5000, 'x'));
  }
  void TearDown() override {
    // The service serves files from dir_, so it is stopped before the base class removes the
    // temporary folder.
    service_.reset();
    ClearReleaseKeys();
    TempFolderTest::TearDown();
  }

  fs::path Src() const { return dir_ / "src"; }
  fs::path Out() const { return dir_ / "release"; }
  fs::path Root() const { return dir_ / "root"; }
  fs::path Key(const std::string& name) const { return dir_ / (name + ".pem"); }

  void UseKeys(std::initializer_list<const char*> names) {
    // Keys accumulate across calls; only ClearReleaseKeys empties the list.
    for (const char* name : names) AddReleaseKey(ReadText(dir_ / (std::string(name) + ".pub.pem")));
  }

  // Builds the release of Src() into Out() and signs it as `release`; keeps
  // a copy of the manifest and its statement to serve again later.
  void PublishSigned(uint64_t release, const std::string& key = "one", int64_t expires = kTomorrow) {
    release::BuildRelease(Src(), Out());
    // The statement binds the release number and its expiry time to the manifest bytes just built.
    release::SignRelease(Out(), release::SigningKey(Key(key)), {release, expires});
    // The next PublishSigned overwrites Out(). A copy of the manifest and its statement is kept
    // under r<release>, for example r2, so ServeAgain can put an older signed pair back in place.
    const fs::path copy = dir_ / ("r" + std::to_string(release));
    fs::create_directories(copy);
    for (const char* name : {"manifest.json", "manifest.json.sig"}) {
      fs::copy_file(Out() / name, copy / name, fs::copy_options::overwrite_existing);
    }
  }
  // Serves a kept release's manifest and statement again.
  void ServeAgain(uint64_t release) {
    for (const char* name : {"manifest.json", "manifest.json.sig"}) {
      fs::copy_file(dir_ / ("r" + std::to_string(release)) / name, Out() / name, fs::copy_options::overwrite_existing);
    }
  }

  void StartService(devserver::ContentFaults faults = {}) {
    // The old service is stopped before a new one starts on the same state folder.
    service_.reset();
    // ServeRelease also sets the CA bundle, metaUrl and cdnBase that the passes and UpdaterArgs
    // read.
    service_ = testing::ServeRelease(Out(), dir_ / "state", std::move(faults));
  }

  std::unique_ptr<Installer> NewInstaller() { return testing::NewInstaller(Root()); }

  // Manifest, check pass and download pass, as the launcher runs them.
  DownloadOutcome Update() {
    auto installer = NewInstaller();
    std::string reason;
    // EXPECT rather than ASSERT, so a failed step is reported and the download outcome is still
    // returned to the caller.
    EXPECT_EQ(LoadManifest(*installer, &reason), 0) << reason;
    EXPECT_EQ(CheckPass(*installer), 0);
    return DownloadPass(*installer);
  }

  std::string InstalledRecord() const {
    // An absent record reads as "none", which tests compare against when nothing may be recorded.
    return fs::exists(Root() / kInstalledReleaseName) ? ReadText(Root() / kInstalledReleaseName) : "none";
  }

  std::vector<std::string> UpdaterArgs() const {
    // metaUrl, cdnBase and the CA file come from the running service, so this must be called after
    // StartService.
    return {LUMACAST_UPDATE_EXE, "--manifest", metaUrl, "--content", cdnBase, "--root", Root().string(),
            "--ca", service_->CaFile().string(), "--retry-backoff-ms", "1"};
  }

  std::unique_ptr<devserver::DevService> service_;
};

TEST_F(ReleaseTrustTest, SignedReleaseInstallsAndRaisesTheRecordAnyListedKeyMaySign) {
  PublishSigned(1);
  StartService();
  UseKeys({"one"});
  ASSERT_TRUE(Update().ok);
  EXPECT_EQ(ReadText(Root() / "top.txt"), "release one\n");
  EXPECT_EQ(InstalledRecord(), "1\n");
  // Exactly one statement request: one is made for each manifest load when keys are listed.
  EXPECT_EQ(service_->Requests("manifest.json.sig"), 1);

  // Rotation: the old key and the new one are listed; the new one signs.
  WriteText(Src() / "top.txt", "release two\n");
  PublishSigned(2, "two");
  // Clearing first means the next list holds exactly one and two, as during a key rotation.
  ClearReleaseKeys();
  UseKeys({"one", "two"});
  ASSERT_TRUE(Update().ok);
  EXPECT_EQ(ReadText(Root() / "top.txt"), "release two\n");
  EXPECT_EQ(InstalledRecord(), "2\n");

  // The same release again (re-signed to renew its expiry) is not older.
  auto installer = NewInstaller();
  // Release 2 is installed and release 2 is served. An equal number is accepted, so only a
  // strictly lower number counts as older.
  EXPECT_EQ(LoadManifest(*installer), 0);
  EXPECT_EQ(installer->signedRelease, 2u);
}

TEST_F(ReleaseTrustTest, WithoutKeysTheStatementIsNotFetchedAndNothingIsRecorded) {
  release::BuildRelease(Src(), Out());
  // Any bytes at all are fine here; with no keys listed the file is never requested, as the count
  // below checks.
  WriteText(Out() / "manifest.json.sig", "anything at all");
  StartService();
  ASSERT_TRUE(Update().ok);
  EXPECT_EQ(service_->Requests("manifest.json.sig"), 0);
  EXPECT_EQ(InstalledRecord(), "none");
  // Two entries means top.txt and bin/tool.dll only, with no installed-release record written.
  EXPECT_EQ(Snapshot(Root()).size(), 2u);
}

// Each case leaves OUT in a state a listed key must not accept; the manifest
// is refused with its check named in the log and the root left as it was.
TEST_F(ReleaseTrustTest, EveryRefusalNamesItsCheckAndLeavesTheRootAlone) {
  WriteText(Src() / "top.txt", "release one\n");
  PublishSigned(1);
  // Release 1's manifest is parsed before release 2 overwrites Out(), so one of its entries can be
  // spliced into release 2's manifest later.
  const Json::Value firstManifest = [&] {
    Json::Value manifest;
    std::istringstream(ReadText(Out() / "manifest.json")) >> manifest;
    return manifest;
  }();
  WriteText(Src() / "top.txt", "release two\n");
  PublishSigned(2);
  StartService();
  UseKeys({"one"});
  ASSERT_TRUE(Update().ok);  // release 2 installed
  const std::map<std::string, std::string> installed = Snapshot(Root());
  ASSERT_EQ(InstalledRecord(), "2\n");

  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* refusal;
  };
  // Read from the kept copy, which stays release 2's statement even after a case rewrites Out().
  const std::string statement2 = ReadText(dir_ / "r2" / "manifest.json.sig");
  const std::vector<Case> cases = {
      {"unsigned release", [&] { fs::remove(Out() / "manifest.json.sig"); }, "no signed statement at "},
      {"signed by an unlisted key", [&] { PublishSigned(3, "stranger"); },
       "the statement is not signed by any listed release key"},
      {"an entry replaced by one of another signed release",
       [&] {
         ServeAgain(2);
         Json::Value manifest;
         std::istringstream(ReadText(Out() / "manifest.json")) >> manifest;
         // A genuinely signed entry from release 1 inside release 2's manifest still changes the
         // manifest bytes, which release 2's statement does not cover.
         manifest["files"]["top.txt"] = firstManifest["files"]["top.txt"];
         WriteText(Out() / "manifest.json", Json::writeString(Json::StreamWriterBuilder(), manifest));
       },
       "the statement of release 2 covers other manifest bytes than those fetched"},
      {"a statement of other manifest bytes",
       [&] {
         ServeAgain(1);
         // Release 1's manifest paired with release 2's statement: the number is new enough, but
         // the covered bytes differ.
         WriteText(Out() / "manifest.json.sig", statement2);
       },
       "the statement of release 2 covers other manifest bytes than those fetched"},
      {"an older signed release served again", [&] { ServeAgain(1); },
       "release 1 is older than release 2, installed in this root"},
      {"an expired release", [&] { PublishSigned(4, "one", static_cast<int64_t>(std::time(nullptr)) - 60); },
       "release 4 expired at "},
      {"a truncated statement",
       [&] {
         ServeAgain(2);
         WriteText(Out() / "manifest.json.sig", statement2.substr(0, statement2.size() - 40));
       },
       "the statement is not in its form"},
      {"a statement with bytes after it",
       [&] {
         ServeAgain(2);
         WriteText(Out() / "manifest.json.sig", statement2 + "\n");
       },
       "the statement is not in its form: bytes after the signature line"},
      {"a signature changed in one digit",
       [&] {
         ServeAgain(2);
         std::string changed = statement2;
         // One character near the end is set to '0' or '1', whichever differs from it. The form
         // stays valid, so the refusal must come from the signature check.
         changed[changed.size() - 2] = changed[changed.size() - 2] == '0' ? '1' : '0';
         WriteText(Out() / "manifest.json.sig", changed);
       },
       "the statement is not signed by any listed release key"},
      {"an oversized statement",
       [&] {
         ServeAgain(2);
         // 70000 extra bytes push the statement past the 65536-byte limit named in the expected
         // refusal.
         WriteText(Out() / "manifest.json.sig", statement2 + std::string(70000, ' '));
       },
       "the signed statement is larger than 65536 bytes"},
      {"a damaged record in the root",
       [&] {
         ServeAgain(2);
         // The record must hold a bare number; "2x" is refused rather than read as 2.
         WriteText(Root() / kInstalledReleaseName, "2x\n");
       },
       "the record of the installed release (installed-release) is damaged"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The service reads Out() as it is at each request, so a case can change what is served
    // without restarting it.
    test.prepare();
    LogCapture log;
    auto installer = NewInstaller();
    std::string reason;
    EXPECT_EQ(LoadManifest(*installer, &reason), -1);
    EXPECT_NE(reason.find(test.refusal), std::string::npos) << reason;
    EXPECT_TRUE(log.Contains(std::string("release check failed: ") + test.refusal));
    EXPECT_TRUE(installer->manifest.isNull());
    // A refusal leaves neither a manifest nor a release number behind for the passes to use.
    EXPECT_EQ(installer->signedRelease, 0u);
    std::map<std::string, std::string> now = Snapshot(Root());
    // The record file is left out of the comparison because the damaged-record case writes it
    // itself.
    now.erase(kInstalledReleaseName);
    std::map<std::string, std::string> before = installed;
    before.erase(kInstalledReleaseName);
    EXPECT_EQ(now, before);
    // Every case starts with release 2 recorded, so the "older" and damaged-record cases see the
    // same starting state whatever ran before them.
    WriteText(Root() / kInstalledReleaseName, "2\n");
  }
}

TEST_F(ReleaseTrustTest, HighestReleaseSurvivesAFailedInstallAndIsNotRaisedByOne) {
  PublishSigned(1);
  WriteText(Src() / "top.txt", "release two\n");
  PublishSigned(2);
  StartService();
  UseKeys({"one"});
  ASSERT_TRUE(Update().ok);
  ASSERT_EQ(InstalledRecord(), "2\n");

  WriteText(Src() / "top.txt", "release three\n");
  PublishSigned(3);
  devserver::ContentFaults faults;
  // top.txt is served wrong on every attempt, so the download pass fails after release 3's
  // manifest was accepted.
  faults.corrupt = {"top.txt"};
  StartService(faults);
  EXPECT_FALSE(Update().ok);
  // The record is raised only after an install completes. A release accepted but not installed
  // leaves it at 2, not 3 or 2+1.
  EXPECT_EQ(InstalledRecord(), "2\n");
  EXPECT_EQ(ReadText(Root() / "top.txt"), "release two\n");

  // Still 2: release 1 stays refused, release 3 installs once served whole.
  StartService();
  ServeAgain(1);
  auto installer = NewInstaller();
  // Release 1 is still below the recorded 2 and stays refused.
  EXPECT_EQ(LoadManifest(*installer), -1);
  ServeAgain(3);
  ASSERT_TRUE(Update().ok);
  EXPECT_EQ(InstalledRecord(), "3\n");
  EXPECT_EQ(ReadText(Root() / "top.txt"), "release three\n");
}

TEST_F(ReleaseTrustTest, CommandLineUpdaterTakesKeysAndRefusesAnUnsignedRelease) {
  release::BuildRelease(Src(), Out());
  StartService();
  std::vector<std::string> args = UpdaterArgs();
  args.insert(args.end(), {"--release-key", (dir_ / "one.pub.pem").string(), "--verbose"});
  // The updater was given one's key and the release has no statement, so it exits with status 1
  // and leaves the root empty.
  Child unsigned_ = Spawn(args, dir_, "unsigned");
  EXPECT_EQ(unsigned_.Wait(), 1);
  EXPECT_NE(unsigned_.Err().find("release check failed: no signed statement at "), std::string::npos)
      << unsigned_.Err();
  EXPECT_NE(unsigned_.Err().find("error: cannot use the manifest "), std::string::npos) << unsigned_.Err();
  EXPECT_TRUE(Snapshot(Root()).empty());

  PublishSigned(1, "two");
  std::vector<std::string> twoKeys = args;
  // Both keys are listed; the release signed by two is accepted.
  twoKeys.insert(twoKeys.end(), {"--release-key", (dir_ / "two.pub.pem").string()});
  Child good = Spawn(twoKeys, dir_, "good");
  EXPECT_EQ(good.Wait(), 0) << good.Err();
  EXPECT_EQ(InstalledRecord(), "1\n");

  // A key file that is not an Ed25519 public key is a usage error, before
  // anything is fetched; a private key is never echoed.
  MakeKeyPair(dir_, "rsa", "RSA");
  const std::string privateKey = ReadText(Key("one"));
  const auto manifestRequests = service_->Requests("manifest.json");
  // In order: a private key, an RSA public key, a file that does not exist, and plain text. Each
  // one must give exit status 2.
  for (const fs::path& bad : {Key("one"), dir_ / "rsa.pub.pem", dir_ / "missing.pem", Src() / "top.txt"}) {
    std::vector<std::string> badArgs = UpdaterArgs();
    badArgs.insert(badArgs.end(), {"--release-key", bad.string()});
    Child usage = Spawn(badArgs, dir_, "usage");
    EXPECT_EQ(usage.Wait(), 2) << bad;
    EXPECT_NE(usage.Err().find("--release-key "), std::string::npos) << usage.Err();
    // A slice of one's private PEM must not appear in any error message.
    EXPECT_EQ(usage.Err().find(privateKey.substr(30, 40)), std::string::npos);
  }
  // Usage errors come before any network access, so the manifest request count is unchanged.
  EXPECT_EQ(service_->Requests("manifest.json"), manifestRequests);
}

TEST_F(ReleaseTrustTest, ReleaseToolRefusesWhatIsNotAnEd25519PrivateKeyAndNumbersItsReleases) {
  MakeKeyPair(dir_, "rsa", "RSA");
  const std::string privateKey = ReadText(dir_ / "rsa.pem");
  for (const fs::path& bad : {dir_ / "one.pub.pem", dir_ / "rsa.pem", Src() / "top.txt", dir_ / "missing.pem"}) {
    try {
      release::SigningKey key(bad);
      ADD_FAILURE() << bad << " was taken as a signing key";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(bad.string()), std::string::npos) << what;
      // The error names the bad path but must not echo the RSA private key's contents.
      EXPECT_EQ(what.find(privateKey.substr(40, 40)), std::string::npos);
    }
  }
  // Numbers: one more than the last in OUT, or the one asked for (not lower).
  EXPECT_EQ(release::NextReleaseNumber(Out(), 0), 1u);
  PublishSigned(5);
  EXPECT_EQ(release::LastReleaseNumber(Out()), 5u);
  EXPECT_EQ(release::NextReleaseNumber(Out(), 0), 6u);
  // An asked-for number equal to the last one is allowed (re-signing release 5). A lower one, such
  // as 4, throws.
  EXPECT_EQ(release::NextReleaseNumber(Out(), 5), 5u);
  EXPECT_THROW(release::NextReleaseNumber(Out(), 4), std::runtime_error);
  ReleaseStatement statement;
  std::string problem;
  ASSERT_TRUE(ParseStatement(ReadText(Out() / "manifest.json.sig"), statement, problem)) << problem;
  EXPECT_EQ(statement.release, 5u);
  EXPECT_EQ(statement.expires, kTomorrow);
  // No private key material anywhere in OUT.
  for (auto it = fs::recursive_directory_iterator(Out()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) {
      EXPECT_EQ(ReadText(it->path()).find("PRIVATE KEY"), std::string::npos) << it->path();
    }
  }

  // Accepted units are s, m, h and d, as whole positive numbers. For example, 3650d = 3650 × 86400
  // = 315360000 s is accepted, while 3651d is refused as over the limit. Zero, a missing number,
  // an unknown unit, a sign, a fraction and the empty string are refused.
  const std::vector<std::pair<std::string, int64_t>> durations = {
      {"90s", 90}, {"15m", 900}, {"12h", 43200}, {"30d", 2592000}, {"0d", -1}, {"d", -1},
      {"5w", -1},  {"-5d", -1},  {"1.5h", -1},   {"", -1},         {"3650d", 315360000}, {"3651d", -1}, {"99999999999d", -1}};
  for (const auto& [text, seconds] : durations) {
    EXPECT_EQ(release::ParseDuration(text).value_or(-1), seconds) << text;
  }
}

TEST_F(ReleaseTrustTest, StatementUrlAndReleaseKeysAndTheReservedName) {
  EXPECT_EQ(StatementUrl("https://cdn.example/r/manifest.json"), "https://cdn.example/r/manifest.json.sig");
  // ".sig" is added to the path part, before any query or fragment.
  EXPECT_EQ(StatementUrl("https://cdn.example/manifest.json?v=3#x"), "https://cdn.example/manifest.json.sig?v=3#x");
  EXPECT_EQ(ReleaseKeyProblem(ReadText(dir_ / "one.pub.pem")), "");
  MakeKeyPair(dir_, "rsa", "RSA");
  EXPECT_EQ(ReleaseKeyProblem(ReadText(dir_ / "rsa.pub.pem")), "not an Ed25519 public key");
  // A private-key PEM is refused as a listed key even though it can yield an Ed25519 public key.
  EXPECT_NE(ReleaseKeyProblem(ReadText(Key("one"))), "");  // a private key is not a listed key
  EXPECT_NE(ReleaseKeyProblem("hello"), "");
  // The reserved name is matched regardless of letter case at the top level.
  for (const char* name : {"installed-release", "Installed-Release"}) {
    std::string why;
    EXPECT_FALSE(ManifestRelPath(name, &why)) << name;
    EXPECT_EQ(why, "reserved for the updater");
  }
  // In a subfolder the same name is an ordinary file name and is accepted.
  EXPECT_TRUE(ManifestRelPath("bin\\installed-release"));
}

}  // namespace
}  // namespace lumacast::core
