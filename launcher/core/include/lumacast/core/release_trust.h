// Trust beyond HTTPS: a release's signed statement, published beside its
// manifest ("manifest.json.sig" beside "manifest.json"), binds the
// manifest's exact bytes to a release number and an expiry time with an
// Ed25519 signature. Where release keys are configured the launcher installs
// only a manifest whose statement one of them signed, that is not older than
// the highest release installed in the root, and that has not expired.
// Without keys the statement is not even fetched.
//
// The statement is six lines of ASCII text, each ending in "\n", in this
// order and nothing else (numbers in decimal without leading zeros, hex in
// lower case):
//   lumacast-release-statement 1
//   manifest-sha256 <64 hex digits>
//   manifest-length <bytes>
//   release <number, 1 or more>
//   expires <UTC seconds since 1970>
//   signature <128 hex digits: the Ed25519 signature>
// The signature covers kStatementDomain followed by the first five lines
// exactly as written, so it can be used for nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumacast::core {

struct Installer;

inline constexpr std::string_view kStatementDomain{"lumacast signed release statement\0", 34};
// A statement is some 330 bytes; anything beyond this is not one.
inline constexpr uint64_t kStatementLimit = 64 << 10;
// The highest release number installed, in the install root; a manifest name
// cannot overwrite it (see ManifestRelPath).
inline constexpr char kInstalledReleaseName[] = "installed-release";

struct ReleaseStatement {
  std::string manifestSha256;  // lower-case hex
  uint64_t manifestLength = 0;
  uint64_t release = 0;
  int64_t expires = 0;         // UTC seconds since 1970
  std::string signature;       // the 64 signature bytes
};

// The statement's URL: the manifest's with ".sig" added to its path (before
// any query or fragment).
std::string StatementUrl(const std::string& manifestUrl);
// The first five lines (what the signature covers, after the domain prefix).
std::string StatementBody(const ReleaseStatement& statement);
// kStatementDomain + StatementBody: the bytes signed.
std::string StatementSignedBytes(const ReleaseStatement& statement);
// The whole statement text, signature line included.
std::string FormatStatement(const ReleaseStatement& statement);
// Reads a statement in exactly the form above; false with a short reason.
bool ParseStatement(std::string_view text, ReleaseStatement& statement, std::string& problem);

// Empty when `pem` holds an Ed25519 public key in PEM form
// ("-----BEGIN PUBLIC KEY-----"), else what is wrong.
std::string ReleaseKeyProblem(const std::string& pem);
// Reads a public key file into `pem`; false with `problem` (cannot be read,
// or ReleaseKeyProblem's answer) otherwise.
bool ReadReleaseKeyFile(const std::filesystem::path& file, std::string& pem, std::string& problem);
// The keys any one of which may sign a release (PEM texts, each checked by
// ReleaseKeyProblem first). Set before the passes run.
void AddReleaseKey(std::string pem);
void ClearReleaseKeys();
size_t ReleaseKeyCount();
// True when one of the configured keys made `statement`'s signature.
bool SignedByReleaseKey(const ReleaseStatement& statement);

// The highest release number recorded in `rootDir` (0 when none is); false
// with `problem` when the record is there but cannot be read or is damaged.
bool ReadInstalledRelease(const std::filesystem::path& rootDir, uint64_t& release, std::string& problem);

// LoadManifest's check of a fetched manifest body. Without keys: 0 at once,
// nothing fetched. With keys: fetches the statement and checks, in this
// order, its form, its signature, that it covers `manifestBytes`, that its
// release is not lower than the root's record and that it has not expired.
// 0 (installer.signedRelease set), or -1 with `problem`, which is also
// logged as "release check failed: <problem>".
int CheckReleaseTrust(Installer& installer, std::string_view manifestBytes, std::string& problem);

// After a successful install: raises the root's record to the release just
// installed (written to a temporary file, then renamed over the record).
// Nothing when no statement was checked or the record is already as high.
// Throws when the record cannot be written.
void RecordInstalledRelease(const Installer& installer);

}  // namespace lumacast::core
