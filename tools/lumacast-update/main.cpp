// lumacast-update: checks an install against a release's manifest, fetches
// what is missing or changed and installs it, with the launcher's own engine.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <lumacast/launcher/basic.h>
#include <lumacast/launcher/http.h>
#include <lumacast/launcher/installer.h>

namespace lc = lumacast::launcher;

namespace {

constexpr const char* kUsage =
    "usage: lumacast-update --manifest URL --content URL --root DIR [options]\n"
    "\n"
    "Checks every file the manifest lists under DIR by size and SHA-256, downloads\n"
    "what is missing or different from the content URL, verifies and unpacks it in\n"
    "DIR/tmp, and then moves it into place. Nothing in DIR changes unless every file\n"
    "has arrived intact. A release's setup.exe is installed as DIR/launcher.exe.\n"
    "\n"
    "  --manifest URL   the release manifest (https://.../manifest.json)\n"
    "  --content URL    base URL of the content objects\n"
    "  --root DIR       the install folder; created when missing\n"
    "  --token T        session token sent as the Authorization header (never\n"
    "                   printed); the environment variable LUMACAST_TOKEN also works\n"
    "                   and keeps the token out of the process list\n"
    "  --ca FILE        CA bundle to verify the server against (default: the system's)\n"
    "  --retry-backoff-ms N  wait N, 2N, 4N ms after failed attempts (default 1000)\n"
    "  --verbose        the engine's log lines on standard error\n"
    "\n"
    "Exit status: 0 when the install matches the manifest, 1 on failure (the file\n"
    "and the reason are printed), 2 for a usage error.\n";

std::atomic<bool> verbose{false};
std::mutex lastLineMutex;
std::string lastLines[2];  // the engine's latest log lines, for error messages

void KeepLogLine(std::string_view text, bool /*flush*/) {
  if (verbose.load()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  if (text.starts_with("[v]: ")) text.remove_prefix(5);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::lock_guard lock(lastLineMutex);
  lastLines[0] = std::move(lastLines[1]);
  lastLines[1].assign(text);
}

std::string LastLogLine() {
  std::lock_guard lock(lastLineMutex);
  return lastLines[0] + "; " + lastLines[1];
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "lumacast-update: error: %s\n", message.c_str());
  return 1;
}

// One status line, redrawn in place on a terminal; plain lines at most once a
// second otherwise.
class Progress {
 public:
  explicit Progress(bool terminal) : terminal_(terminal), lastPlain_(std::chrono::steady_clock::now()) {}

  void Show(const char* label, uint64_t done, uint64_t total, const char* unit, bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!terminal_ && !last && now - lastPlain_ < std::chrono::seconds(1)) return;
    lastPlain_ = now;
    char numbers[96];
    if (unit[0] == 'M' && total >= 1048576) {
      std::snprintf(numbers, sizeof numbers, "%.1f of %.1f MiB", static_cast<double>(done) / 1048576.0,
                    static_cast<double>(total) / 1048576.0);
    } else {
      std::snprintf(numbers, sizeof numbers, "%llu of %llu %s", static_cast<unsigned long long>(done),
                    static_cast<unsigned long long>(total), unit[0] == 'M' ? "bytes" : unit);
    }
    if (!terminal_) {
      std::printf("%s: %s\n", label, numbers);
    } else {
      constexpr int kWidth = 30;
      const int filled = total == 0 ? kWidth : static_cast<int>(static_cast<double>(done) * kWidth / static_cast<double>(total));
      char bar[kWidth + 1];
      for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
      bar[kWidth] = '\0';
      std::printf("\r%-9s [%s] %-32s%s", label, bar, numbers, last ? "\n" : "");
    }
    std::fflush(stdout);
  }

 private:
  bool terminal_;
  std::chrono::steady_clock::time_point lastPlain_;
};

