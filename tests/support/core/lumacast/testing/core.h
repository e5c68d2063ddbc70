// Helpers shared by the launcher tests: a temporary folder per test, whole
// files, the engine's log lines captured for assertions, and child programs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>
#include <lumacast/core/paths.h>

extern char** environ;

namespace lumacast::core::testing {

namespace fs = std::filesystem;

inline fs::path MakeTempFolder() {
  std::string pattern = (TempFolder() / "lumacast-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

inline void WriteText(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every regular file under `dir` (relative path -> content), skipping tmp/
// and the updater's lock file.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), dir);
    if (rel == "tmp" || rel == kInstallLockName) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[rel.generic_string()] = ReadText(it->path());
  }
  return files;
}

// Every log line the engine writes while an instance lives.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(Mutex());
    Lines().clear();
    Flushed().clear();
    SetLogSink(&Keep);
  }
  ~LogCapture() { SetLogSink(nullptr); }

  std::vector<std::string> LinesContaining(const std::string& text) const {
    std::lock_guard lock(Mutex());
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  bool Contains(const std::string& text) const { return !LinesContaining(text).empty(); }
  // Every piece written so far, and whether it was flushed.
  std::vector<std::pair<std::string, bool>> Pieces() const {
    std::lock_guard lock(Mutex());
    std::vector<std::pair<std::string, bool>> pieces;
    for (size_t i = 0; i < Lines().size(); ++i) pieces.emplace_back(Lines()[i], Flushed()[i]);
    return pieces;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<bool>& Flushed() {
    static std::vector<bool> flushed;
    return flushed;
  }
  static void Keep(std::string_view text, bool flush) {
    std::lock_guard lock(Mutex());
    Lines().emplace_back(text);
    Flushed().push_back(flush);
  }
};

// A child program with standard output and error in files. One that was not
// waited for (a failed assertion left the test early) is killed and reaped.
struct Child {
  pid_t pid = -1;
  int stdinWrite = -1;  // the write end of its standard input, when piped
  int ended = 0;        // the exit status, once reaped
  fs::path out, err;

  Child() = default;
  Child(Child&& other) noexcept
      : pid(std::exchange(other.pid, -1)),
        stdinWrite(std::exchange(other.stdinWrite, -1)),
        ended(other.ended),
        out(std::move(other.out)),
        err(std::move(other.err)) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (stdinWrite >= 0) close(stdinWrite);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // The exit status, or -SIGKILL when it had to be killed after `limit`: a
  // run that does not end is a failure, never a test that hangs.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (pid <= 0) return ended;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
    ended = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return ended;
  }
  // Whether it still runs; once it has ended, Wait() gives its status at once.
  bool Running() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      ended = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return pid > 0;
  }
  std::string Out() const { return ReadText(out); }
  std::string Err() const { return ReadText(err); }
};

struct SpawnOptions {
  std::vector<std::string> env;  // "NAME=value" replaces NAME in the test's environment
  bool pipeStdin = false;        // standard input stays open until the Child goes; else /dev/null
};

// Starts `args`; its output goes to `logs`/name.out and .err.
inline Child Spawn(const std::vector<std::string>& args, const fs::path& logs, const std::string& name,
                   const SpawnOptions& options = {}) {
  Child child;
  child.out = logs / (name + ".out");
  child.err = logs / (name + ".err");
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    variables[text.substr(0, text.find('='))] = text;
  }
  for (const std::string& text : options.env) variables[text.substr(0, text.find('='))] = text;
  std::vector<char*> envp;
  for (auto& [key, text] : variables) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argsCopy = args;
  std::vector<char*> argv;
  for (std::string& arg : argsCopy) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (options.pipeStdin && pipe2(pipeEnds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int failed = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[0] >= 0) close(pipeEnds[0]);
  child.stdinWrite = pipeEnds[1];
  if (failed != 0) {
    child.pid = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  return child;
}

// Polls `condition` for up to 60 s; false when it never became true.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A fresh folder for each test, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder(); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

}  // namespace lumacast::core::testing
