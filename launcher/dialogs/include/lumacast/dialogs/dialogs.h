// What the launcher asks or tells the user outside its page: message boxes
// and the choice of the install folder. Programs with a user (setup and its
// window) link this; the command-line updater does not.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumacast::dialogs {

// Shows a message to the user: always on standard error, as a dialog where
// the platform has one. A recorder installed by tests receives it instead.
using MessageBoxRecorder = void (*)(std::string_view text, std::string_view caption);
void ShowMessageBox(std::string_view text, std::string_view caption);
// The caption of the launcher's error messages.
inline constexpr char kErrorCaption[] = "错误";
void SetMessageBoxRecorder(MessageBoxRecorder recorder);
// Off: message boxes are the standard-error line alone (a run without a
// window, where nobody could close a dialog). On by default.
void SetMessageBoxDialogs(bool shown);
// The dialog of a message box for a program that brings its own (the Linux
// launcher's window layer, which has GTK); it returns once the box is
// dismissed. Without one the platform's own is used (Windows' message box;
// POSIX has none).
using MessageBoxDialog = void (*)(std::string_view text, std::string_view caption);
void SetMessageBoxDialog(MessageBoxDialog dialog);

// The install location the user picks, nullopt when the choice is
// cancelled. A folder given to SetFolderChoice (a setting or command option)
// is the answer without asking; else Windows shows its folder browser and
// POSIX, which has no dialog, answers nothing.
void SetFolderChoice(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> ChooseFolder(std::string_view title, const std::filesystem::path& start);

}  // namespace lumacast::dialogs