// Runs `pass` on a worker thread and shows progress until it returns.
template <typename Pass, typename Show>
auto RunWithProgress(Pass pass, Show show) {
  std::atomic<bool> running{true};
  decltype(pass()) result{};
  std::thread worker([&] {
    result = pass();
    running.store(false, std::memory_order_release);
  });
  while (running.load(std::memory_order_acquire)) {
    show(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  worker.join();
  show(true);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifestUrl, contentUrl, root, caFile;
  std::string token;
  if (const char* fromEnv = std::getenv("LUMACAST_TOKEN")) token = fromEnv;
  long backoffMs = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--verbose") {
      verbose.store(true);
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "lumacast-update: %s needs a value\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--manifest") manifestUrl = value;
    else if (arg == "--content") contentUrl = value;
    else if (arg == "--root") root = value;
    else if (arg == "--token") token = value;
    else if (arg == "--ca") caFile = value;
    else if (arg == "--retry-backoff-ms") {
      char* end = nullptr;
      backoffMs = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || backoffMs < 0) {
        std::fprintf(stderr, "lumacast-update: --retry-backoff-ms needs a whole number of ms >= 0, not %s\n\n%s",
                     value.c_str(), kUsage);
        return 2;
      }
    } else {
      std::fprintf(stderr, "lumacast-update: unknown option %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (manifestUrl.empty() || contentUrl.empty() || root.empty()) {
    std::fprintf(stderr, "lumacast-update: --manifest, --content and --root are needed\n\n%s", kUsage);
    return 2;
  }
  while (!contentUrl.empty() && contentUrl.back() == '/') contentUrl.pop_back();

  lc::SetLogSink(&KeepLogLine);
  const bool terminal = lc::StdoutIsTerminal();
  Progress progress(terminal);
  try {
    const std::filesystem::path rootDir = std::filesystem::absolute(root) / "";
    if (lc::MakeDirs(rootDir / "tmp" / "") != 0) return Fail("cannot create " + (rootDir / "tmp").string());
    lc::RemoveLeftoverLauncher(rootDir);

    lc::HttpInit();
    lc::SetCaBundle(caFile);
    lc::SetRetryBackoff(std::chrono::milliseconds(backoffMs));
    if (!token.empty()) lc::SetAuthHeader("Authorization: " + token);
    lc::metaUrl = manifestUrl;
    lc::cdnBase = contentUrl;

    std::unique_ptr<lc::Installer> installer = lc::MakeInstaller(rootDir, "", {});
    if (lc::LoadManifest(*installer) != 0) {
      return Fail("cannot fetch the manifest " + manifestUrl + ": " + LastLogLine());
    }

    lc::Installer& session = *installer;
    const int checked = RunWithProgress([&] { return lc::CheckPass(session); }, [&](bool last) {
      progress.Show("check", static_cast<uint64_t>(session.checkedFiles.load()),
                    static_cast<uint64_t>(session.totalFiles.load()), "files", last);
    });
    if (checked != 0) return Fail("the check pass failed: " + LastLogLine());
    for (const std::string& name : session.refusedNames) {
      std::fprintf(stderr, "lumacast-update: refused manifest name \"%s\": it would write outside %s\n",
                   name.c_str(), rootDir.string().c_str());
    }

    const auto pending = std::as_const(session.manifest)["files"].size();
    if (pending == 0) {
      std::printf("up to date: %d files in %s\n", session.totalFiles.load(), rootDir.string().c_str());
    } else {
      std::printf("%u of %d files to download, %llu bytes\n", pending, session.totalFiles.load(),
                  static_cast<unsigned long long>(session.todoBytes.load()));
      std::fflush(stdout);
      const lc::DownloadOutcome outcome =
          RunWithProgress([&] { return lc::DownloadPass(session); }, [&](bool last) {
            progress.Show("download", session.doneBytes.load(), session.todoBytes.load(), "MiB", last);
          });
      if (!outcome.ok) {
        if (outcome.file.empty()) return Fail("installing the files failed: " + outcome.reason);
        return Fail(outcome.file + ": " + outcome.reason + " (3 attempts)");
      }
      std::printf("installed %u file%s into %s\n", pending, pending == 1 ? "" : "s", rootDir.string().c_str());
    }
    if (!session.refusedNames.empty()) {
      return Fail(std::to_string(session.refusedNames.size()) + " manifest name(s) refused");
    }
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  std::fflush(stdout);
  return 0;
}
