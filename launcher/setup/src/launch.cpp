#include "lumacast/setup/launch.h"

#include "lumacast/launcher/desktop.h"
#include "lumacast/launcher/dialogs.h"
#include "lumacast/launcher/log.h"
#include "lumacast/launcher/process.h"

namespace lumacast::launcher {

namespace fs = std::filesystem;

fs::path MainProgramPath(const SetupState& state) {
  return fs::path(state.launcherDir.native() + OemToWide(kMainProgramName));
}

std::vector<NativeString> MainProgramArgs(const SetupState& state) {
  return {OemToWide("--token=") + OemToWide(state.sessionToken), OemToWide("--dirRoot=") + state.rootDir.native(),
          OemToWide("--lockSetup=") + OemToWide(kSetupLockName),
          OemToWide("--lockMaster=") + OemToWide(kMasterLockName)};
}

void StartMainProgram(const SetupState& state) {
  if (!StartProgram(MainProgramPath(state), MainProgramArgs(state), state.launcherDir)) {
    Log(LogTo::launcher, "%s", LastErrorText().c_str());
    EndProcess(FailureExitCode());
  }
  EndProcess(0);
}

void FinishInstall(const SetupState& state) {
  for (const char* program : {"launcher.exe", kMainProgramName}) {
    if (!MakeRunnable(state.rootDir / program)) {
      Log(LogTo::launcher, "%s: cannot make %s startable", Where().c_str(), program);
    }
  }
  DesktopLinkStep(state);
}

void ReportDownloadFailure(const DownloadOutcome& outcome) {
  Log(LogTo::launcher, "%s: %s: %s", Where().c_str(), Printable(outcome.file).c_str(),
      Printable(outcome.reason).c_str());
  ShowMessageBox("网络连接失败，请稍后重试", kErrorCaption);
  EndProcess(FailureExitCode());
}

void DesktopLinkStep(const SetupState& state) {
  if (!state.createShortcut) return;
  const fs::path desktop = DesktopFolder();
  if (desktop.empty()) return;
  MakeDesktopLink(state.rootDir / "launcher.exe", desktop / "Lumacast", state.rootDir, "", "");
}

}  // namespace lumacast::launcher
