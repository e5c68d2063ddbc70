// POSIX has no dialogs of its own: the window layer brings the message
// box's, and the install folder comes from a setting or command option.
#include <mutex>
#include <string>

#include "lumacast/dialogs/dialogs.h"
#include "lumacast/core/log.h"
#include "system_dialog.h"

namespace lumacast::dialogs {

namespace {
std::mutex folderChoiceMutex;
std::optional<std::filesystem::path> folderChoice;
}  // namespace

void ShowSystemDialog(std::string_view, std::string_view) {}

void SetFolderChoice(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(folderChoiceMutex);
  folderChoice = std::move(folder);
}

std::optional<std::filesystem::path> ChooseFolder(std::string_view title, const std::filesystem::path& start) {
  std::lock_guard guard(folderChoiceMutex);
  Log(LogTo::launcher, "%s: %.*s (from %s): %s", core::Where().c_str(), static_cast<int>(title.size()), title.data(),
      start.c_str(), folderChoice ? Printable(folderChoice->string()).c_str() : "cancelled");
  return folderChoice;
}

}  // namespace lumacast::dialogs
