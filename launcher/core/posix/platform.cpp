// POSIX forms of the launcher's platform operations.
#include "lumacast/launcher/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>


#include "lumacast/launcher/log.h"
#include "platform_shared.h"

namespace lumacast::launcher {

// TMPDIR when set and not empty, else /tmp.
std::filesystem::path TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
}

std::string LastErrorText() {
  // errno is saved first, before other calls can change it.
  const int code = errno;
  char text[256];
  // The GNU form returns the message, which may or may not be `text`.
  const char* message = strerror_r(code, text, sizeof text);
  return std::to_string(code) + "=>" + message;
}

NativeString OemToWide(std::string_view narrow) {
  return NativeString(narrow);
}

std::string WideToUtf8(const NativeString& wide) {
  return wide;
}

// Does nothing on this platform; both texts are dropped.
void ShowSystemDialog(std::string_view, std::string_view) {}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

// Reads one line from stdin with echo off when stdin is a terminal, then restores the saved
// settings; returns nullopt at end of input or on a read error.
std::optional<std::string> ReadUnechoedLine() {
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputc('\n', stderr);
  }
  if (!got) return std::nullopt;
  return line;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  // The 1 overwrites any existing value.
  setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // nullopt tells an unset variable from one set to an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(text);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

// Owns the descriptor that carries the flock.
struct FileLock {
  int fd = -1;
};

void FileLockRelease::operator()(FileLock* lock) const {
  close(lock->fd);  // ends the flock
  delete lock;
}

// Opens or creates the file without following a final symlink, then tries a non-blocking exclusive
// flock, retrying only on EINTR. A lock held elsewhere gives busy; other errors give failed with
// their text in error; on taken the descriptor passes to lock and is closed, ending the lock, when
// the handle is freed.
LockResult TryLockFile(const std::filesystem::path& file, FileLockHandle& lock, std::string& error) {
  // Not following a link: the lock file is ours and lives where it is named.
  const int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = std::generic_category().message(errno);
    return LockResult::failed;
  }
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int code = errno;
    close(fd);
    if (code == EWOULDBLOCK) return LockResult::busy;
    error = std::generic_category().message(code);
    return LockResult::failed;
  }
  lock.reset(new FileLock{fd});
  return LockResult::taken;
}

// ---- Start-up, login and launch of setup ----

namespace {

// Guards adapterNamesOverride, folderChoice and the held named locks across threads.
std::mutex setupStateMutex;
std::optional<std::vector<std::string>> adapterNamesOverride;
std::optional<std::filesystem::path> folderChoice;

// The first line of a small system file without its line end and trailing
// blanks; empty when it cannot be read.
std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  // A missing file leaves line empty; trailing blanks and a carriage return are then dropped, so
  // "abc \r" gives "abc".
  std::getline(file, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// "Key: value" lines of NVIDIA's per-GPU information files.
std::string ValueAfter(const std::filesystem::path& path, std::string_view key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with(key)) continue;
    // The blanks after the key are skipped: for the line "Model:   X" and key "Model:" this
    // returns "X"; only the first matching line counts, and a key followed by nothing gives an
    // empty string.
    const size_t start = line.find_first_not_of(" \t", key.size());
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

// Sorted entries of `folder` whose names start with `prefix` and go on with
// digits only.
std::vector<std::filesystem::path> NumberedEntries(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.size() > prefix.size() &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      entries.push_back(entry.path());
    }
  }
  // Shorter paths first, then by text, so card2 comes before card10 in one folder.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.native().size() != b.native().size() ? a.native().size() < b.native().size() : a < b;
  });
  return entries;
}

std::vector<std::string> SystemAdapterNames() {
  std::vector<std::string> names;
  std::error_code error;
  std::vector<std::filesystem::path> nvidia;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/driver/nvidia/gpus", error)) {
    nvidia.push_back(entry.path());
  }
  std::sort(nvidia.begin(), nvidia.end());
  // Each GPU folder gives its Model: value, in sorted path order.
  for (const auto& gpu : nvidia) {
    const std::string model = ValueAfter(gpu / "information", "Model:");
    if (!model.empty()) names.push_back(model);
  }
  for (const auto& card : NumberedEntries("/sys/class/drm", "card")) {
    const std::string driver = ValueAfter(card / "device" / "uevent", "DRIVER=");
    // NVIDIA's cards are named above by their model.
    if (driver.empty() || (driver == "nvidia" && !nvidia.empty())) continue;
    // Named by driver, a space and the PCI_ID value; with no NVIDIA listing, nvidia cards are
    // named this way too.
    names.push_back(driver + " " + ValueAfter(card / "device" / "uevent", "PCI_ID="));
  }
  return names;
}

