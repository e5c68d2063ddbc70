// lumacast-devserver: the development web service on 127.0.0.1 over HTTPS.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "lumacast/devserver/service.h"

namespace {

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
    "  --delay-ms N      wait N ms before answering any object\n"
    "  --foreign-cert    present a certificate from a CA other than the printed one\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "lumacast-devserver: %s\n\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  lumacast::devserver::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--foreign-cert") {
      options.foreignCert = true;
    } else if (arg == "--port" || arg == "--state-dir" || arg == "--fail-once" || arg == "--corrupt" ||
               arg == "--overlong" || arg == "--delay-ms") {
      if ((v = value()) == nullptr) return Usage(("missing value for " + arg).c_str());
      if (arg == "--port") options.port = std::atoi(v);
      if (arg == "--state-dir") options.stateDir = v;
      if (arg == "--fail-once") options.faults.failOnce.insert(v);
      if (arg == "--corrupt") options.faults.corrupt.insert(v);
      if (arg == "--overlong") options.faults.overlong.insert(v);
      if (arg == "--delay-ms") options.faults.delayMs = std::atoi(v);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (options.releaseDir.empty()) {
      options.releaseDir = arg;
    } else {
      return Usage("more than one release folder");
    }
  }
  if (options.releaseDir.empty()) return Usage("no release folder given");

  // Ended by SIGINT or SIGTERM; the service's threads must not take them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  lumacast::devserver::DevService service(options);
  try {
    service.Start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumacast-devserver: %s\n", error.what());
    return 1;
  }
  std::cout << "serving " << service.ReleaseDir().string() << " at " << service.Origin() << "\n"
            << "ca: " << service.CaFile().string() << std::endl;
  int received = 0;
  sigwait(&stopSignals, &received);
  service.Stop();
  return 0;
}
