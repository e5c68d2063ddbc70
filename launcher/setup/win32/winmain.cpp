// setup.exe, the Windows GUI program: its arguments as UTF-8 for the main
// flow. The page window's Win32 host is not built yet, so without --login
// the program says so and ends.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <string>
#include <vector>

#include <lumacast/launcher/log.h>
#include <lumacast/launcher/platform.h>

#include "../setup_main.h"

namespace lc = lumacast::launcher;

namespace {

int NoWindowYet(lc::SetupState&, const std::filesystem::path&) {
  lc::ShowMessageBox("This build of setup.exe has no page window yet; run it with --login ACCOUNT.",
                     lc::kErrorCaption);
  return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::vector<std::string> args = lc::ProgramArguments(0, nullptr);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return lc::SetupMain(static_cast<int>(args.size()), argv.data(), &NoWindowYet);
}
