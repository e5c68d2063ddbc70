/*
 * Decides whether a fetched manifest may be used. A signed statement, fetched next to the
 * manifest, names the manifest's SHA-256 and length, a release number and an expiry time, with an
 * Ed25519 signature over kStatementDomain followed by those lines. CheckReleaseTrust fetches and
 * parses the statement, verifies it against the registered keys, matches it to the manifest bytes,
 * and refuses a release older than the one recorded in the install root or one that has expired.
 * Only then does it keep the release number on the installer, which RecordInstalledRelease later
 * writes into the root. The keys sit in one list shared under a mutex.
 */
#include "lumacast/core/release_trust.h"

#include <cinttypes>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "lumacast/core/digest.h"
#include "lumacast/core/files.h"
#include "lumacast/core/http.h"
#include "lumacast/core/installer.h"
#include "lumacast/core/log.h"

namespace lumacast::core {

namespace fs = std::filesystem;

namespace {

// The statement's first line, which also begins the signed body; any other version line is refused
// by ParseStatement.
constexpr std::string_view kFormatLine = "lumacast-release-statement 1\n";
// An Ed25519 signature is 64 bytes, written as 128 lowercase hex digits.
constexpr size_t kSignatureBytes = 64;

// The keys are kept as PEM text and parsed again at every check; the mutex lets keys be added or
// cleared while another thread verifies.
std::mutex keysMutex;
std::vector<std::string> releaseKeys;  // under keysMutex

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns null when no BIO can be made or the text holds no PEM public key; the BIO is freed
// either way, and the returned pointer owns the key.
Pkey ReadPublicKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  Pkey key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// Ed25519 signs the message whole, so no digest type is named; only a return of 1 counts, so an
// error reads as an invalid signature.
bool VerifyWith(EVP_PKEY* key, const std::string& message, const std::string& signature) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return false;
  const bool valid =
      EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  return valid;
}

// An empty text passes; both callers check the length first.
bool IsLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A decimal number without sign or leading zeros (0 itself allowed).
template <typename Number>
bool ParseDecimal(std::string_view text, Number& value) {
  // Refusing signs and leading zeros gives each number a single spelling, so the body rebuilt with
  // std::to_string matches the signed text byte for byte. Up to 19 digits always fit a uint64,
  // while from_chars still refuses an int64 overflow such as 9999999999999999999.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0') || text[0] == '-' || text[0] == '+') {
    return false;
  }
  // The whole text must be consumed: "12x" stops at 'x' and is refused.
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && stop == text.data() + text.size();
}

// "2026-12-17T22:48:23Z"; the calendar of <chrono>, free of the C library's
// shared state and of its differences between platforms.
std::string UtcText(int64_t seconds) {
  using namespace std::chrono;
  // Past the year 9999 (or before 1970) the plain number says it.
  if (seconds < 0 || seconds > 253402300799) return std::to_string(seconds) + " s";
  // Splits the time at the day boundary: 86461 seconds gives the date 1970-01-02 and the clock
  // 00:01:01.
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// Stores the reason for the caller, logs it, and returns -1, which is CheckReleaseTrust's failure
// result.
int Refuse(std::string& problem, std::string why) {
  problem = std::move(why);
  Log(LogTo::launcher, "%s: release check failed: %s", Where().c_str(), problem.c_str());
  return -1;
}

}  // namespace

std::string StatementUrl(const std::string& manifestUrl) {
  std::string url = manifestUrl;
  // The query of "https://host/manifest.json?x=1" stays after the path.
  const size_t scheme = url.find("://");
  // The search starts past "://", so only a '?' or '#' after the host part counts; without a
  // scheme it starts at 0.
  const size_t end = url.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
  url.insert(end == std::string::npos ? url.size() : end, ".sig");
  return url;
}

// The four value lines come in the same fixed order that ParseStatement reads, so parsing a
// canonical statement and rebuilding it gives the same bytes.
std::string StatementBody(const ReleaseStatement& statement) {
  std::string body(kFormatLine);
  body += "manifest-sha256 " + statement.manifestSha256 + "\n";
  body += "manifest-length " + std::to_string(statement.manifestLength) + "\n";
  body += "release " + std::to_string(statement.release) + "\n";
  body += "expires " + std::to_string(statement.expires) + "\n";
  return body;
}

// The exact bytes the signature covers: the domain text comes first, so a signature over the bare
// body does not verify.
std::string StatementSignedBytes(const ReleaseStatement& statement) {
  return std::string(kStatementDomain) + StatementBody(statement);
}

// The full statement text: the body plus the signature in lowercase-free hex form as HexEncode
// writes it, which is what StatementUrl's address is expected to serve.
std::string FormatStatement(const ReleaseStatement& statement) {
  return StatementBody(statement) + "signature " +
         HexEncode(reinterpret_cast<const uint8_t*>(statement.signature.data()), statement.signature.size()) + "\n";
}

