// lumacast-update: checks an install against a release's manifest, fetches
// what is missing or changed and installs it, with the launcher's own engine.
// main() parses the command line, runs the passes and reports the outcome.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>
#include <lumacast/core/native_text.h>
#include <lumacast/core/environment.h>
#include <lumacast/core/locks.h>
#include <lumacast/core/release_trust.h>

#include "src/progress.h"

namespace core = lumacast::core;
namespace fs = std::filesystem;
using lumacast::update::Progress;

namespace {

// The help text also serves as the usage message after every usage error. Its stated defaults
// match those set in Options and ParseArgs.
constexpr const char* kUsage =
    "usage: lumacast-update --manifest URL --content URL --root DIR [options]\n"
    "\n"
    "Checks every file the manifest lists under DIR by size and SHA-256, downloads\n"
    "what is missing or different from the content URL, verifies and unpacks it in\n"
    "DIR/tmp, and then moves it into place, each file in one step. Nothing in DIR\n"
    "changes unless every file has arrived intact. A release's setup.exe is\n"
    "installed as DIR/launcher.exe. While it runs it holds DIR/install.lock; a\n"
    "second updater on the same DIR finds it busy and ends.\n"
    "\n"
    "  --manifest URL   the release manifest (https://.../manifest.json)\n"
    "  --content URL    base URL of the content objects\n"
    "  --root DIR       the install folder; created when missing\n"
    "  --token T        session token sent as the Authorization header (never\n"
    "                   printed); the environment variable LUMACAST_TOKEN also works\n"
    "                   and keeps the token out of the process list\n"
    "  --ca FILE        CA bundle to verify the server against (default: the system's)\n"
    "  --release-key PUB.pem  an Ed25519 public key; with any given, only a release\n"
    "                   one of them signed (DIR/manifest.json.sig beside the\n"
    "                   manifest), not older than the one installed and not\n"
    "                   expired is installed; repeatable\n"
    "  --verbose        the engine's log lines on standard error\n"
    "\n"
    "Limits (each request that breaks one fails, and a file's download is tried\n"
    "three times):\n"
    "  --connect-timeout-ms N  connecting, TLS handshake included (default 30000)\n"
    "  --low-speed-limit N     fail a transfer slower than N bytes/s ...\n"
    "  --low-speed-time S      ... for S seconds in a row (defaults 1024 and 30)\n"
    "  --max-manifest-bytes N  the largest manifest accepted (default 67108864)\n"
    "  --retry-backoff-ms N    wait N, 2N, 4N ms after failed attempts (default 1000,\n"
    "                          at most 3600000)\n"
    "  --parallel N            fetch up to N files at once, 1 to 32 (default 8);\n"
    "                          1 fetches one after another\n"
    "  --limit-rate RATE       all transfers together at most RATE bytes/s, as\n"
    "                          curl takes it: 4000000, 512k, 4M or 1G (powers of\n"
    "                          1024); 0 for none (the default), else at least 32k\n"
    "  --no-delta              fetch whole objects, never a patch against the\n"
    "                          installed copy\n"
    "\n"
    "Exit status: 0 when the install matches the manifest, 1 on failure (the file\n"
    "and the reason are printed; a busy install folder is a failure), 2 for a\n"
    "usage error.\n";

// Filled by ParseArgs. The HTTP limits and the backoff arrive as plain numbers and become
// durations only after every argument has been read.
struct Options {
  std::string manifestUrl, contentUrl, root, caFile, token;
  std::vector<std::string> releaseKeys;  // PEM texts, checked
  bool verbose = false;
  bool delta = true;
  std::chrono::milliseconds backoff{1000};
  core::HttpLimits limits;
  // 64 MiB, the 67108864 that the usage text gives.
  uint64_t manifestLimit = 64u << 20;
  uint64_t parallel = core::kDefaultParallelTransfers;
  uint64_t rateLimit = 0;
};

// run goes on to the update. help prints the usage and exits 0. usage prints the problem and the
// usage and exits 2.
enum class Parsed { run, help, usage };

// A whole number from `min` to `max`, nothing else.
bool ParseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t& value) {
  // from_chars refuses a sign, leading spaces and out-of-range values. stop == end refuses
  // trailing text, so "10x" and "1e3" both fail.
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end && value >= min && value <= max;
}

