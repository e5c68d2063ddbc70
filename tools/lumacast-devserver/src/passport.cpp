/*
 * Implements a development login endpoint. The client sends its JSON request as hex of 256-byte
 * blocks encrypted to the RSA public key, and Open decrypts them. Answer then checks the account
 * and password against PBKDF2 records read from an accounts file, and Seal returns the JSON reply
 * as hex of PKCS#1 type-1 blocks made with the private key, which a holder of the public key can
 * recover. The key and the accounts are loaded once, at construction. Failed attempts per account
 * and the last request text live under mutex_. AddAccount writes the accounts file, and
 * LauncherSettingsText builds the launcher's JSON settings.
 */
#include "lumacast/devserver/passport.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace lumacast::devserver {

namespace fs = std::filesystem;

namespace {

// Open rejects any body that is not a whole number of blocks of this size.
constexpr size_t kBlock = 256;          // 2048-bit modulus
// For example, a 600-byte reply becomes three blocks (245 + 245 + 110 bytes), which is 768 bytes
// or 1536 hex characters.
constexpr size_t kSignedText = kBlock - 11;  // room left by type-1 padding
// Checked before hex decoding, so an accepted body holds at most 32768 bytes, or 128 blocks.
constexpr size_t kMaxBody = 64 * 1024;  // a login request is a few blocks
// Once attempts_ holds this many records, each new failure first drops the records whose lockout
// has run out; records still inside their lockout are kept.
constexpr size_t kMaxAttemptRecords = 10000;

// Appends OpenSSL's queued error text to the message. Being noreturn, it lets callers skip a
// return after calling it.
[[noreturn]] void Fail(const std::string& what) { ThrowOpenSslError("passport", what); }

struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Lower-case, with two digits per byte and the high nibble first; for example, {0x0f, 0xa0} gives
// "0fa0".
std::string ToHex(const std::vector<unsigned char>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// Returns nullopt for an odd length or any non-hex character. Empty input gives an empty vector
// without calling OpenSSL. With '\0' as the separator, OpenSSL expects bare digit pairs.
std::optional<std::vector<unsigned char>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(hex.size() / 2);
  size_t written = 0;
  // The C call needs a NUL-terminated string, which string_view does not guarantee.
  const std::string text(hex);
  if (!bytes.empty() && OPENSSL_hexstr2buf_ex(bytes.data(), bytes.size(), &written, text.c_str(), '\0') != 1) {
    return std::nullopt;
  }
  return bytes;
}

// Only a 2048-bit RSA key is accepted, because kBlock and kSignedText assume that size.
PkeyPtr ReadPrivateKey(const fs::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) throw std::runtime_error("passport: cannot open " + path.string());
  PkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (key == nullptr) Fail("reading " + path.string());
  if (!EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_bits(key.get()) != 2048) {
    throw std::runtime_error("passport: " + path.string() + " is not a 2048-bit RSA key");
  }
  return key;
}

PkeyPtr MakeRsaKey() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
  if (key == nullptr) Fail("key generation");
  return key;
}

// Produces a 32-byte PBKDF2-HMAC-SHA256 output, which is the hash length PasswordMatches requires.
std::vector<unsigned char> Pbkdf2(const std::string& password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> hash(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(hash.size()),
                        hash.data()) != 1) {
    Fail("PBKDF2");
  }
  return hash;
}

// "iterations:salt:hash" against `password`, in time independent of where
// the hashes differ.
bool PasswordMatches(const std::string& record, const std::string& password) {
  const size_t colon1 = record.find(':');
  const size_t colon2 = record.find(':', colon1 + 1);
  if (colon1 == std::string::npos || colon2 == std::string::npos) return false;
  // Splits at the first two colons. Text before the first colon that is not a number gives atoi 0,
  // and the check below then fails the record.
  const int iterations = std::atoi(record.substr(0, colon1).c_str());
  const auto salt = FromHex(std::string_view(record).substr(colon1 + 1, colon2 - colon1 - 1));
  const auto hash = FromHex(std::string_view(record).substr(colon2 + 1));
  if (iterations < 1 || !salt || !hash || hash->size() != 32) return false;
  const std::vector<unsigned char> computed = Pbkdf2(password, *salt, iterations);
  return CRYPTO_memcmp(computed.data(), hash->data(), hash->size()) == 0;
}

// Maps each account to its "iterations:salt:hash" record. An empty path gives no accounts, so
// every login fails. Blank lines and lines starting with '#' are skipped, and a later line for the
// same account replaces an earlier one.
std::map<std::string, std::string> ReadAccounts(const fs::path& path) {
  std::map<std::string, std::string> accounts;
  if (path.empty()) return accounts;
  std::ifstream file(path);
  if (!file) throw std::runtime_error("passport: cannot read the accounts file " + path.string());
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    // The account is everything before the last three fields.
    size_t iterAt = line.size();
    // Searches back from the end for three colons, so the account part may itself contain colons;
    // for example, "a:b:100:s:h" gives the account "a:b" and the record "100:s:h".
    for (int field = 0; field < 3 && iterAt != std::string::npos && iterAt > 0; ++field) {
      iterAt = line.rfind(':', iterAt - 1);
    }
    // Fewer than three colons, or an empty account (third colon from the end at position 0), is a
    // format error that names the line number.
    if (iterAt == std::string::npos || iterAt == 0 || iterAt == line.size()) {
      throw std::runtime_error("passport: " + path.string() + ":" + std::to_string(number) +
                               ": not \"account:iterations:salt:hash\"");
    }
    accounts[line.substr(0, iterAt)] = line.substr(iterAt + 1);
  }
  return accounts;
}