// The text must be exactly six lines in this order, each ending in "\n"; a missing, reordered or
// extra line is refused. statement is assigned only on success, so on failure it keeps its old
// value.
bool ParseStatement(std::string_view text, ReleaseStatement& statement, std::string& problem) {
  static constexpr const char* kNames[] = {"manifest-sha256", "manifest-length", "release", "expires", "signature"};
  auto fail = [&](const std::string& why) {
    problem = "the statement is not in its form: " + why;
    return false;
  };
  if (!text.starts_with(kFormatLine)) return fail("no \"lumacast-release-statement 1\" first line");
  text.remove_prefix(kFormatLine.size());
  std::string_view values[5];
  for (size_t i = 0; i < 5; ++i) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return fail("it ends before its \"" + std::string(kNames[i]) + "\" line");
    const std::string_view line = text.substr(0, end);
    const std::string prefix = std::string(kNames[i]) + " ";
    // Messages count lines from 1 with the format line first, hence i + 2.
    if (!line.starts_with(prefix)) return fail("line " + std::to_string(i + 2) + " is not its \"" + kNames[i] + "\" line");
    values[i] = line.substr(prefix.size());
    text.remove_prefix(end + 1);
  }
  if (!text.empty()) return fail("bytes after the signature line");
  ReleaseStatement parsed;
  // Kept as text, because it is compared as a string with the Sha256Hex digest of the manifest.
  if (values[0].size() != 64 || !IsLowerHex(values[0])) return fail("manifest-sha256 is not 64 hex digits");
  parsed.manifestSha256 = values[0];
  if (!ParseDecimal(values[1], parsed.manifestLength)) return fail("manifest-length is not a number");
  // Release 0 is refused because 0 stands for "no signed release", both on the installer and in
  // the installed record.
  if (!ParseDecimal(values[2], parsed.release) || parsed.release == 0) return fail("release is not a number from 1");
  if (!ParseDecimal(values[3], parsed.expires)) return fail("expires is not a number");
  if (values[4].size() != 2 * kSignatureBytes || !IsLowerHex(values[4])) return fail("signature is not 128 hex digits");
  const ByteBuffer signature = HexDecode(values[4]);
  // After the length and digit checks, HexDecode must still give exactly 64 bytes.
  if (!signature || signature.length != static_cast<int64_t>(kSignatureBytes)) return fail("signature is not hex");
  parsed.signature.assign(reinterpret_cast<const char*>(signature.data.get()), kSignatureBytes);
  statement = std::move(parsed);
  return true;
}

// Returns an empty string when pem holds an Ed25519 public key, and the reason otherwise.
std::string ReleaseKeyProblem(const std::string& pem) {
  const Pkey key = ReadPublicKey(pem);
  if (!key) return "not a public key in PEM form (\"-----BEGIN PUBLIC KEY-----\")";
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return "not an Ed25519 public key";
  return {};
}

bool ReadReleaseKeyFile(const fs::path& file, std::string& pem, std::string& problem) {
  // A key is some 100 bytes; a larger file is not read whole.
  const bool small = IsRegularFile(file) && FileSize(file) <= kStatementLimit;
  // A missing, non-regular or over-limit file gives an empty buffer and so the same refusal;
  // kStatementLimit also serves as the size bound here.
  const ByteBuffer bytes = small ? ReadWholeFile(file) : ByteBuffer();
  if (!bytes) {
    problem = "cannot be read as a key file";
    return false;
  }
  pem.assign(reinterpret_cast<const char*>(bytes.data.get()), static_cast<size_t>(bytes.length));
  problem = ReleaseKeyProblem(pem);
  return problem.empty();
}

// Duplicates are kept, and a duplicated key is simply tried twice.
void AddReleaseKey(std::string pem) {
  std::lock_guard lock(keysMutex);
  releaseKeys.push_back(std::move(pem));
}

void ClearReleaseKeys() {
  std::lock_guard lock(keysMutex);
  releaseKeys.clear();
}

size_t ReleaseKeyCount() {
  std::lock_guard lock(keysMutex);
  return releaseKeys.size();
}

bool SignedByReleaseKey(const ReleaseStatement& statement) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(keysMutex);
    // The list is copied, so the lock is not held while keys are parsed and signatures checked.
    keys = releaseKeys;
  }
  const std::string message = StatementSignedBytes(statement);
  // Every key is tried: any listed one may sign, which is how keys rotate.
  for (const std::string& pem : keys) {
    const Pkey key = ReadPublicKey(pem);
    // The key type is checked again, so a key added without ReleaseKeyProblem that is not Ed25519
    // is skipped rather than tried.
    if (key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_ED25519 && VerifyWith(key.get(), message, statement.signature)) {
      return true;
    }
  }
  return false;
}

