// lumacast-devserver: the development web service on 127.0.0.1 over HTTPS.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "lumacast/devserver/pages.h"
#include "lumacast/devserver/passport.h"
#include "lumacast/devserver/service.h"

namespace {

// Printed on standard output for --help, and after the problem on standard error for every usage
// error.
constexpr const char* kUsage =
    "usage: lumacast-devserver [options] RELEASE_DIR\n"
    "\n"
    "Serves RELEASE_DIR (made by lumacast-release) over HTTPS on 127.0.0.1 with a\n"
    "test CA of its own, and prints the address and the CA file clients must trust.\n"
    "\n"
    "  --port N          port to listen on (default: any free port)\n"
    "  --state-dir DIR   where the CA lives (ca.pem, ca-key.pem); reused when present\n"
    "                    (default: a new temporary folder)\n"
    "\n"
    "Fault injection for tests (NAME is a manifest file name such as bin\\x.dll, or *):\n"
    "  --fail-once NAME  answer the first request for NAME with 503\n"
    "  --corrupt NAME    flip one byte of NAME's object on every request\n"
    "  --overlong NAME   send NAME's object followed by 64 MiB more, chunked\n"
    "  --stall NAME      accept the request for NAME, then never answer it\n"
    "  --trickle MS:NAME send NAME one byte at a time, one every MS ms\n"
    "  --cut N:NAME      declare NAME's full length, close the connection after N bytes\n"
    "  --cut-once N:NAME the same on the first request only; later ones (a client\n"
    "                    resuming with Range) are answered whole\n"
    "  --endless NAME    answer NAME with status 200 and a body that never ends\n"
    "  --status CODE:NAME  answer every request for NAME with status CODE\n"
    "  --delay-ms N      wait N ms before answering any object\n"
    "  --rate-bytes N    send each object body at N bytes a second at most\n"
    "  --foreign-cert    present a certificate from a CA other than the printed one\n"
    "\n"
    "Passport login (POST /sys/v1/passport/login), on when --accounts is given:\n"
    "  --accounts FILE   accounts (salted PBKDF2 hashes, never passwords)\n"
    "  --passport-key FILE  the RSA private key; made when missing (default: one per run)\n"
    "  --launcher-settings FILE  write a launcher settings file for this service\n"
    "  --add-account NAME  add NAME to the --accounts file with the password read\n"
    "                    from standard input, then exit (no RELEASE_DIR needed)\n"
    "\n"
    "The launcher's pages (GET /page/login, /page/check, /page/download, /page/upgrade,\n"
    "/page/quit), always on:\n"
    "  --pages DIR       serve the pages from DIR (default: this tree's pages folder)\n"
    "  --page-script FILE  serve FILE as /page/assets/config.js, which every page runs\n"
    "                    first (tests: window.lumacastPageConfig, bridge probes)\n";

// Gives exit status 2, which callers return straight from main; the message and the usage text go
// to standard error.
int Usage(const char* problem) {
  std::fprintf(stderr, "lumacast-devserver: %s\n\n%s", problem, kUsage);
  return 2;
}

// The switches whose value AddFault parses. --fail-once, --corrupt and --overlong also take a bare
// NAME, but main stores them itself.
bool IsFaultSwitch(const std::string& arg) {
  return arg == "--stall" || arg == "--endless" || arg == "--trickle" || arg == "--cut" || arg == "--cut-once" ||
         arg == "--status";
}

// Adds the fault switch `arg` (see IsFaultSwitch) with its NAME or N:NAME;
// false with `problem` set for a value of the wrong form.
bool AddFault(const std::string& arg, const std::string& value, lumacast::devserver::ContentFaults& faults,
              std::string& problem) {
  // These two take a bare NAME, so the value is stored as given, colon or not.
  if (arg == "--stall" || arg == "--endless") {
    (arg == "--stall" ? faults.stall : faults.endless).insert(value);
    return true;
  }
  // Parses N:NAME. With no colon the number range is empty, and colon 0 means an empty N; both are
  // refused. A stop short of the colon refuses trailing text, as in "5x:NAME". The bound of
  // 1000000000 keeps the int casts below in range. For example "250:bin\x.dll" gives number 250
  // and name "bin\x.dll". The name is everything after the first colon, so it may itself hold
  // colons.
  const size_t colon = value.find(':');
  uint64_t number = 0;
  const char* end = value.data() + (colon == std::string::npos ? 0 : colon);
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (colon == std::string::npos || colon == 0 || error != std::errc() || stop != end || number > 1000000000) {
    problem = arg + " needs N:NAME, not " + value;
    return false;
  }
  const std::string name = value.substr(colon + 1);
  // Exactly one of these matches, since AddFault is only called for switches IsFaultSwitch
  // accepts. A repeated switch for the same name keeps the last number.
  if (arg == "--trickle") faults.trickleMs[name] = static_cast<int>(number);
  if (arg == "--cut") faults.cutAt[name] = number;
  if (arg == "--cut-once") faults.cutOnceAt[name] = number;
  if (arg == "--status") faults.status[name] = static_cast<int>(number);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  lumacast::devserver::ServiceOptions options;
  lumacast::devserver::PassportOptions passportOptions;
  std::string addAccount, settingsFile;
  lumacast::devserver::PageOptions pageOptions{lumacast::devserver::DefaultPagesFolder(), ""};
  // One pass over the arguments. Options and the release folder may come in any order, and a value
  // is taken from the next argument.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it. It gives nullptr when the
    // option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--foreign-cert") {
      options.foreignCert = true;
    } else if (IsFaultSwitch(arg) || arg == "--port" || arg == "--state-dir" || arg == "--fail-once" ||
               arg == "--corrupt" || arg == "--overlong" || arg == "--delay-ms" || arg == "--rate-bytes" || arg == "--accounts" ||
               arg == "--passport-key" || arg == "--launcher-settings" || arg == "--add-account" ||
               arg == "--pages" || arg == "--page-script") {
      if ((v = value()) == nullptr) return Usage(("missing value for " + arg).c_str());
      std::string problem;
      // A malformed fault value ends the run with a usage error before anything is started.
      if (IsFaultSwitch(arg) && !AddFault(arg, v, options.faults, problem)) return Usage(problem.c_str());
      // atoi gives 0 for text that is not a number, and port 0 means any free port.
      if (arg == "--port") options.port = std::atoi(v);
      if (arg == "--state-dir") options.stateDir = v;
      if (arg == "--fail-once") options.faults.failOnce.insert(v);
      if (arg == "--corrupt") options.faults.corrupt.insert(v);
      if (arg == "--overlong") options.faults.overlong.insert(v);
      if (arg == "--delay-ms") options.faults.delayMs = std::atoi(v);
      if (arg == "--rate-bytes") options.faults.rateBytes = std::strtoull(v, nullptr, 10);
      if (arg == "--accounts") passportOptions.accountsFile = v;
      if (arg == "--passport-key") passportOptions.keyFile = v;
      if (arg == "--launcher-settings") settingsFile = v;
      if (arg == "--add-account") addAccount = v;
      if (arg == "--pages") pageOptions.folder = v;
      // The script is read once here, at parse time, so a later change to the file is not served.
      if (arg == "--page-script" && !lumacast::devserver::ReadFile(v, pageOptions.configScript)) {
        return Usage(("cannot read " + std::string(v)).c_str());
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (options.releaseDir.empty()) {
      options.releaseDir = arg;
    } else {
      return Usage("more than one release folder");
    }
  }
  // Account mode exits here, before the release folder is checked, so it needs no RELEASE_DIR. The
  // password is one line of standard input without its line end.
  if (!addAccount.empty()) {
    if (passportOptions.accountsFile.empty()) return Usage("--add-account needs --accounts");
    std::string password;
    std::getline(std::cin, password);
    try {
      lumacast::devserver::AddAccount(passportOptions.accountsFile, addAccount, password);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "lumacast-devserver: %s\n", error.what());
      return 1;
    }
    return 0;
  }
  if (options.releaseDir.empty()) return Usage("no release folder given");
  std::unique_ptr<lumacast::devserver::Passport> passport;