Json::Value Reply(int code, const char* msg) {
  Json::Value reply;
  reply["code"] = code;
  reply["msg"] = msg;
  return reply;
}

// The bytes come from RAND_bytes and are returned as 2 × bytes hex characters.
std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) Fail("random bytes");
  return ToHex(random);
}

}  // namespace

// An existing key file is read. Otherwise a new key is made and, if a path was given, saved there
// along with any missing directories, so later runs load the same key.
Passport::Passport(PassportOptions options) : options_(std::move(options)) {
  if (!options_.keyFile.empty() && fs::exists(options_.keyFile)) {
    key_ = ReadPrivateKey(options_.keyFile);
  } else {
    key_ = MakeRsaKey();
    if (!options_.keyFile.empty()) {
      if (options_.keyFile.has_parent_path()) fs::create_directories(options_.keyFile.parent_path());
      WriteKeyPem(options_.keyFile, key_.get());
    }
  }
  accounts_ = ReadAccounts(options_.accountsFile);
  // The decoy record uses the first account's iteration count, so checking an unknown name hashes
  // about as much as checking a known one. With no accounts it uses 1. Its salt and hash are
  // random.
  const std::string iterations = accounts_.empty() ? "1" : accounts_.begin()->second.substr(0, accounts_.begin()->second.find(':'));
  unknownAccount_ = iterations + ":" + RandomHex(16) + ":" + RandomHex(32);
}

std::string Passport::PublicKeyPem() const {
  // The "type-specific" structure makes the encoder write the RSA key in its own form rather than
  // as SubjectPublicKeyInfo.
  std::unique_ptr<OSSL_ENCODER_CTX, void (*)(OSSL_ENCODER_CTX*)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr),
      &OSSL_ENCODER_CTX_free);
  unsigned char* data = nullptr;
  size_t length = 0;
  if (encoder == nullptr || OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1) Fail("public key PEM");
  std::string pem(reinterpret_cast<const char*>(data), length);
  // The buffer was allocated by the encoder and is freed after being copied into pem.
  OPENSSL_free(data);
  return pem;
}

// Cuts the text into slices of up to 245 bytes and signs each one with the private key into a
// 256-byte block. The blocks are joined and hex-encoded. Empty text gives an empty string.
std::string Passport::Seal(std::string_view text) const {
  CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    Fail("signing set-up");
  }
  std::vector<unsigned char> sealed;
  for (size_t at = 0; at < text.size(); at += kSignedText) {
    const size_t count = std::min(kSignedText, text.size() - at);
    unsigned char block[kBlock];
    size_t length = sizeof block;
    // With no digest set, PKCS#1 signing pads the bytes as they are (type 1).
    if (EVP_PKEY_sign(ctx.get(), block, &length, reinterpret_cast<const unsigned char*>(text.data() + at), count) !=
        1) {
      Fail("signing");
    }
    sealed.insert(sealed.end(), block, block + length);
  }
  return ToHex(sealed);
}

std::optional<std::string> Passport::Open(std::string_view body) const {
  const auto bytes = FromHex(body);
  // Accepts only hex of one or more whole 256-byte blocks.
  if (!bytes || bytes->empty() || bytes->size() % kBlock != 0) return std::nullopt;
  CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    Fail("decryption set-up");
  }
  std::string text;
  // Each block is decrypted on its own and the plaintexts are joined in order. A single bad block
  // fails the whole body.
  for (size_t at = 0; at < bytes->size(); at += kBlock) {
    unsigned char plain[kBlock];
    size_t length = sizeof plain;
    if (EVP_PKEY_decrypt(ctx.get(), plain, &length, bytes->data() + at, kBlock) != 1) {
      // Clears the error queue so this failure does not show up in a later ThrowOpenSslError
      // message.
      ERR_clear_error();
      return std::nullopt;
    }
    text.append(reinterpret_cast<const char*>(plain), length);
  }
  return text;
}

// Holds the decrypted text of the latest request that parsed with a string account and password.
std::string Passport::LastRequest() const {
  std::lock_guard lock(mutex_);
  return lastRequest_;
}

