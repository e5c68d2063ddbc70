/*
 * Produces the signed release statement for a release folder. SigningKey loads an Ed25519 private
 * key from PEM. SignRelease picks the release number from the statement already in the folder,
 * hashes manifest.json, signs the core's statement bytes and writes the statement through a
 * temporary file and a rename. Any failure while signing removes both files.
 */
#include "lumacast/release/sign.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <lumacast/core/digest.h>
#include <lumacast/core/release_trust.h>

namespace lumacast::release {

namespace fs = std::filesystem;
namespace core = lumacast::core;

namespace {

// An empty file gives an empty string; a missing file and a read error both throw with the path.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

}  // namespace

SigningKey::SigningKey(const fs::path& file) {
  const std::string pem = ReadText(file);
  // The memory BIO reads pem's buffer in place, so it is freed below while pem is still alive.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // No passphrase prompt: an encrypted key is refused like any other.
  EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                                 : nullptr;
  BIO_free(bio);
  // A readable key of another type is refused as well. EVP_PKEY_free accepts the null that a
  // failed read leaves.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    throw std::runtime_error(file.string() +
                             ": not an Ed25519 private key in PEM form (make one with "
                             "`openssl genpkey -algorithm ed25519 -out KEY.pem`)");
  }
  key_ = key;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// No statement means no earlier release, so the result is 0; an error while checking for the file
// counts the same. A statement that fails to parse stops signing instead of guessing a number.
uint64_t LastReleaseNumber(const fs::path& out) {
  const fs::path path = out / kStatementFileName;
  std::error_code error;
  if (!fs::exists(path, error)) return 0;
  core::ReleaseStatement statement;
  std::string problem;
  if (!core::ParseStatement(ReadText(path), statement, problem)) {
    throw std::runtime_error(path.string() + ": " + problem + "; name the release with --release-number N");
  }
  return statement.release;
}

// With no request the result is one more than the last: a statement saying 7 gives 8, and an empty
// folder gives 1. A request equal to the last is allowed, so a release can be signed again under
// its number.
uint64_t NextReleaseNumber(const fs::path& out, uint64_t requested) {
  const uint64_t last = LastReleaseNumber(out);
  if (requested == 0) return last + 1;
  if (requested < last) {
    throw std::runtime_error("release " + std::to_string(requested) + " is older than release " +
                             std::to_string(last) + " already in " + out.string() +
                             "; launchers that installed that one would refuse it");
  }
  return requested;
}

// Takes digits, then one unit letter: "90m" gives 5400 and "2d" gives 172800. Twelve characters
// leave at most 11 digits, so count times 86400 stays well inside int64 before the limit check.
std::optional<int64_t> ParseDuration(const std::string& text) {
  if (text.size() < 2 || text.size() > 12) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return std::nullopt;
  }
  int64_t count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    count = count * 10 + (text[i] - '0');
  }
  // Ten years at most: an expiry is what stops a stale release being served for ever.
  if (count == 0 || count * unit > kLongestExpiry) return std::nullopt;
  return count * unit;
}

uint64_t SignRelease(const fs::path& out, const SigningKey& key, const SignOptions& options) {
  const fs::path statementPath = out / kStatementFileName;
  const fs::path temporary = out / (std::string(kStatementFileName) + ".new");
  try {
    core::ReleaseStatement statement;
    statement.release = NextReleaseNumber(out, options.release);
    const std::string manifest = ReadText(out / "manifest.json");
    statement.manifestSha256 = core::Sha256Hex(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size());
    statement.manifestLength = manifest.size();
    statement.expires = options.expires;
    const std::string message = core::StatementSignedBytes(statement);
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 signs the message itself, so no digest type is passed and the one-shot
    // EVP_DigestSign is used. Its signature is 64 bytes, which the length test checks.
    const bool signedOk =
        context != nullptr &&
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key.Handle())) == 1 &&
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1 &&
        length == sizeof signature;
    EVP_MD_CTX_free(context);
    if (!signedOk) throw std::runtime_error("signing the manifest failed");
    statement.signature.assign(reinterpret_cast<const char*>(signature), length);
    const std::string text = core::FormatStatement(statement);
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
      file.flush();
      if (!file) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, statementPath);
    return statement.release;
  } catch (...) {
    // The previous statement is removed too, which leaves the folder with no statement rather than
    // the old one; the error is then rethrown.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    fs::remove(statementPath, ignored);
    throw;
  }
}

}  // namespace lumacast::release
