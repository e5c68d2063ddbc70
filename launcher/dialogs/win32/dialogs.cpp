// Windows dialogs: the system's message box and folder browser.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: these rely on its types.
#include <ole2.h>
#include <objbase.h>
#include <shlobj.h>

#include <cwchar>
#include <mutex>
#include <string>

#include "lumacast/dialogs/dialogs.h"
#include "lumacast/core/log.h"
#include "system_dialog.h"

namespace lumacast::dialogs {

namespace {

// Guards folderChoice, which SetFolderChoice may write while another thread is in ChooseFolder.
std::mutex folderChoiceMutex;
std::optional<std::filesystem::path> folderChoice;

int CALLBACK SelectStartFolder(HWND dialog, UINT message, LPARAM, LPARAM start) {
  // With TRUE, BFFM_SETSELECTIONW reads lParam as a path string: the start folder text
  // ChooseFolder put in BROWSEINFOW::lParam.
  if (message == BFFM_INITIALIZED) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}

}  // namespace

void ShowSystemDialog(std::string_view text, std::string_view caption) {
  MessageBoxW(nullptr, core::PathFromUtf8(text).c_str(), core::PathFromUtf8(caption).c_str(), MB_OK);
}

void SetFolderChoice(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(folderChoiceMutex);
  folderChoice = std::move(folder);
}

std::optional<std::filesystem::path> ChooseFolder(std::string_view title, const std::filesystem::path& start) {
  // A std::string copy, because the view need not end in a NUL for the %s below.
  const std::string titleText(title);
  {
    std::lock_guard guard(folderChoiceMutex);
    // A preset folder answers at once. The lock is released before the dialog, so a modal browser
    // never blocks SetFolderChoice.
    if (folderChoice) {
      Log(LogTo::launcher, "%s: %s %s", core::Where().c_str(), titleText.c_str(),
          Printable(core::WideToUtf8(folderChoice->native())).c_str());
      return folderChoice;
    }
  }
  // The new dialog style needs OLE on this thread.
  const HRESULT ole = OleInitialize(nullptr);
  const std::wstring caption = core::PathFromUtf8(title).native();
  const std::wstring startText = start.native();
  BROWSEINFOW info{};
  info.hwndOwner = nullptr;
  info.pidlRoot = nullptr;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &SelectStartFolder;
  // startText lives until this function returns, so the pointer stays valid for the whole modal
  // dialog.
  info.lParam = reinterpret_cast<LPARAM>(startText.c_str());
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  std::optional<std::filesystem::path> chosen;
  if (item != nullptr) {
    // 32768 wide characters hold a long-form path; the result is then cut at its first NUL.
    std::wstring path(32768, L'\0');
    if (SHGetPathFromIDListEx(item, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT)) {
      path.resize(wcslen(path.c_str()));
      // A pick with no file-system path gives an empty string and counts as cancelled.
      if (!path.empty()) chosen = std::filesystem::path(path);
    }
    CoTaskMemFree(item);
  }
  // Only a successful OleInitialize is balanced; a failed one took no reference.
  if (SUCCEEDED(ole)) OleUninitialize();
  Log(LogTo::launcher, "%s: %s %s", core::Where().c_str(), titleText.c_str(),
      chosen ? Printable(core::WideToUtf8(chosen->native())).c_str() : "cancelled");
  return chosen;
}

}  // namespace lumacast::dialogs