// A rate as curl's --limit-rate takes it: bytes, or k, M or G of them
// (either case, powers of 1024); 0 or from kLeastRateLimit to 1 TiB.
bool ParseRate(const std::string& text, uint64_t& value) {
  // Only the last character can be a suffix: "512k" becomes 512 shifted by 10, which is 524288.
  // "k" alone leaves no digits and fails.
  std::string digits = text;
  unsigned shift = 0;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: break;
    }
    if (shift != 0) digits.pop_back();
  }
  constexpr uint64_t most = uint64_t{1} << 40;
  // The upper bound is shifted down by the same amount, so the shift back cannot overflow and no
  // accepted rate passes 1 TiB: "1024G" passes and "1025G" fails.
  if (!ParseNumber(digits, 0, most >> shift, value)) return false;
  value <<= shift;
  // A nonzero rate below kLeastRateLimit is refused even though it parsed.
  return value == 0 || value >= core::kLeastRateLimit;
}

Parsed ParseArgs(const std::vector<std::string>& args, Options& options, std::string& problem) {
  // Read before the arguments, so a --token on the command line replaces the environment's value.
  if (std::optional<std::string> fromEnv = core::GetEnvironment("LUMACAST_TOKEN")) options.token = *fromEnv;
  struct NumberOption {
    const char* name;
    uint64_t min, max;
    uint64_t* value;
  };
  // Defaults for the options that reach Options only after conversion. The table points straight
  // into Options for the two that need no conversion.
  uint64_t backoffMs = 1000, connectMs = 30000, lowSpeedBytes = 1024, lowSpeedSeconds = 30;
  const NumberOption numbers[] = {
      {"--retry-backoff-ms", 0, 3600000, &backoffMs},
      {"--connect-timeout-ms", 1, 3600000, &connectMs},
      {"--low-speed-limit", 1, 1u << 30, &lowSpeedBytes},
      {"--low-speed-time", 1, 3600, &lowSpeedSeconds},
      {"--max-manifest-bytes", 1, uint64_t{1} << 40, &options.manifestLimit},
      {"--parallel", 1, core::kMaxParallelTransfers, &options.parallel},
  };
  const size_t argc = args.size();
  // args[0] is the program name.
  for (size_t i = 1; i < argc; ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return Parsed::help;
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (arg == "--no-delta") {
      options.delta = false;
      continue;
    }
    // Every option except the two flags above takes the next argument as its value, whatever it
    // looks like, so "--root --verbose" sets the root to "--verbose". A lone unknown option at the
    // end is reported as needing a value.
    if (i + 1 >= argc) {
      problem = core::Printable(arg) + " needs a value";
      return Parsed::usage;
    }
    const std::string& value = args[++i];
    bool known = true;
    // Repeating an option keeps its last value; only --release-key collects every occurrence.
    if (arg == "--manifest") options.manifestUrl = value;
    else if (arg == "--content") options.contentUrl = value;
    else if (arg == "--root") options.root = value;
    else if (arg == "--token") options.token = value;
    else if (arg == "--ca") options.caFile = value;
    else if (arg == "--limit-rate") {
      if (!ParseRate(value, options.rateLimit)) {
        problem = "--limit-rate needs bytes a second (such as 4000000, 512k or 4M), 0 or from " +
                  std::to_string(core::kLeastRateLimit) + ", not " + core::Printable(value);
        return Parsed::usage;
      }
    } else if (arg == "--release-key") {
      std::string pem, keyProblem;
      // The key file is read and checked now, so a bad key is a usage error before anything
      // touches the install folder.
      if (!core::ReadReleaseKeyFile(core::PathFromUtf8(value), pem, keyProblem)) {
        problem = "--release-key " + core::Printable(value) + ": " + keyProblem;
        return Parsed::usage;
      }
      options.releaseKeys.push_back(std::move(pem));
    } else known = false;
    // Runs for every option. No name here matches a string option above, so only a numeric option
    // sets known back to true here.
    for (const NumberOption& number : numbers) {
      if (arg != number.name) continue;
      known = true;
      if (!ParseNumber(value, number.min, number.max, *number.value)) {
        problem = arg + " needs a whole number from " + std::to_string(number.min) + " to " +
                  std::to_string(number.max) + ", not " + core::Printable(value);
        return Parsed::usage;
      }
    }
    if (!known) {
      problem = "unknown option " + core::Printable(arg);
      return Parsed::usage;
    }
  }
  // Checked after the loop, so the three can come in any order.
  if (options.manifestUrl.empty() || options.contentUrl.empty() || options.root.empty()) {
    problem = "--manifest, --content and --root are needed";
    return Parsed::usage;
  }
  // A CR or LF would start another request header; never echoed: it is a secret.
  if (core::HasControlCharacter(options.token)) {
    problem = "the token holds a control character (such as CR or LF); refused";
    return Parsed::usage;
  }
  while (!options.contentUrl.empty() && options.contentUrl.back() == '/') options.contentUrl.pop_back();
  // Converted here, after the loop, so a repeated limit uses its last value.
  options.backoff = std::chrono::milliseconds(backoffMs);
  options.limits.connectTimeout = std::chrono::milliseconds(connectMs);
  options.limits.lowSpeedBytes = lowSpeedBytes;
  options.limits.lowSpeedTime = std::chrono::seconds(lowSpeedSeconds);
  return Parsed::run;
}