// A value of type string in a desktop entry.
std::string DesktopString(std::string_view text) {
  // Only backslashes are doubled; line ends are left, so MakeDesktopLink rejects control
  // characters before calling this.
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

// One argument of an Exec line: quoted, with the characters the quoting
// rules reserve escaped, and '%' doubled (a lone one starts a field code).
std::string DesktopExecArgument(std::string_view text) {
  // Quoting first, string escaping second: the target /a\b becomes "/a\\b" and then "/a\\\\b" in
  // the file; 50% becomes "50%%".
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return DesktopString(quoted);
}

}  // namespace

std::filesystem::path NamedLockFolder() {
  // LUMACAST_LOCK_DIR is tried before XDG_RUNTIME_DIR; empty values are skipped.
  for (const char* variable : {"LUMACAST_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
    const char* dir = std::getenv(variable);
    if (dir != nullptr && *dir != '\0') return dir;
  }
  return TempFolder();
}

bool NamedLockExists(const std::string& name) {
  // The name must be a single plain entry in the lock folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      HasControlCharacter(name)) {
    RaiseError(Where() + ": not a lock name: " + Printable(name));
  }
  // Held until the process ends, as the mutex handles of the Windows form.
  static auto* held = new std::vector<FileLockHandle>;
  // The held vector is never deleted, so no static destructor closes its handles; their
  // descriptors, and so the flocks, last until the process ends.
  FileLockHandle lock;
  std::string error;
  switch (TryLockFile(NamedLockFolder() / name, lock, error)) {
    case LockResult::taken: {
      std::lock_guard guard(setupStateMutex);
      held->push_back(std::move(lock));
      // False: there was no other holder, and this process now holds the lock.
      return false;
    }
    case LockResult::busy:
      return true;
    case LockResult::failed:
      break;
  }
  RaiseError(Where() + ": lock " + name + " in " + NamedLockFolder().string() + ": " + error);
}

// A probe: a lock taken here is released on return. flock locks belong to each open file, so a
// lock this process keeps from NamedLockExists still reads as held.
bool NamedLockHeld(const std::string& name) {
  FileLockHandle lock;
  std::string error;
  switch (TryLockFile(NamedLockFolder() / name, lock, error)) {
    case LockResult::taken: return false;
    case LockResult::busy: return true;
    case LockResult::failed: break;
  }
  RaiseError(Where() + ": lock " + name + " in " + NamedLockFolder().string() + ": " + error);
}

// Checks only that the file exists; lock files stay after release.
bool NamedLockPresent(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(NamedLockFolder() / name, error);
}

std::string ProductUuid() {
  std::string uuid = FirstLine("/sys/class/dmi/id/product_uuid");
  // /etc/machine-id is read when the DMI file is empty or unreadable.
  return uuid.empty() ? FirstLine("/etc/machine-id") : uuid;
}

std::vector<std::string> AdapterNames() {
  {
    std::lock_guard guard(setupStateMutex);
    if (adapterNamesOverride) return *adapterNamesOverride;
  }
  // Scanning happens outside the lock; the override is returned as a copy, and nullopt passed to
  // SetAdapterNames brings the scan back.
  return SystemAdapterNames();
}

void SetAdapterNames(std::optional<std::vector<std::string>> names) {
  std::lock_guard guard(setupStateMutex);
  adapterNamesOverride = std::move(names);
}

int OsVersionClass() { return 3; }

uint64_t MillisecondsSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Example: 12 s and 345678901 ns give 12345 ms; CLOCK_BOOTTIME includes time suspended.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

