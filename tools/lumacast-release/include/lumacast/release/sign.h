// Signing a release: OUT/manifest.json.sig, the statement release_trust.h
// describes, over the manifest's exact bytes, a release number and an expiry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumacast::release {

inline constexpr const char* kStatementFileName = "manifest.json.sig";

// An Ed25519 private key read from a PEM file (as `openssl genpkey -algorithm
// ed25519` writes it). Throws std::runtime_error naming the file, never its
// content, when it is anything else.
class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path& file);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  void* Handle() const { return key_; }  // EVP_PKEY*

 private:
  void* key_ = nullptr;
};

// The release number of the statement already in `out`; 0 when there is
// none. Throws when one is there but cannot be read.
uint64_t LastReleaseNumber(const std::filesystem::path& out);

// The number a release signed into `out` gets: `requested`, or one more than
// the last when it is 0. Throws for a number lower than the last (the same
// number again is allowed: re-signing a release renews its expiry).
uint64_t NextReleaseNumber(const std::filesystem::path& out, uint64_t requested);

// "90s", "15m", "12h", "30d" as seconds; nullopt for anything else, 0 or
// longer than kLongestExpiry.
inline constexpr int64_t kLongestExpiry = 3650 * int64_t{86400};
std::optional<int64_t> ParseDuration(const std::string& text);

struct SignOptions {
  uint64_t release = 0;  // 0: one more than LastReleaseNumber(out)
  int64_t expires = 0;   // UTC seconds since 1970
};

// Signs OUT/manifest.json as it is now and writes the statement (a temporary
// file renamed over the old one). Returns the release number. Throws on any
// failure; the old statement is removed then, so OUT is never left with a
// statement of other manifest bytes.
uint64_t SignRelease(const std::filesystem::path& out, const SigningKey& key, const SignOptions& options);

}  // namespace lumacast::release