// Gives true with release 0 when there is no record, true with 42 for a record "42\n", and false
// with release 0 for anything else.
bool ReadInstalledRelease(const fs::path& rootDir, uint64_t& release, std::string& problem) {
  release = 0;
  const fs::path path = rootDir / kInstalledReleaseName;
  if (!PathExists(path)) return true;
  // A valid record is at most 19 digits and a newline, so anything over 64 bytes is read as
  // damaged without loading it.
  const ByteBuffer bytes = IsRegularFile(path) && FileSize(path) <= 64 ? ReadWholeFile(path) : ByteBuffer();
  std::string_view text = bytes ? std::string_view(reinterpret_cast<const char*>(bytes.data.get()),
                                                   static_cast<size_t>(bytes.length))
                                : std::string_view();
  // Refused rather than read as 0: that would let any older release in.
  if (!text.ends_with('\n') || !ParseDecimal(text.substr(0, text.size() - 1), release)) {
    // An unreadable file gives an empty view, which fails the ends_with test and arrives here.
    release = 0;
    problem = "the record of the installed release (" + std::string(kInstalledReleaseName) + ") is damaged";
    return false;
  }
  return true;
}

// Returns 0 when the manifest may be used, including when no key is registered, and -1 with
// problem set otherwise.
int CheckReleaseTrust(Installer& installer, std::string_view manifestBytes, std::string& problem) {
  // Cleared first, so an unchecked or refused manifest never leaves an earlier number for
  // RecordInstalledRelease.
  installer.signedRelease = 0;
  // With no release keys the check is off, and signedRelease stays 0.
  if (ReleaseKeyCount() == 0) return 0;
  const std::string url = StatementUrl(metaUrl);
  std::ostringstream text;
  HttpTarget target;
  target.stream = &text;
  target.limit = kStatementLimit;
  target.timeLimit = ManifestTimeLimit();
  const long status = HttpGet(url, target);
  // A body cut at kStatementLimit is refused whatever the status.
  if (target.cut) return Refuse(problem, "the signed statement is larger than " + std::to_string(kStatementLimit) + " bytes");
  if (status != 200 || !target.failure.empty()) {
    return Refuse(problem, "no signed statement at " + Printable(url) + ": " + HttpProblem(status, target));
  }
  ReleaseStatement statement;
  // Refuse takes its reason by value, so passing problem to it copies the text before overwriting
  // it.
  if (!ParseStatement(text.str(), statement, problem)) return Refuse(problem, problem);
  // The signature is verified before any value in the statement is relied on.
  if (!SignedByReleaseKey(statement)) return Refuse(problem, "the statement is not signed by any listed release key");
  const std::string digest = Sha256Hex(reinterpret_cast<const uint8_t*>(manifestBytes.data()), manifestBytes.size());
  // Both the length and the SHA-256 must match the bytes actually fetched.
  if (statement.manifestLength != manifestBytes.size() || statement.manifestSha256 != digest) {
    return Refuse(problem, "the statement of release " + std::to_string(statement.release) +
                               " covers other manifest bytes than those fetched");
  }
  uint64_t installed = 0;
  if (!ReadInstalledRelease(installer.rootDir, installed, problem)) return Refuse(problem, problem);
  // The same release passes again; only a lower number than the recorded one is refused.
  if (statement.release < installed) {
    return Refuse(problem, "release " + std::to_string(statement.release) + " is older than release " +
                               std::to_string(installed) + ", installed in this root");
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A statement is valid only strictly before its expires second, so now equal to expires is
  // already too late.
  if (now >= statement.expires) {
    return Refuse(problem, "release " + std::to_string(statement.release) + " expired at " +
                               UtcText(statement.expires) + " (this machine's clock says " + UtcText(now) + ")");
  }
  // Set only after every check has passed; RecordInstalledRelease writes it later.
  installer.signedRelease = statement.release;
  Log(LogTo::launcher, "%s: signed release %" PRIu64 ", expires %s", Where().c_str(), statement.release,
      UtcText(statement.expires).c_str());
  return 0;
}

// Writes signedRelease into the root's record only when it is higher than the recorded value,
// first into a file in tmpDir and then moved into place.
void RecordInstalledRelease(const Installer& installer) {
  // 0 means no key is set or the check never passed, so there is nothing to record.
  if (installer.signedRelease == 0) return;
  uint64_t installed = 0;
  std::string problem;
  // A damaged record is replaced: this release passed every check.
  ReadInstalledRelease(installer.rootDir, installed, problem);
  // The record is never lowered: with 7 recorded and 5 signed, it stays at 7.
  if (installed >= installer.signedRelease) return;
  const std::string text = std::to_string(installer.signedRelease) + "\n";
  // The text is written whole in tmpDir first, so no partly written file sits under the record's
  // name.
  const fs::path temporary = installer.tmpDir / (std::string(kInstalledReleaseName) + ".new");
  std::string why;
  if (!WriteWholeFile(temporary, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &why)) {
    RaiseError(Where() + ": cannot write " + Printable(temporary.string()) + ": " + why);
  }
  MovePath(temporary, installer.rootDir / kInstalledReleaseName);
  Log(LogTo::launcher, "%s: installed release %" PRIu64, Where().c_str(), installer.signedRelease);
}

}  // namespace lumacast::core
