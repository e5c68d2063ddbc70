// The passport side of the development service: POST /sys/v1/passport/login.
//
// The launcher sends the hex of its JSON request encrypted in 234-byte chunks
// with the service's RSA public key (PKCS#1 v1.5 encryption padding, 256 bytes
// per chunk). The answer is the hex of 256-byte blocks made with the private
// key and PKCS#1 v1.5 type-1 padding (at most 245 bytes of text each), so
// anyone holding the public key can read it: it is signed, not secret.
//
// Answer: {"code": 0, "msg": ..., "data": {"token", "cdn_domain", "meta_file"}}
// on success; "code" kWrongPassword, kTooManyAttempts or kBadRequest and no
// "data" otherwise. A request that cannot be decrypted gets status 400.
//
// Accounts live in a text file, one "account:iterations:salt:hash" line each
// (salt and hash in hex; PBKDF2-HMAC-SHA256), '#' starts a comment. After
// maxFailures failed logins in a row an account is refused, right password
// or not, until `lockout` has passed since the last failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumacast/devserver/testca.h"

namespace httplib {
class Server;
}
namespace Json {
class Value;
}

namespace lumacast::devserver {

inline constexpr int kWrongPassword = 1001;
inline constexpr int kTooManyAttempts = 1002;
inline constexpr int kBadRequest = 1003;

struct PassportOptions {
  std::filesystem::path accountsFile;
  // The service's RSA private key (PEM); a new 2048-bit key is made and
  // written there (owner-only) when the file is missing. Empty: a key for
  // this run only.
  std::filesystem::path keyFile;
  // Paths on the service's origin returned as "meta_file" and "cdn_domain".
  std::string manifestPath = "/manifest.json";
  std::string contentPath;
  int maxFailures = 5;
  std::chrono::seconds lockout{60};
};

class Passport {
 public:
  // Reads (or makes) the key and reads the accounts; throws
  // std::runtime_error naming the file on failure.
  explicit Passport(PassportOptions options);

  // Adds the login route; `origin` gives the service's https://host:port
  // at request time.
  void AddRoutes(httplib::Server& server, std::function<std::string()> origin);

  // The public key as PKCS#1 PEM text ("-----BEGIN RSA PUBLIC KEY-----").
  std::string PublicKeyPem() const;

  // The wire form of an answer: hex of the signed blocks of `text`.
  std::string Seal(std::string_view text) const;
  // The request text inside a login body, or nullopt when it is not hex of
  // whole 256-byte blocks that decrypt.
  std::optional<std::string> Open(std::string_view body) const;

  // Decrypted text of the latest request that opened (for tests).
  std::string LastRequest() const;

 private:
  struct Attempts {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  // The answer object to a request's text.
  Json::Value Answer(const std::string& requestText, const std::string& origin);

  PassportOptions options_;
  PkeyPtr key_;
  std::map<std::string, std::string> accounts_;  // account -> "iterations:salt:hash"
  std::string unknownAccount_;                   // a record no password matches
  mutable std::mutex mutex_;
  std::map<std::string, Attempts> attempts_;
  std::string lastRequest_;
};

// Appends (or replaces) `account` in the accounts file with a new random salt.
// Throws std::runtime_error on a name with ':' or a line end, or a write error.
void AddAccount(const std::filesystem::path& accountsFile, const std::string& account,
                const std::string& password, int iterations = 600000);

// A launcher settings file for a service at `origin` with this passport's
// public key and the CA file clients must trust.
std::string LauncherSettingsText(const std::string& origin, const std::string& publicKeyPem,
                                 const std::filesystem::path& caFile);

}  // namespace lumacast::devserver
