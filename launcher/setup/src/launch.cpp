/*
 * Ends the launcher's run. It builds the main program's path and arguments from SetupState, starts
 * it and exits. It makes a finished install's programs startable and adds the desktop link, and it
 * reports a failed download before exiting.
 */
#include "lumacast/setup/launch.h"

#include "lumacast/core/desktop.h"
#include "lumacast/dialogs/dialogs.h"
#include "lumacast/core/log.h"
#include "lumacast/core/process.h"

namespace lumacast::setup {

namespace fs = std::filesystem;

fs::path MainProgramPath(const SetupState& state) {
  // Plain string joining relies on launcherDir's trailing separator: "/opt/l/" gives
  // "/opt/l/./Lumacast.exe".
  return fs::path(state.launcherDir.native() + core::OemToWide(kMainProgramName));
}

std::vector<core::NativeString> MainProgramArgs(const SetupState& state) {
  return {core::OemToWide("--token=") + core::OemToWide(state.sessionToken),
          core::OemToWide("--dirRoot=") + state.rootDir.native(),
          core::OemToWide("--lockSetup=") + core::OemToWide(kSetupLockName),
          core::OemToWide("--lockMaster=") + core::OemToWide(kMasterLockName)};
}

void StartMainProgram(const SetupState& state) {
  if (!core::StartProgram(MainProgramPath(state), MainProgramArgs(state), state.launcherDir)) {
    Log(LogTo::launcher, "%s", core::LastErrorText().c_str());
    // A failed start exits with FailureExitCode(), which is 1 in the windowless flow, and is
    // logged first since the process ends here.
    core::EndProcess(FailureExitCode());
  }
  core::EndProcess(0);
}

void FinishInstall(const SetupState& state) {
  for (const char* program : {"launcher.exe", kMainProgramName}) {
    if (!core::MakeRunnable(state.rootDir / program)) {
      // A program that cannot be made startable is only logged; the loop and the link step go on.
      Log(LogTo::launcher, "%s: cannot make %s startable", core::Where().c_str(), program);
    }
  }
  DesktopLinkStep(state);
}

void ReportDownloadFailure(const core::DownloadOutcome& outcome) {
  Log(LogTo::launcher, "%s: %s: %s", core::Where().c_str(), Printable(outcome.file).c_str(),
      Printable(outcome.reason).c_str());
  dialogs::ShowMessageBox("网络连接失败，请稍后重试", dialogs::kErrorCaption);
  core::EndProcess(FailureExitCode());
}

void DesktopLinkStep(const SetupState& state) {
  if (!state.createShortcut) return;
  const fs::path desktop = core::DesktopFolder();
  // No link is made when the desktop folder is unknown; the link's own outcome is not checked.
  if (desktop.empty()) return;
  core::MakeDesktopLink(state.rootDir / "launcher.exe", desktop / "Lumacast", state.rootDir, "", "");
}

}  // namespace lumacast::setup
