/*
 * POSIX forms of the process helpers. StartProgram launches a program in a given folder through
 * posix_spawn and returns without waiting for it. MakeRunnable adds execute permission wherever
 * read permission is set. EndProcess flushes the standard streams and ends the process at once.
 */
#include "lumacast/core/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace lumacast::core {

bool StartProgram(const std::filesystem::path& program, const std::vector<NativeString>& args,
                  const std::filesystem::path& folder) {
  std::vector<char*> argv;
  std::string programText = program.string();
  argv.push_back(programText.data());
  // The copy gives argv writable buffers, since data() on a const string yields a const pointer.
  std::vector<NativeString> pieces = args;
  for (NativeString& piece : pieces) argv.push_back(piece.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int failed = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  if (failed == 0) failed = posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno, so it is stored there for callers
  // and is 0 on success.
  errno = failed;
  return failed == 0;
}

bool MakeRunnable(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms perms = fs::status(file, error).permissions();
  // A missing file counts as success, because there is nothing to mark.
  if (error) return error == std::errc::no_such_file_or_directory;
  fs::perms add = fs::perms::none;
  if ((perms & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((perms & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((perms & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  fs::permissions(file, add, fs::perm_options::add, error);
  return !error;
}

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips stream flushing, which is why both streams are flushed first.
  _exit(code);
}

}  // namespace lumacast::core
