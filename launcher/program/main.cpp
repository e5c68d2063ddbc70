// setup: the Lumacast launcher. It shows the service's pages in the browser
// engine's window, which drive login, check, download and start; its command
// line can run the same steps without a window (--login).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include <lumacast/dialogs/dialogs.h>
#include <lumacast/core/environment.h>
#include <lumacast/core/log.h>
#include <lumacast/core/process.h>
#include <lumacast/core/release_trust.h>
#include <lumacast/setup/flow.h>
#include <lumacast/setup/launch.h>
#include <lumacast/setup/login.h>
#include <lumacast/setup/pages.h>
#include <lumacast/setup/startup.h>
#include <lumacast/window/window_host.h>

#include "setup_main.h"

namespace core = lumacast::core;
namespace dialogs = lumacast::dialogs;
namespace program = lumacast::program;
namespace setup = lumacast::setup;
namespace window = lumacast::window;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: setup [--login ACCOUNT] [--install-dir DIR] [--shortcut] [--release-key PUB.pem]\n"
    "\n"
    "The Lumacast launcher. Run beside mb.dll it updates and starts the installed\n"
    "Lumacast.exe; run anywhere else it installs the engine appended to its own\n"
    "file into DIR/lumacast first. Its settings are launcher-settings.json beside it.\n"
    "\n"
    "  --login ACCOUNT    log in as ACCOUNT, check the install, download what is\n"
    "                     missing, then start Lumacast.exe (a fresh install ends\n"
    "                     instead). The password comes from LUMACAST_PASSWORD or\n"
    "                     one line of standard input, never from the command line.\n"
    "  --install-dir DIR  the install location of a fresh install; without it the\n"
    "                     folder browser asks on Windows, and elsewhere the\n"
    "                     choice counts as cancelled\n"
    "  --shortcut         make a desktop link once the download has finished\n"
    "  --release-key PUB.pem  an Ed25519 public key that may sign releases, beside\n"
    "                     the settings' \"releaseKeys\"; with any key, only a signed,\n"
    "                     unexpired release not older than the installed one is\n"
    "                     installed; repeatable\n"
    "\n"
    "Without --login it opens its window on the service's login page (a display\n"
    "is needed) and the pages lead the way.\n"
    "\n"
    "Exit status with --login: 0 when the install is complete (and Lumacast.exe\n"
    "started, for an everyday launcher), 1 on any failure, 2 for a usage error.\n"
    "The window flow ends with 0.\n";

struct Options {
  std::optional<std::string> account;
  std::optional<fs::path> installDir;
  bool shortcut = false;
};

// Exit code for a usage error, or nullopt to go on.
std::optional<int> Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--shortcut") {
      options.shortcut = true;
    } else if (arg == "--release-key" && i + 1 < argc) {
      std::string pem, problem;
      if (!core::ReadReleaseKeyFile(core::PathFromUtf8(argv[++i]), pem, problem)) {
        std::fprintf(stderr, "setup: --release-key %s: %s\n", core::Printable(argv[i]).c_str(), problem.c_str());
        return 2;
      }
      core::AddReleaseKey(std::move(pem));
    } else if ((arg == "--login" || arg == "--install-dir") && i + 1 < argc) {
      if (arg == "--login") options.account = argv[++i];
      else options.installDir = core::PathFromUtf8(argv[++i]);
    } else {
      std::fprintf(stderr, "setup: %s %s\n\n%s", arg.c_str(),
                   arg == "--login" || arg == "--install-dir" || arg == "--release-key" ? "needs a value" : "is not an option", kUsage);
      return 2;
    }
  }
  return std::nullopt;
}

// The password from LUMACAST_PASSWORD, else one line of standard input (not
// echoed on a terminal); nullopt when there is none. The variable is read
// once and removed, so that the main program and any other child started
// later never inherit it.
std::optional<std::string> ReadPassword(const std::string& account) {
  if (std::optional<std::string> fromEnv = core::GetEnvironment("LUMACAST_PASSWORD")) {
    core::UnsetEnvironment("LUMACAST_PASSWORD");
    return fromEnv;
  }
  std::fprintf(stderr, "Password for %s: ", core::Printable(account).c_str());
  std::fflush(stderr);
  return core::ReadUnechoedLine();
}

// The page's global functions, as far as this driver has a page: logged by
// name, and "goPage" with its path (the login result carries the token).
void PageCall(std::string_view function, const std::string& argument) {
  core::Log(core::LogTo::launcher, "page: %.*s%s%s", static_cast<int>(function.size()), function.data(),
          function == "goPage" ? " " : "", function == "goPage" ? argument.c_str() : "");
}

template <typename Done>
void WaitUntil(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Login, check, download and start, as the pages drive them.
int Drive(setup::SetupState& state, const Options& options) {
  if (!options.account) {
    // Never destroyed, as the window that reads it.
    const auto* pages = new window::WindowPages(setup::SetupWindowPages(state));
    return window::RunWindow(*pages, state.rootDir / setup::kEngineLibraryName);
  }
  const std::optional<std::string> password = ReadPassword(*options.account);
  if (!password) {
    std::fputs("setup: no password on standard input\n", stderr);
    return 2;
  }
  state.createShortcut = options.shortcut;
  const Json::Value result = setup::Login(state, *options.account, *password, &PageCall);
  const Json::Value& msg = result["msg"];
  std::fprintf(stderr, "setup: login: %s\n", core::Printable(msg.isString() ? msg.asString() : core::JsonText(msg)).c_str());
  if (!result["code"].isInt() || result["code"].asInt() != 0) return 1;

  core::Installer& installer = *state.installer;
  WaitUntil([&] { return installer.checkDone.load(std::memory_order_acquire) || installer.checkFailed.load(); });
  if (!installer.checkDone.load(std::memory_order_acquire)) {
    std::fputs("setup: the install could not be checked (see the log)\n", stderr);
    return 1;
  }
  if (setup::AfterCheck(state, &PageCall)) {
    core::StartDownloadPass(installer, &setup::ReportDownloadFailure);
    WaitUntil([&] { return installer.finished.load(std::memory_order_acquire); });
    setup::AfterDownload(state, &PageCall);
  }
  std::fprintf(stderr, "setup: installed in %s; start %s from there\n", core::Printable(state.rootDir.string()).c_str(),
               "launcher.exe");
  return 0;
}

}  // namespace

int program::SetupMain(int argc, char** argv) {
  // The launcher may end at any moment (the window closed, the main program
  // started): each log line leaves at once. Unbuffered, since Windows'
  // runtime buffers "line-buffered" output fully; a line is still one write.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Options options;
  if (const std::optional<int> code = Parse(argc, argv, options)) return *code;
  dialogs::SetFolderChoice(options.installDir);
  // Without a window nobody is there to close a dialog: the messages go to
  // standard error only.
  if (options.account) {
    dialogs::SetMessageBoxDialogs(false);
    setup::SetFailureExitCode(1);
  }
  int code = 0;
  try {
    // Never destroyed: the process ends through EndProcess with its worker
    // threads still running, as the launcher always does.
    auto* state = new setup::SetupState;
    const std::optional<int> end = setup::StartUp(*state, core::OwnModulePath());
    code = end ? *end : Drive(*state, options);
  } catch (const std::exception& error) {
    // The error report is in the log already; the user hears of it too.
    dialogs::ShowMessageBox(error.what(), dialogs::kErrorCaption);
    code = 1;
  }
  core::EndProcess(code);
}