// Checks the lockout, then the password, then updates the failure record. The hashing runs outside
// the lock, so concurrent logins do not wait on each other's PBKDF2.
Json::Value Passport::Answer(const std::string& requestText, const std::string& origin) {
  Json::Value request;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(requestText.data(), requestText.data() + requestText.size(), &request, &errors) ||
      !request.isObject() || !request["account"].isString() || !request["password"].isString()) {
    return Reply(kBadRequest, "请求无效");
  }
  const std::string account = request["account"].asString();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    lastRequest_ = requestText;
    const auto it = attempts_.find(account);
    // For example, with maxFailures 5 and lockout 60 s, a try 30 s after the fifth failure is
    // refused without any hashing.
    if (it != attempts_.end() && it->second.failures >= options_.maxFailures &&
        now - it->second.last < options_.lockout) {
      return Reply(kTooManyAttempts, "尝试次数过多，请稍后再试");
    }
  }
  const auto found = accounts_.find(account);
  // An unknown account costs the same hashing as a known one.
  const bool known = found != accounts_.end();
  // Putting known after the call keeps the hashing from being skipped for unknown accounts.
  const bool matches = PasswordMatches(known ? found->second : unknownAccount_, request["password"].asString()) && known;
  // The lock is taken again, so attempts_ may have changed since the lockout check above.
  std::lock_guard lock(mutex_);
  if (!matches) {
    if (attempts_.size() >= kMaxAttemptRecords) {
      std::erase_if(attempts_, [&](const auto& entry) { return now - entry.second.last >= options_.lockout; });
    }
    Attempts& attempts = attempts_[account];
    // A failure that comes a full lockout period after the previous one starts a fresh count; for
    // example, with lockout 60 s, a failure 2 minutes later sets failures to 1.
    if (now - attempts.last >= options_.lockout) attempts.failures = 0;
    ++attempts.failures;
    attempts.last = now;
    return Reply(kWrongPassword, "账号或密码错误");
  }
  // A success clears the account's failure record.
  attempts_.erase(account);
  Json::Value reply = Reply(0, "ok");
  // The token is random and is not stored anywhere here.
  reply["data"]["token"] = RandomHex(32);
  reply["data"]["cdn_domain"] = origin + options_.contentPath;
  reply["data"]["meta_file"] = origin + options_.manifestPath;
  return reply;
}

void Passport::AddRoutes(httplib::Server& server, std::function<std::string()> origin) {
  // origin is called on each request rather than once when the route is added.
  server.Post("/sys/v1/passport/login", [this, origin](const httplib::Request& request, httplib::Response& response) {
    // Bodies over kMaxBody are refused before any hex decoding. Only a body that fails to decrypt
    // gets this plain 400; bad JSON and wrong passwords still get a sealed reply carrying a code.
    const std::optional<std::string> text =
        request.body.size() <= kMaxBody ? Open(request.body) : std::nullopt;
    if (!text) {
      response.status = 400;
      response.set_content("the request does not decrypt\n", "text/plain");
      return;
    }
    response.set_content(Seal(Json::writeString(Json::StreamWriterBuilder(), Answer(*text, origin()))), "text/plain");
  });
}

// Adds or replaces one account's record, using a new 16-byte salt. The whole file is rewritten,
// sorted by name, into a ".part" file, which is then renamed over the original. Comment and blank
// lines in the old file are not carried over, because ReadAccounts drops them.
void AddAccount(const fs::path& accountsFile, const std::string& account, const std::string& password,
                int iterations) {
  // Each rule keeps the name readable by ReadAccounts: a '#' at the start would turn the line into
  // a comment, and a line break would split the record.
  if (account.empty() || account.find_first_of(":\r\n") != std::string::npos || account[0] == '#') {
    throw std::runtime_error("passport: an account name holds no ':', '#' at its start or line end");
  }
  std::map<std::string, std::string> accounts;
  if (fs::exists(accountsFile)) accounts = ReadAccounts(accountsFile);
  std::vector<unsigned char> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) Fail("random bytes");
  accounts[account] = std::to_string(iterations) + ":" + ToHex(salt) + ":" + ToHex(Pbkdf2(password, salt, iterations));
  const fs::path part = accountsFile.string() + ".part";
  {
    std::ofstream file(part, std::ios::trunc);
    // Owner-only permissions are set right after the file is created and before any record is
    // written.
    fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& [name, record] : accounts) file << name << ":" << record << "\n";
    // The flush pushes any write error into the stream state before the check below.
    file.flush();
    if (!file) throw std::runtime_error("passport: cannot write " + part.string());
  }
  fs::rename(part, accountsFile);
}

// Builds JSON that uses the origin as both the service origin and the only web origin, with the
// public key PEM and the CA file's absolute path. A newline is added at the end.
std::string LauncherSettingsText(const std::string& origin, const std::string& publicKeyPem, const fs::path& caFile) {
  Json::Value settings;
  settings["serviceOrigin"] = origin;
  settings["webOrigins"].append(origin);
  settings["publicKey"] = publicKeyPem;
  settings["caBundle"] = fs::absolute(caFile).string();
  return Json::writeString(Json::StreamWriterBuilder(), settings) + "\n";
}

}  // namespace lumacast::devserver
