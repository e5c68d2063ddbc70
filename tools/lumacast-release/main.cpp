// lumacast-release SRC_DIR OUT_DIR: makes an update release of a folder.
#include <cstdio>
#include <exception>
#include <string>

#include <ctime>
#include <memory>

#include "lumacast/release/release.h"
#include "lumacast/release/sign.h"

namespace {

// Printed in full to stdout on --help, and to stderr after the message for an unexpected argument
// or a missing folder.
constexpr const char* kUsage =
    "usage: lumacast-release [options] SRC_DIR OUT_DIR\n"
    "\n"
    "Writes OUT_DIR/manifest.json and the content objects for every file under\n"
    "SRC_DIR. Serve OUT_DIR with any static HTTPS server (or lumacast-devserver):\n"
    "the manifest URL is <base>/manifest.json and the content URL is <base>.\n"
    "Name the launcher setup.exe; it is installed as launcher.exe.\n"
    "\n"
    "  --unchecked NAME  an existing file NAME of the right size is kept without\n"
    "                    reading it (\"check\": false); NAME as in the manifest,\n"
    "                    folders separated by backslashes; repeatable\n"
    "  --no-compress     publish every object uncompressed\n"
    "  --delta-history K for each changed file, patches from its contents in the\n"
    "                    last K releases made into OUT_DIR (default 3; 0: none);\n"
    "                    OUT_DIR keeps its objects and remembers its releases in\n"
    "                    release-history.json"
    "\n"
    "Signing (after everything else is written; launchers with release keys\n"
    "install only signed releases):\n"
    "  --sign-key KEY.pem        an Ed25519 private key (openssl genpkey -algorithm\n"
    "                            ed25519); writes OUT_DIR/manifest.json.sig\n"
    "  --release-number N        the release number (default: one more than the\n"
    "                            last signed into OUT_DIR)\n"
    "  --expires-in DURATION     how long launchers accept it: N followed by s, m,\n"
    "                            h or d (default 30d, at most 3650d)\n";

}  // namespace

// Parses every argument first, then builds and signs. Exits 0 on success, 2 for a usage error
// found before anything is touched, and 1 when building or signing throws.
int main(int argc, char** argv) {
  lumacast::release::ReleaseOptions options;
  std::string signKey;
  std::string releaseNumber;
  // Thirty days in seconds, 2592000, used when --expires-in is not given.
  int64_t expiresIn = 30 * 86400;
  bool expiresGiven = false;
  // SRC_DIR and OUT_DIR in the order given; count says how many have been seen.
  std::string dirs[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--no-compress") {
      options.compress = false;
    } else if (arg == "--delta-history" && i + 1 < argc) {
      const std::string value = argv[++i];
      // Allowing at most two digits keeps stoi from overflowing. With the cap, "07" gives 7, while
      // "17" and "100" are refused.
      if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) > 16) {
        std::fprintf(stderr, "lumacast-release: --delta-history needs a whole number from 0 to 16\n");
        return 2;
      }
      options.deltaHistory = std::stoi(value);
    } else if (arg == "--unchecked" && i + 1 < argc) {
      // A set, so naming the same file twice has no further effect.
      options.unchecked.insert(argv[++i]);
    } else if (arg == "--sign-key" && i + 1 < argc) {
      signKey = argv[++i];
    } else if (arg == "--release-number" && i + 1 < argc) {
      releaseNumber = argv[++i];
    } else if (arg == "--expires-in" && i + 1 < argc) {
      const std::optional<int64_t> seconds = lumacast::release::ParseDuration(argv[++i]);
      if (!seconds) {
        std::fprintf(stderr, "lumacast-release: --expires-in needs N followed by s, m, h or d, at most 3650d\n");
        return 2;
      }
      expiresIn = *seconds;
      expiresGiven = true;
    } else if ((!arg.empty() && arg[0] == '-') || count == 2) {
      std::fprintf(stderr, "lumacast-release: unexpected argument %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      dirs[count++] = arg;
    }
  }
  if (count != 2) {
    std::fprintf(stderr, "lumacast-release: SRC_DIR and OUT_DIR are needed\n\n%s", kUsage);
    return 2;
  }
  uint64_t requested = 0;
  if (!releaseNumber.empty()) {
    // Eighteen digits at most stays below 2^64, so stoull cannot throw. Non-digits and "0" both
    // leave zero, and zero is refused.
    const bool digits = releaseNumber.size() <= 18 && releaseNumber.find_first_not_of("0123456789") == std::string::npos;
    requested = digits ? std::stoull(releaseNumber) : 0;
    if (requested == 0) {
      std::fprintf(stderr, "lumacast-release: --release-number needs a whole number from 1\n");
      return 2;
    }
  }
  // A release number or expiry only means something for a signed release, so either one alone is a
  // usage error.
  if (signKey.empty() && (!releaseNumber.empty() || expiresGiven)) {
    std::fprintf(stderr, "lumacast-release: --release-number and --expires-in need --sign-key\n");
    return 2;
  }
  try {
    // The key and the number are checked before OUT_DIR changes at all.
    std::unique_ptr<lumacast::release::SigningKey> key;
    lumacast::release::SignOptions sign;
    if (!signKey.empty()) {
      key = std::make_unique<lumacast::release::SigningKey>(signKey);
      // Reads the statement already in OUT_DIR, before this build touches it.
      sign.release = lumacast::release::NextReleaseNumber(dirs[1], requested);
      // The expiry counts from now, before the build, so a long build shortens how long the
      // statement stays valid after it is written.
      sign.expires = static_cast<int64_t>(std::time(nullptr)) + expiresIn;
    }
    // Throws on the first problem; signing is then never reached.
    const lumacast::release::ReleaseSummary summary = lumacast::release::BuildRelease(dirs[0], dirs[1], options);
    std::printf("%d files, %llu bytes; %d compressed; %llu bytes to serve; manifest %s/manifest.json\n",
                summary.files, static_cast<unsigned long long>(summary.bytes), summary.compressed,
                static_cast<unsigned long long>(summary.objectBytes), dirs[1].c_str());
    // Printed only when some file had at least one patch made or skipped.
    if (summary.patches > 0 || summary.patchesSkipped > 0) {
      std::printf("%d patches, %llu bytes; %d earlier contents without a patch\n", summary.patches,
                  static_cast<unsigned long long>(summary.patchBytes), summary.patchesSkipped);
    }
    // Signing comes last, so the statement covers the manifest bytes BuildRelease just wrote.
    if (key) {
      const uint64_t release = lumacast::release::SignRelease(dirs[1], *key, sign);
      std::printf("signed release %llu, valid for %lld s: %s/%s\n", static_cast<unsigned long long>(release),
                  static_cast<long long>(expiresIn), dirs[1].c_str(), lumacast::release::kStatementFileName);
    }
  } catch (const std::exception& error) {
    // Any failure past argument checking ends here with status 1; OUT_DIR may already hold some of
    // the new objects.
    std::fprintf(stderr, "lumacast-release: %s\n", error.what());
    return 1;
  }
  return 0;
}
