// The user's desktop: its folder, links on it, and the handler of web
// addresses.
#pragma once

#include <filesystem>
#include <string>

namespace lumacast::core {

// The user's desktop folder; empty (and a log line) when unknown.
std::filesystem::path DesktopFolder();

// A desktop link `link` + the platform's extension (".lnk"; POSIX: a
// freedesktop ".desktop" launcher) to `target` with working folder `folder`.
// 0, or -1 with a log line.
int MakeDesktopLink(const std::filesystem::path& target, const std::filesystem::path& link,
                    const std::filesystem::path& folder, const std::string& icon, const std::string& description);

// Opens an http or https URL with the desktop's handler (POSIX: xdg-open).
// Any other text is refused: the shell's "open" would start a program.
bool OpenUrl(const std::string& url);

}  // namespace lumacast::core
