// The launcher's last act: the desktop link, then Lumacast.exe with the
// session token, the install root and the two lock names, and the end of the
// launcher.
#pragma once

#include <filesystem>
#include <vector>

#include "lumacast/core/native_text.h"
#include "lumacast/setup/startup.h"

namespace lumacast::setup {

// launcherDir + "./Lumacast.exe".
std::filesystem::path MainProgramPath(const SetupState& state);

// The command-line pieces in order: "--token=<token>", "--dirRoot=<root>"
// (ending in a separator), "--lockSetup=lockSetupForRWHalfOffline",
// "--lockMaster=lockRWHalfOffline". Values are not quoted: on POSIX each
// piece is an argument of its own; the Windows form joins them, each after
// a space.
std::vector<core::NativeString> MainProgramArgs(const SetupState& state);

// Starts the main program (a failure is logged) and ends the launcher with
// exit code 0 either way, without releasing its locks first.
[[noreturn]] void StartMainProgram(const SetupState& state);

// The desktop link to rootDir/launcher.exe when the page asked for one; a
// failure is logged and otherwise ignored.
void DesktopLinkStep(const SetupState& state);

// Once the download pass has finished: launcher.exe and Lumacast.exe in the
// root made startable (the manifest carries no file modes), then the desktop
// link step.
void FinishInstall(const SetupState& state);

// A download pass that failed: logs the file and why, tells the user
// "网络连接失败，请稍后重试" and ends the launcher (exit code 0).
[[noreturn]] void ReportDownloadFailure(const core::DownloadOutcome& outcome);

}  // namespace lumacast::setup
