// The launcher's settings: a JSON file beside the launcher program
// ("launcher-settings.json"). No key or service address is built into code.
//
//   "serviceOrigin"  required; https://host[:port], no path: the pages and the
//                    passport API ("/sys/v1/passport/login") live there
//   "webOrigins"     optional; one to three such origins of the service's
//                    deployments, the first being serviceOrigin (default:
//                    serviceOrigin alone)
//   "publicKey"      required; the passport's 2048-bit RSA public key as
//                    PKCS#1 PEM text ("-----BEGIN RSA PUBLIC KEY-----")
//   "caBundle"       optional; a CA file HTTPS peers are verified against,
//                    relative to the settings file's folder (default: the
//                    system's bundle)
//   "requestTimeoutSeconds"  optional; how long the login request and the
//                    manifest request may take in all (1 to 600, default 30)
//   "parallelDownloads"  optional; how many files the download pass fetches
//                    at once (1 to 32, default 8; 1: one after another)
//   "downloadRateLimit"  optional; bytes a second for all transfers of the
//                    download pass together (0: no limit, the default; else
//                    at least 32768)
//   "deltaUpdates"   optional; true (the default) lets the download pass
//                    fetch a patch against the installed copy where the
//                    manifest lists one; false fetches whole objects only
//   "releaseKeys"    optional; one to sixteen Ed25519 public keys, each PEM
//                    text or the name of a PEM file beside the settings: any
//                    one of them may sign a release, and only a signed one is
//                    installed (see release_trust.h)
//
// Member names are unique, and a member not listed here is refused by name.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumacast::setup {

inline constexpr char kSettingsFileName[] = "launcher-settings.json";

struct Settings {
  std::string serviceOrigin;
  std::vector<std::string> webOrigins;
  std::string publicKeyPem;
  std::filesystem::path caBundle;  // absolute, or empty for the system's
  std::chrono::seconds requestTimeLimit{30};
  unsigned parallelDownloads = 8;  // kDefaultParallelTransfers
  uint64_t downloadRateLimit = 0;  // bytes a second for the whole pass; 0: none
  bool deltaUpdates = true;        // patches against the installed copies
  std::vector<std::string> releaseKeys;  // PEM texts, each checked
  // The names of those given as files, relative to the settings' folder: a
  // fresh install copies them beside the installed settings.
  std::vector<std::filesystem::path> releaseKeyFiles;
};

// what(): the file, the field when one is at fault, and what is wrong, as
// `<file>: "publicKey": not a PKCS#1 RSA public key in PEM form`.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and checks the settings file; throws SettingsError.
Settings LoadSettings(const std::filesystem::path& file);

// serviceOrigin + "/sys/v1/passport/login".
std::string LoginUrl(const Settings& settings);

}  // namespace lumacast::setup
