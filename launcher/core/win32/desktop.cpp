// Windows desktop: the known folder, shell links, the shell's "open".
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: these rely on its types.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "com.h"
#include "lumacast/core/desktop.h"
#include "lumacast/core/log.h"
#include "web_address.h"
#include "windows_text.h"

namespace lumacast::core {

// Returns the user's desktop folder, or an empty path, logged, when the shell cannot supply it.
std::filesystem::path DesktopFolder() {
  wchar_t* path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) || path == nullptr) {
    Log(LogTo::launcher, "%s: %s", Where().c_str(), LastErrorText().c_str());
    // The shell's buffer is freed on failure too, and CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return {};
  }
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

// Writes a shell link at link plus ".lnk" that starts target in folder with the given icon and
// description; returns 0, or -1 after logging the call that failed.
int MakeDesktopLink(const std::filesystem::path& target, const std::filesystem::path& link,
                    const std::filesystem::path& folder, const std::string& icon, const std::string& description) {
  // COM stays initialised until the return: the ComPtr locals, declared after it, are destroyed
  // first and release their interfaces while COM is still up.
  ComScope com;
  ComPtr<IShellLinkW> shellLink;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&shellLink));
  if (FAILED(result)) {
    Log(LogTo::launcher, "%s: %s %s", Where().c_str(), HresultText(result).c_str(), LastErrorText().c_str());
    return -1;
  }
  // Only creation, the IPersistFile query and Save decide the result; these setters' HRESULTs are
  // not read.
  shellLink->SetPath(target.c_str());
  shellLink->SetWorkingDirectory(folder.c_str());
  shellLink->SetIconLocation(Utf8ToWide(icon).c_str(), 0);
  shellLink->SetDescription(Utf8ToWide(description).c_str());
  ComPtr<IPersistFile> file;
  result = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (FAILED(result)) {
    Log(LogTo::launcher, "%s: %s %s", Where().c_str(), HresultText(result).c_str(), LastErrorText().c_str());
    return -1;
  }
  const std::wstring path = link.native() + L".lnk";
  // TRUE makes the saved file the link object's current file.
  result = file->Save(path.c_str(), TRUE);
  if (FAILED(result)) {
    Log(LogTo::launcher, "%s: %s %s", Where().c_str(), HresultText(result).c_str(), LastErrorText().c_str());
    return -1;
  }
  return 0;
}

// Anything other than a web address is refused before the shell sees it.
bool OpenUrl(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW signals success with a value above 32; 32 or below is an error code.
  if (result <= 32) {
    Log(LogTo::launcher, "%s: open: %s", Where().c_str(), LastErrorText().c_str());
    return false;
  }
  return true;
}

}  // namespace lumacast::core