// The engine's log lines: on standard error with --verbose, else nowhere.
std::atomic<bool> verbose{false};

// Installed as the engine's log sink in Run. The flag is atomic because it is read on whichever
// thread the engine logs from, including the pass worker.
void ForwardLogLine(std::string_view text, bool /*flush*/) {
  if (verbose.load()) std::fwrite(text.data(), 1, text.size(), stderr);
}

// The file being fetched, for the status line: escaped as the log writes it,
// then cut, so the cut bounds what the line shows.
std::string Fetching(const core::Installer& session) {
  return core::Printable(core::Printable(session.Fetching()), 60);
}

// Runs `pass` on a worker thread and shows progress until it returns.
template <typename Pass, typename Show>
auto RunWithProgress(Pass pass, Show show) {
  // The worker's release store pairs with the loop's acquire load. result is read only after join,
  // which orders the worker's write before that read.
  std::atomic<bool> running{true};
  // The pass's result type must be default-constructible; the worker overwrites it.
  decltype(pass()) result{};
  std::thread worker([&] {
    result = pass();
    running.store(false, std::memory_order_release);
  });
  // Redraws about ten times a second. The final show(true) runs after join, so the last line
  // carries the finished counts and ends the line.
  while (running.load(std::memory_order_acquire)) {
    show(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  worker.join();
  show(true);
  return result;
}

// Carries everything Report needs, so every summary line and exit status is decided in Report and
// not in Run.
struct Outcome {
  enum class Kind { upToDate, installed, failed } kind = Kind::failed;
  std::string error;                 // why it failed (printable)
  std::string root;                  // the install root (printable)
  int totalFiles = 0;
  // Set from the manifest's "files" after the check pass and before any download. It is printed as
  // the number of files to download and, on success, as the number installed.
  unsigned installed = 0;
  std::vector<std::string> refused;  // "\"name\": why" (printable)
};

// Kind already defaults to failed, so only the message needs setting.
Outcome Failed(std::string error) {
  Outcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

// The root is locked before any network work, so a busy folder fails at once. Every core setting
// is made before the installer is created and the manifest loaded.
Outcome Run(const Options& options) {
  verbose.store(options.verbose);
  core::SetLogSink(&ForwardLogLine);
  Progress progress(core::StdoutIsTerminal());
  // Appending an empty element gives a trailing separator, so rootText + "tmp" and rootText + the
  // lock name name entries inside the folder. For example, "games" under /home/u becomes
  // "/home/u/games/".
  const fs::path rootDir = fs::absolute(core::PathFromUtf8(options.root)) / "";
  const std::string rootText = core::Printable(core::WideToUtf8(rootDir.native()));
  // The lock is held until the end of the run: a second updater on this root
  // stops here.
  core::FileLockHandle lock;
  std::string lockError;
  // Each failure returns before the engine is set up. A lock that was taken is released when lock
  // goes out of scope as Run returns, so Report runs without it.
  switch (core::SetUpInstallRoot(rootDir, lock, lockError)) {
    case core::RootSetUp::ready:
      break;
    case core::RootSetUp::noStagingFolder:
      return Failed("cannot create " + rootText + "tmp");
    case core::RootSetUp::busy:
      return Failed(rootText + " is busy: another update holds " + core::kInstallLockName);
    case core::RootSetUp::lockFailed:
      return Failed("cannot lock " + rootText + core::kInstallLockName + ": " + lockError);
  }

  core::HttpInit();
  core::SetCaBundle(options.caFile);
  core::SetHttpLimits(options.limits);
  core::SetManifestLimit(options.manifestLimit);
  core::SetRetryBackoff(options.backoff);
  core::SetParallelTransfers(static_cast<unsigned>(options.parallel));
  core::SetRateLimit(options.rateLimit);
  core::SetDeltaUpdates(options.delta);
  // The token goes into the header unchanged, so any scheme word must be part of the token itself.
  // ParseArgs has already refused control characters.
  if (!options.token.empty()) core::SetAuthHeader("Authorization: " + options.token);
  for (const std::string& key : options.releaseKeys) core::AddReleaseKey(key);
  core::metaUrl = options.manifestUrl;
  core::cdnBase = options.contentUrl;

  std::unique_ptr<core::Installer> installer = core::MakeInstaller(rootDir, "", {});
  core::Installer& session = *installer;
  std::printf("fetching the manifest %s\n", core::Printable(options.manifestUrl).c_str());
  std::fflush(stdout);
  std::string reason;
  // reason is shared by LoadManifest and CheckPass and is filled by whichever of them fails.
  if (core::LoadManifest(session, &reason) != 0) {
    return Failed("cannot use the manifest " + core::Printable(options.manifestUrl) + ": " + reason);
  }

  const int checked = RunWithProgress([&] { return core::CheckPass(session, &reason); }, [&](bool last) {
    progress.Show("check", static_cast<uint64_t>(session.checkedFiles.load()),
                  static_cast<uint64_t>(session.totalFiles.load()), "files", {}, last);
  });
  if (checked != 0) return Failed("the check pass failed: " + reason);

  Outcome outcome;
  outcome.root = rootText;
  outcome.totalFiles = session.totalFiles.load();
  // ManifestRelPath is called only for its why text, the reason the name was refused; its return
  // value is not used.
  for (const std::string& name : session.refusedNames) {
    std::string why;
    core::ManifestRelPath(name, &why);
    outcome.refused.push_back(std::string("\"").append(core::Printable(name)).append("\": ").append(why));
  }
  // as_const selects the const subscript of the manifest for this read.
  outcome.installed = std::as_const(session.manifest)["files"].size();
  outcome.kind = Outcome::Kind::upToDate;
  // Nothing to fetch: the run is up to date and the download pass never starts.
  if (outcome.installed == 0) return outcome;

  std::printf("%u of %d files to download, %llu bytes\n", outcome.installed, outcome.totalFiles,
              static_cast<unsigned long long>(session.todoBytes.load()));
  std::fflush(stdout);
  // Waiting keeps state between redraws, so one object spans the whole download.
  lumacast::update::Waiting waiting;
  const core::DownloadOutcome download = RunWithProgress([&] { return core::DownloadPass(session); }, [&](bool last) {
    const uint64_t done = session.doneBytes.load();
    progress.Show("download", done, session.todoBytes.load(), "MiB", waiting.Describe(Fetching(session), done), last);
  });
  outcome.kind = download.ok ? Outcome::Kind::installed : Outcome::Kind::failed;
  // A failure with no file named comes from installing after the downloads. A failure with a file
  // named is a download that used up its attempts, and the three matches the usage text.
  if (!download.ok && download.file.empty()) {
    outcome.error = "installing the files failed: " + core::Printable(download.reason);
  } else if (!download.ok) {
    outcome.error = core::Printable(download.file) + ": " + core::Printable(download.reason) + " (3 attempts)";
  }
  return outcome;
}

// Refused manifest names are printed in every case. They make the exit status 1 even after an
// up-to-date or installed message, so only a run without them returns 0.
int Report(const Outcome& outcome) {
  for (const std::string& refused : outcome.refused) {
    std::fprintf(stderr, "lumacast-update: refused manifest name %s\n", refused.c_str());
  }
  switch (outcome.kind) {
    case Outcome::Kind::failed:
      std::fprintf(stderr, "lumacast-update: error: %s\n", outcome.error.c_str());
      return 1;
    case Outcome::Kind::upToDate:
      std::printf("up to date: %d files in %s\n", outcome.totalFiles, outcome.root.c_str());
      break;
    case Outcome::Kind::installed:
      std::printf("installed %u file%s into %s\n", outcome.installed, outcome.installed == 1 ? "" : "s",
                  outcome.root.c_str());
      break;
  }
  std::fflush(stdout);
  if (outcome.refused.empty()) return 0;
  std::fprintf(stderr, "lumacast-update: error: %zu manifest name(s) refused\n", outcome.refused.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  switch (ParseArgs(core::ProgramArguments(argc, argv), options, problem)) {
    case Parsed::help:
      std::fputs(kUsage, stdout);
      return 0;
    case Parsed::usage:
      std::fprintf(stderr, "lumacast-update: %s\n\n%s", problem.c_str(), kUsage);
      return 2;
    case Parsed::run:
      break;
  }
  // An exception from Run becomes a failed outcome, so it prints as an error and exits 1 like any
  // other failure.
  try {
    return Report(Run(options));
  } catch (const std::exception& error) {
    return Report(Failed(core::Printable(error.what())));
  }
}
