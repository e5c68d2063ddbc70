// setup's start-up: the two single-instance locks, the shared HTTP client,
// the settings, the install root (the everyday launcher's own folder, or a
// fresh install unpacked from the engine payload appended to the program's
// own file) and the update session.
//
// Engine payload at the end of the launcher file:
//   N bytes   the engine library, compressed with the block codec (qxc)
//   4 bytes   N, signed 32-bit little-endian
//   32 bytes  trailer: SHA-256 of the N bytes, so a damaged download of the
//             installer is told apart from a good one before anything is
//             unpacked
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumacast/core/bytes.h"
#include "lumacast/core/installer.h"
#include "lumacast/core/paths.h"
#include "lumacast/core/locks.h"
#include "lumacast/setup/settings.h"

namespace lumacast::setup {

inline constexpr char kSetupLockName[] = "lockSetupForRWHalfOffline";
inline constexpr char kMasterLockName[] = "lockRWHalfOffline";
inline constexpr char kMainProgramName[] = "./Lumacast.exe";
inline constexpr char kLauncherVersion[] = "setup-0.0.1";
inline constexpr char kEngineLibraryName[] = "mb.dll";
inline constexpr size_t kPayloadTrailer = 32;

// The process-wide state of setup.
struct SetupState {
  std::filesystem::path launcherDir;  // the program's own folder, with a trailing separator
  std::filesystem::path rootDir;      // install root, with a trailing separator
  std::filesystem::path tmpDir;       // rootDir/tmp/
  bool freshInstall = false;
  bool createShortcut = false;  // set by the page
  std::string sessionToken;     // never logged
  Settings settings;
  std::unique_ptr<core::Installer> installer;
  core::FileLockHandle rootLock;  // the install root, held for the process's life
};

// The exit code of a run that ends on a failure (a fatal message, a failed
// download, a main program that did not start): 0 by default, as the window
// flow's pages expect; the windowless flow sets 1, since its exit code is all
// its caller sees.
int FailureExitCode();
void SetFailureExitCode(int code);

// The payload's N bytes; no buffer when the file cannot be opened, or, with
// `problem` saying why, when its end does not hold a payload with a matching
// trailer. Prints "size:" and N.
core::ByteBuffer ReadEnginePayload(const std::filesystem::path& launcherFile, std::string* problem = nullptr);

// What follows the program's bytes for `payload` (the payload, N, trailer).
std::vector<uint8_t> EnginePayloadTail(const std::vector<uint8_t>& payload);

// The install root for the chosen folder: folder/lumacast/.
std::filesystem::path InstallRootFor(const std::filesystem::path& chosen);

// Runs the start-up. Returns nullopt when the launcher goes on, or the exit
// code when the process must end (a message has been shown then).
// `launcherFile` is the program's own file (OwnModulePath()).
std::optional<int> StartUp(SetupState& state, const std::filesystem::path& launcherFile);

}  // namespace lumacast::setup