  // Ended by SIGINT or SIGTERM; the service's threads must not take them.
  sigset_t stopSignals;
  // Blocked before any thread exists, so every thread the service makes inherits the mask. The
  // signals then stay pending until the sigwait below takes them.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Ignored so that writing to a connection the client closed gives an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // Set only after the service exists. The origin callback reads it at request time, which comes
  // after Start, so it is not null by then.
  lumacast::devserver::DevService* running = nullptr;
  if (!passportOptions.accountsFile.empty()) {
    try {
      // Made before the service, so a bad key or accounts file ends the run without binding a
      // port.
      passport = std::make_unique<lumacast::devserver::Passport>(passportOptions);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "lumacast-devserver: %s\n", error.what());
      return 1;
    }
  }
  // Captures by reference; the service runs this before it listens. Page routes are added whether
  // or not the passport is on.
  options.addRoutes = [&](httplib::Server& server) {
    if (passport) passport->AddRoutes(server, [&running] { return running->Origin(); });
    lumacast::devserver::AddPageRoutes(server, pageOptions);
  };
  lumacast::devserver::DevService service(options);
  running = &service;
  try {
    service.Start();
    // Written after Start because the origin holds the port, which is only known once bound.
    if (passport && !settingsFile.empty()) {
      std::ofstream settings(settingsFile, std::ios::trunc);
      settings << lumacast::devserver::LauncherSettingsText(service.Origin(), passport->PublicKeyPem(),
                                                            service.CaFile());
      settings.flush();
      // The flush comes first so that a failed write shows up in the stream state before it is
      // checked.
      if (!settings) throw std::runtime_error("cannot write " + settingsFile);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumacast-devserver: %s\n", error.what());
    return 1;
  }
  // Printed only after Start succeeded. std::endl flushes, so a reader on a pipe sees both lines
  // at once.
  std::cout << "serving " << service.ReleaseDir().string() << " at " << service.Origin() << "\n"
            << "ca: " << service.CaFile().string() << std::endl;
  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives; Stop then waits for the service's connections before
  // the process exits with status 0.
  sigwait(&stopSignals, &received);
  service.Stop();
  return 0;
}