std::filesystem::path MakeTempFile() {
  // mkstemp replaces the six X in place and creates the file with owner-only access; the file
  // stays on disk after close, for the caller to remove.
  std::string pattern = (TempFolder() / "XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) RaiseError(Where() + ": " + LastErrorText());
  close(fd);
  return pattern;
}

bool StartProgram(const std::filesystem::path& program, const std::vector<NativeString>& args,
                  const std::filesystem::path& folder) {
  std::vector<char*> argv;
  std::string programText = program.string();
  argv.push_back(programText.data());
  // argv needs non-const char pointers, so the arguments are copied, and the copies must outlive
  // the spawn.
  std::vector<NativeString> pieces = args;
  for (NativeString& piece : pieces) argv.push_back(piece.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sets the child's working folder; if this fails the program is not started.
  int failed = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  // posix_spawn, unlike posix_spawnp, does not search PATH: program is used as given.
  if (failed == 0) failed = posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return their error instead of setting errno, so it is copied there for
  // LastErrorText.
  errno = failed;
  return failed == 0;
}

void EndProcess(int code) {
  // _exit skips stdio flushing and atexit handlers, so both streams are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

bool MakeRunnable(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms perms = fs::status(file, error).permissions();
  // A missing file counts as success; any other status error is a failure.
  if (error) return error == std::errc::no_such_file_or_directory;
  // Execute is added for each class that can read: 0644 becomes 0755, and 0600 becomes 0700.
  fs::perms add = fs::perms::none;
  if ((perms & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((perms & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((perms & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  fs::permissions(file, add, fs::perm_options::add, error);
  return !error;
}

// Reads XDG_DESKTOP_DIR from user-dirs.dirs under XDG_CONFIG_HOME or HOME/.config; returns an
// empty path when HOME is missing.
std::filesystem::path DesktopFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    LogVerbose(Where() + ": no HOME, so no desktop folder");
    return {};
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path dirs = std::filesystem::path(config != nullptr && *config != '\0'
                                                               ? config
                                                               : std::string(home) + "/.config") /
                                     "user-dirs.dirs";
  std::string desktop = ValueAfter(dirs, "XDG_DESKTOP_DIR=");
  // A line XDG_DESKTOP_DIR="$HOME/Desktop" gives "$HOME/Desktop" from ValueAfter, and the quotes
  // are stripped here.
  if (desktop.size() >= 2 && desktop.front() == '"' && desktop.back() == '"') {
    desktop = desktop.substr(1, desktop.size() - 2);
  }
  // Only a leading $HOME, 5 characters long, is replaced by HOME's value.
  if (desktop.starts_with("$HOME")) desktop = home + desktop.substr(5);
  // No key, an empty value or a relative path falls back to HOME/Desktop.
  if (desktop.empty() || desktop[0] != '/') desktop = std::string(home) + "/Desktop";
  return desktop;
}

int MakeDesktopLink(const std::filesystem::path& target, const std::filesystem::path& link,
                    const std::filesystem::path& folder, const std::string& icon, const std::string& description) {
  // Each value fills one line of the entry, so a line end would start a new key; -1 comes back
  // before any file is written.
  if (HasControlCharacter(target.native()) || HasControlCharacter(folder.native()) || HasControlCharacter(icon) ||
      HasControlCharacter(description)) {
    LogVerbose(Where() + ": a line end or control character would break the desktop entry");
    return -1;
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopString(link.filename().string()) +
                     "\nExec=" + DesktopExecArgument(target.native()) + "\nPath=" + DesktopString(folder.native()) +
                     "\n";
  if (!icon.empty()) text += "Icon=" + DesktopString(icon) + "\n";
  if (!description.empty()) text += "Comment=" + DesktopString(description) + "\n";
  const std::filesystem::path path = link.string() + ".desktop";
  // Written to .part and renamed onto .desktop only once complete and executable, so a desktop
  // never reads a half-written launcher.
  const std::filesystem::path part = link.string() + ".desktop.part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    if (!file) {
      LogVerbose(Where() + ": cannot write " + Printable(part.string()) + ": " + LastErrorText());
      return -1;
    }
  }
  // Desktops start only launchers that are executable.
  std::error_code error;
  // Mode 0755: the owner gets everything, group and others read and execute.
  std::filesystem::permissions(part, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec,
                               error);
  if (!error) std::filesystem::rename(part, path, error);
  if (error) {
    LogVerbose(Where() + ": cannot make " + Printable(path.string()) + ": " + error.message());
    // The .part file is removed after a failure; error is reused once it has been logged.
    std::filesystem::remove(part, error);
    return -1;
  }
  return 0;
}

bool OpenUrl(const std::string& url) {
  // Anything IsWebAddress refuses is never passed to xdg-open.
  if (!IsWebAddress(url)) return false;
  std::string program = "xdg-open", argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH for xdg-open; argv holds copies because it needs non-const
  // pointers.
  if (const int failed = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); failed != 0) {
    LogVerbose(Where() + ": xdg-open: " + std::generic_category().message(failed));
    return false;
  }
  // Reaped aside; xdg-open hands the URL on and ends.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  // True means xdg-open started, not that the URL opened.
  return true;
}

void SetFolderChoice(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(setupStateMutex);
  folderChoice = std::move(folder);
}

// Shows no dialog: returns the folder set by SetFolderChoice, with nullopt meaning cancelled, and
// logs the title, the start folder and the outcome.
std::optional<std::filesystem::path> ChooseFolder(std::string_view title, const std::filesystem::path& start) {
  std::lock_guard guard(setupStateMutex);
  LogVerbose(Where() + ": " + std::string(title) + " (from " + start.string() + "): " +
             (folderChoice ? Printable(folderChoice->string()) : std::string("cancelled")));
  return folderChoice;
}

bool IsLink(const std::filesystem::path& path) {
  std::error_code error;
  // A missing or unreadable path gives false, not an exception.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

void RemoveTree(const std::filesystem::path& path, std::error_code& error) {
  // The POSIX form looks at each entry with lstat: links are removed, not
  // followed.
  std::filesystem::remove_all(path, error);
}

}  // namespace lumacast::launcher
