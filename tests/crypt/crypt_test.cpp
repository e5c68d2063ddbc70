// The login's cryptography against the service's side of it, and the
// engine class from adapter names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lumacast/devserver/passport.h>
#include <lumacast/crypt/crypt.h>
#include <lumacast/core/digest.h>

#include <lumacast/testing/setup.h>

namespace lumacast::crypt {
namespace {

using core::testing::LogCapture;

struct GpuCase {
  std::vector<std::string> adapters;
  const char* engine;
};

TEST(EngineClassTest, HighestClassOfAllAdaptersWins) {
  // Names that match nothing, such as the 1050 Ti and 4090 rows, and an empty list all give
  // FaceOnly. The two-adapter rows list the same pair in both orders and expect the same class.
  const GpuCase cases[] = {
      {{"NVIDIA GeForce GTX 1050 Ti"}, "FaceOnly"},
      {{"NVIDIA GeForce GTX 1060 6GB"}, "RelCC61"},
      {{"NVIDIA GeForce GTX 1660"}, "RelCC75F32"},
      {{"NVIDIA GeForce RTX 3060"}, "RelCC86"},
      {{"NVIDIA GeForce RTX 4090"}, "FaceOnly"},
      {{"NVIDIA GeForce RTX 2080", "NVIDIA GeForce GTX 1080"}, "RelCC75"},
      {{"NVIDIA GeForce GTX 1080", "NVIDIA GeForce RTX 2080"}, "RelCC75"},
      {{"NVIDIA RTX A6000"}, "RelCC86"},
      {{"NVIDIA Quadro RTX 5000"}, "RelCC75"},
      {{"nvidia geforce rtx 3060"}, "FaceOnly"},  // the search is case-sensitive
      {{"Intel(R) UHD Graphics 630", "NVIDIA GeForce GTX 1660 SUPER"}, "RelCC75F32"},
      {{}, "FaceOnly"},
  };
  for (const GpuCase& c : cases) {
    EXPECT_EQ(EngineClass(c.adapters), c.engine) << ::testing::PrintToString(c.adapters);
  }
}

TEST(EngineClassTest, ClassifyGpuLogsEveryAdapter) {
  LogCapture log;
  // ClassifyGpu returns the class and logs one line per adapter, including names that match no
  // class, such as llvmpipe.
  EXPECT_EQ(ClassifyGpu({"NVIDIA GeForce RTX 3060", "llvmpipe"}), "RelCC86");
  EXPECT_TRUE(log.Contains("[v]: gpu: NVIDIA GeForce RTX 3060\n"));
  EXPECT_TRUE(log.Contains("[v]: gpu: llvmpipe\n"));
}

class CryptTest : public ::testing::Test {
 protected:
  // One Passport built from the shared key file serves every test in the suite. Requests encrypted
  // here are opened by it, and responses it seals are recovered here.
  static void SetUpTestSuite() {
    devserver::PassportOptions options;
    options.keyFile = setup::testing::SharedKeyFile();
    passport_ = new devserver::Passport(options);
  }
  static void TearDownTestSuite() { delete passport_; }

  // The output is sized by EncryptedSize before the call, and the count written must equal that
  // size. The result is hex, two digits per byte.
  static std::string Encrypt(const std::string& text) {
    std::string out(EncryptedSize(text.size()), '\0');
    const int64_t written = EncryptRequest(passport_->PublicKeyPem(), reinterpret_cast<const uint8_t*>(text.data()),
                                           text.size(), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(written, static_cast<int64_t>(out.size()));
    return core::HexEncode(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  }
  // A failed recovery yields an empty ByteBuffer. It is reported as "<no buffer>" so a failure
  // cannot be mistaken for a recovered empty string.
  static std::string Decrypt(const std::string& hex, const std::string& pem) {
    const core::ByteBuffer text = DecryptResponse(pem, hex);
    return text ? std::string(reinterpret_cast<const char*>(text.data.get()), static_cast<size_t>(text.length))
                : std::string("<no buffer>");
  }

  static devserver::Passport* passport_;
};

devserver::Passport* CryptTest::passport_ = nullptr;

TEST_F(CryptTest, RequestChunksOf234BytesBecome256ByteBlocksTheServiceOpens) {
  const struct {
    size_t length;
    size_t hexDigits;
  } cases[] = {{1, 512}, {234, 512}, {235, 1024}, {468, 1024}, {469, 1536}};
  for (const auto& c : cases) {
    std::string text(c.length, 'x');
    // Cycling through the alphabet makes neighbouring positions differ, so a chunk put back in the
    // wrong place would not open to the same text.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string body = Encrypt(text);
    EXPECT_EQ(body.size(), c.hexDigits) << c.length;
    EXPECT_EQ(body.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(passport_->Open(body), text) << c.length;
  }
}

TEST_F(CryptTest, EncryptionIsRandomisedSoEqualRequestsDiffer) {
  EXPECT_NE(Encrypt("same text"), Encrypt("same text"));
}

TEST_F(CryptTest, SignedBlocksRecoverWithThePublicKey) {
  // Lengths run from one byte to several blocks. At every length Seal's hex is whole 512-digit
  // blocks, and recovering with the public key must give back the exact text.
  for (const size_t length : {size_t{1}, size_t{245}, size_t{246}, size_t{1000}}) {
    const std::string text(length, 'r');
    const std::string hex = passport_->Seal(text);
    EXPECT_EQ(hex.size() % 512, 0u);
    EXPECT_EQ(Decrypt(hex, passport_->PublicKeyPem()), text) << length;
  }
}

TEST_F(CryptTest, ResponsesThatDoNotRecoverFail) {
  const std::string good = passport_->Seal("{\"code\":0}");
  std::string flipped = good;
  // Digit 100 is toggled between '0' and '1', and any other digit becomes '0', so exactly one hex
  // digit inside the first block changes.
  flipped[100] = flipped[100] == '0' ? '1' : '0';
  // A Passport built from default options instead of the shared key file, used here only for its
  // public key.
  devserver::Passport stranger({});
  const struct {
    const char* name;
    std::string hex;
    std::string pem;
    bool openSslLine;  // the failure is one OpenSSL reports
  } cases[] = {
      {"odd length", good.substr(1), "not a key at all", false},
      {"not hex", std::string(512, 'g'), passport_->PublicKeyPem(), false},
      {"a flipped digit", flipped, passport_->PublicKeyPem(), true},
      {"another service's key", good, stranger.PublicKeyPem(), true},
      {"a block cut short", good.substr(0, 510), passport_->PublicKeyPem(), true},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row, so one row's OpenSSL lines cannot satisfy the next row's
    // check.
    LogCapture log;
    EXPECT_EQ(Decrypt(c.hex, c.pem), "<no buffer>") << c.name;
    EXPECT_EQ(log.Contains("encryptPubRSA") || log.Contains("crypt.cpp"), c.openSslLine) << c.name;
  }
}

TEST_F(CryptTest, PublicKeyCheckWantsPkcs1Rsa2048) {
  // An empty string from CheckPublicKey means the key passed; any other text is the reason it did
  // not.
  EXPECT_EQ(CheckPublicKey(passport_->PublicKeyPem()), "");
  // The PEM's length pins its exact form, not just that it parses.
  EXPECT_EQ(passport_->PublicKeyPem().size(), 426u);
  EXPECT_NE(CheckPublicKey("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n"), "");
  EXPECT_NE(CheckPublicKey(""), "");
}

}  // namespace
}  // namespace lumacast::crypt
