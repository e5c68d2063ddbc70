// Helpers of the setup tests: the development service with its passport
// over HTTPS on 127.0.0.1, launcher settings for it, and child programs with
// their own environment and output files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <lumacast/devserver/passport.h>
#include <lumacast/devserver/service.h>
#include <lumacast/launcher/http.h>
#include <lumacast/launcher/installer.h>
#include <lumacast/release/release.h>
#include <lumacast/setup/settings.h>

#include "../launcher/test_support.h"

extern char** environ;

namespace lumacast::launcher::testing {

inline constexpr char kAccount[] = "alice";
inline constexpr char kPassword[] = "correct horse battery staple";

// One passport key for the whole test program: making a 2048-bit key under
// the sanitizers takes a while.
inline const fs::path& SharedKeyFile() {
  static const fs::path file = [] {
    static const fs::path dir = MakeTempFolder();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    });
    devserver::PassportOptions options;
    options.keyFile = dir / "passport-key.pem";
    devserver::Passport make(options);
    return options.keyFile;
  }();
  return file;
}

// A temporary folder with a small release in it, served with the passport.
class ServiceTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    HttpInit();
    SetAuthHeader("");
    SetRetryBackoff(std::chrono::milliseconds(1));
    WriteText(dir_ / "src" / "bin" / "engine.txt", std::string(5000, 'e') + "end\n");
    WriteText(dir_ / "src" / "top.txt", "top level file\n");
    release::BuildRelease(dir_ / "src", Release());
    devserver::AddAccount(Accounts(), kAccount, kPassword, 1000);
  }
  void TearDown() override {
    service_.reset();
    TempFolderTest::TearDown();
  }

  fs::path Release() const { return dir_ / "release"; }
  fs::path Accounts() const { return dir_ / "accounts.txt"; }

  devserver::PassportOptions PassportOptions() const {
    devserver::PassportOptions options;
    options.accountsFile = Accounts();
    options.keyFile = SharedKeyFile();
    return options;
  }

  // The service with the passport, or with `login` answering the login URL.
  void StartService(const devserver::PassportOptions& options,
                    std::function<void(const httplib::Request&, httplib::Response&)> login = {}) {
    service_.reset();
    passport_ = std::make_unique<devserver::Passport>(options);
    devserver::ServiceOptions serviceOptions;
    serviceOptions.releaseDir = Release();
    serviceOptions.stateDir = dir_ / "state";
    serviceOptions.keepAliveSeconds = 1;
    serviceOptions.addRoutes = [this, login](httplib::Server& server) {
      if (login) {
        server.Post("/sys/v1/passport/login", login);
      } else {
        passport_->AddRoutes(server, [this] { return service_->Origin(); });
      }
    };
    service_ = std::make_unique<devserver::DevService>(serviceOptions);
    service_->Start();
    SetCaBundle(service_->CaFile().string());
  }

  Settings ServiceSettings() const {
    Settings settings;
    settings.serviceOrigin = service_->Origin();
    settings.webOrigins = {settings.serviceOrigin};
    settings.publicKeyPem = passport_->PublicKeyPem();
    settings.caBundle = service_->CaFile();
    return settings;
  }

  void WriteSettingsBeside(const fs::path& folder) const {
    WriteText(folder / kSettingsFileName,
              devserver::LauncherSettingsText(service_->Origin(), passport_->PublicKeyPem(), service_->CaFile()));
  }

  std::unique_ptr<devserver::Passport> passport_;
  std::unique_ptr<devserver::DevService> service_;
};

// A child program with standard output and error in files; killed and
// reaped when the test leaves without waiting for it.
struct Child {
  pid_t pid = -1;
  int stdinWrite = -1;  // the write end of its standard input, when piped
  fs::path out, err;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (stdinWrite >= 0) close(stdinWrite);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  std::string Out() const { return ReadText(out); }
  std::string Err() const { return ReadText(err); }
};

// Starts `args` with the environment changed by `env` ("NAME=value"
// replaces NAME); its output goes to `logs`/name.out and .err. With
// `pipeStdin` its standard input stays open until the Child goes.
inline std::unique_ptr<Child> Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    const fs::path& logs, const std::string& name, bool pipeStdin = false) {
  auto child = std::make_unique<Child>();
  child->out = logs / (name + ".out");
  child->err = logs / (name + ".err");
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    variables[text.substr(0, text.find('='))] = text;
  }
  for (const std::string& text : env) variables[text.substr(0, text.find('='))] = text;
  std::vector<char*> envp;
  for (auto& [key, text] : variables) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  std::vector<std::string> argsCopy = args;
  for (std::string& arg : argsCopy) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (pipeStdin && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, child->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int failed = posix_spawn(&child->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[0] >= 0) close(pipeEnds[0]);
  child->stdinWrite = pipeEnds[1];
  if (failed != 0) {
    child->pid = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  return child;
}

// Polls `done` for up to 60 s; false when it never became true.
inline bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace lumacast::launcher::testing
