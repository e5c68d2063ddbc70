// POSIX desktop: the XDG desktop folder, freedesktop launchers, xdg-open.
#include "lumacast/core/desktop.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "lumacast/core/log.h"
#include "system_files.h"
#include "web_address.h"

namespace lumacast::core {

namespace {

// A value of type string in a desktop entry.
std::string DesktopString(std::string_view text) {
  // Only the backslash is doubled, so a\b becomes a\\b; line ends are left as they are, which is
  // why MakeDesktopLink checks its values for control characters first.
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
  // The Exec quoting comes first and the string escaping second, so a backslash doubles twice: the
  // target /a\b becomes "/a\\b" inside the quotes and "/a\\\\b" in the file; 50% becomes "50%%".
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

// Reads the desktop from user-dirs.dirs under XDG_CONFIG_HOME, or under HOME/.config when that is
// unset or empty; returns an empty path when HOME is missing.
std::filesystem::path DesktopFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    Log(LogTo::launcher, "%s: no HOME, so no desktop folder", Where().c_str());
    return {};
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path dirs = std::filesystem::path(config != nullptr && *config != '\0'
                                                               ? config
                                                               : std::string(home) + "/.config") /
                                     "user-dirs.dirs";
  std::string desktop = ValueAfter(dirs, "XDG_DESKTOP_DIR=");
  if (desktop.size() >= 2 && desktop.front() == '"' && desktop.back() == '"') {
    desktop = desktop.substr(1, desktop.size() - 2);
  }
  // Only a leading $HOME, whose 5 characters are dropped, is expanded: "$HOME/Desktop" becomes
  // HOME's value followed by "/Desktop".
  if (desktop.starts_with("$HOME")) desktop = home + desktop.substr(5);
  // A missing key, an empty value or a relative result all fall back to HOME/Desktop.
  if (desktop.empty() || desktop[0] != '/') desktop = std::string(home) + "/Desktop";
  return desktop;
}

int MakeDesktopLink(const std::filesystem::path& target, const std::filesystem::path& link,
                    const std::filesystem::path& folder, const std::string& icon, const std::string& description) {
  // Each of these values fills one line of the entry, so a line end would start a new key; -1
  // comes back before anything is written.
  if (HasControlCharacter(target.native()) || HasControlCharacter(folder.native()) || HasControlCharacter(icon) ||
      HasControlCharacter(description)) {
    Log(LogTo::launcher, "%s: a line end or control character would break the desktop entry", Where().c_str());
    return -1;
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopString(link.filename().string()) +
                     "\nExec=" + DesktopExecArgument(target.native()) + "\nPath=" + DesktopString(folder.native()) +
                     "\n";
  if (!icon.empty()) text += "Icon=" + DesktopString(icon) + "\n";
  if (!description.empty()) text += "Comment=" + DesktopString(description) + "\n";
  const std::filesystem::path path = link.string() + ".desktop";
  // The entry goes to a .part file first and is renamed onto the .desktop name only once complete
  // and executable, so a desktop never reads a half-written launcher.
  const std::filesystem::path part = link.string() + ".desktop.part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    if (!file) {
      Log(LogTo::launcher, "%s: cannot write %s: %s", Where().c_str(), Printable(part.string()).c_str(),
          LastErrorText().c_str());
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
  // The rename is skipped when setting the mode failed; both failures land in the same branch.
  if (!error) std::filesystem::rename(part, path, error);
  if (error) {
    Log(LogTo::launcher, "%s: cannot make %s: %s", Where().c_str(), Printable(path.string()).c_str(),
        error.message().c_str());
    // The .part file is removed after a failure; error is reused here once it has been logged.
    std::filesystem::remove(part, error);
    return -1;
  }
  return 0;
}

bool OpenUrl(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  std::string program = "xdg-open", argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH for xdg-open; argv holds string copies because it takes non-const
  // char pointers.
  if (const int failed = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); failed != 0) {
    Log(LogTo::launcher, "%s: xdg-open: %s", Where().c_str(), std::generic_category().message(failed).c_str());
    return false;
  }
  // Reaped aside; xdg-open hands the URL on and ends.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  // True means xdg-open was started, not that the URL was opened.
  return true;
}

}  // namespace lumacast::core
