#include "lumacast/setup/startup.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include <qxc/qxc.h>

#include "lumacast/crypt/crypt.h"
#include "lumacast/dialogs/dialogs.h"
#include "lumacast/core/digest.h"
#include "lumacast/core/files.h"
#include "lumacast/core/http.h"
#include "lumacast/core/log.h"
#include "lumacast/core/machine.h"
#include "lumacast/core/release_trust.h"

namespace lumacast::setup {

namespace fs = std::filesystem;

namespace {

constexpr char kDamagedInstaller[] = "安装程序已损坏，请重新下载。";
constexpr char kRootBusy[] = "安装目录正由另一个程序更新，请稍后再试。";

int failureExitCode = 0;

// Shows a fatal message; the caller ends the process with FailureExitCode().
std::optional<int> Fatal(const std::string& text) {
  dialogs::ShowMessageBox(text, dialogs::kErrorCaption);
  return failureExitCode;
}

// The root set up as every updater sets it up, so that no other updater
// works on it while setup runs; `cannotWrite` is the user's message when its
// staging folder cannot be made.
std::optional<int> SetUpRoot(SetupState& state, const char* cannotWrite) {
  state.tmpDir = state.rootDir / "tmp" / "";
  std::string error;
  switch (core::SetUpInstallRoot(state.rootDir, state.rootLock, error)) {
    case core::RootSetUp::ready: return std::nullopt;
    case core::RootSetUp::noStagingFolder: return Fatal(cannotWrite);
    case core::RootSetUp::busy: return Fatal(std::string(kRootBusy) + "\n" + Printable(state.rootDir.string()));
    case core::RootSetUp::lockFailed: break;
  }
  core::RaiseError(core::Where() + ": " + Printable(state.rootDir.string()) + ": " + error);
}

std::optional<int> FreshInstall(SetupState& state, const fs::path& launcherFile) {
  const fs::path tmpLib = core::MakeTempFile();
  Log(LogTo::launcher, "pathTmpDll: %s", Printable(tmpLib.string()).c_str());
  std::string problem;
  core::ByteBuffer payload = ReadEnginePayload(launcherFile, &problem);
  std::optional<std::vector<uint8_t>> decoded;
  if (payload) {
    LogRaw("data size:" + std::to_string(payload.length) + "\n");
    decoded = qxc::DecodeGrowing(payload.data.get(), static_cast<size_t>(payload.length));
    if (!decoded) problem = "the engine payload does not decode";
  } else if (problem.empty()) {
    problem = "cannot read " + Printable(launcherFile.string());
  }
  std::string why;
  if (!decoded) {
    Log(LogTo::launcher, "%s: %s", core::Where().c_str(), problem.c_str());
    core::RemoveAll(tmpLib);
    return Fatal(std::string(kDamagedInstaller) + "\n" + problem);
  }
  LogRaw("de data size:" + std::to_string(decoded->size()) + "\n");
  payload = core::ByteBuffer();
  if (!core::WriteWholeFile(tmpLib, decoded->data(), decoded->size(), &why)) {
    core::RemoveAll(tmpLib);
    core::RaiseError(core::Where() + ": " + Printable(tmpLib.string()) + ": " + why);
  }
  decoded.reset();

  const std::optional<fs::path> chosen = dialogs::ChooseFolder("请选择Lumacast安装位置：", "C:\\");
  if (!chosen || chosen->empty()) {
    Log(LogTo::launcher, "%s: no install folder was chosen", core::Where().c_str());
    return failureExitCode;
  }
  state.rootDir = InstallRootFor(*chosen);
  // From here on the unpacked engine either moves into the root or goes: a
  // folder that cannot be used would otherwise leave one behind on every try.
  try {
    if (auto end = SetUpRoot(state, "抱歉，该文件夹无法写入文件！请更换其他的文件夹！")) {
      core::RemoveAll(tmpLib);
      return end;
    }
    core::MovePath(tmpLib, state.rootDir / kEngineLibraryName);
  } catch (...) {
    core::RemoveAll(tmpLib);
    throw;
  }
  const fs::path libPath = state.rootDir / kEngineLibraryName;
  // The temporary file was made private; the installed library is read like
  // every other installed file.
  std::error_code ignored;
  fs::permissions(libPath, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add, ignored);
  // The installed launcher reads its settings beside itself.
  const fs::path settings = state.rootDir / kSettingsFileName;
  if (!core::PathExists(settings)) fs::copy_file(state.launcherDir / kSettingsFileName, settings);
  for (const fs::path& key : state.settings.releaseKeyFiles) {
    if (!core::PathExists(state.rootDir / key)) fs::copy_file(state.launcherDir / key, state.rootDir / key);
  }
  state.freshInstall = true;
  return std::nullopt;
}

}  // namespace

int FailureExitCode() { return failureExitCode; }
void SetFailureExitCode(int code) { failureExitCode = code; }

core::ByteBuffer ReadEnginePayload(const fs::path& launcherFile, std::string* problem) {
  core::ByteBuffer payload;
  std::ifstream file(launcherFile, std::ios::binary);
  if (!file) return payload;
  auto fail = [&](const std::string& why) {
    if (problem != nullptr) *problem = why;
    return core::ByteBuffer();
  };
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  constexpr std::streamoff kTail = 4 + kPayloadTrailer;
  if (size < kTail) return fail("the file is too short to hold an engine payload");
  uint8_t sizeField[4];
  uint8_t trailer[kPayloadTrailer];
  file.seekg(size - kTail);
  file.read(reinterpret_cast<char*>(sizeField), sizeof sizeField);
  file.read(reinterpret_cast<char*>(trailer), sizeof trailer);
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(sizeField[0]) | static_cast<uint32_t>(sizeField[1]) << 8 |
                                         static_cast<uint32_t>(sizeField[2]) << 16 |
                                         static_cast<uint32_t>(sizeField[3]) << 24);
  LogRaw("size:" + std::to_string(n) + "\n");
  if (!file || n < 1 || n > size - kTail) {
    return fail("no engine payload at the end of the file (size field " + std::to_string(n) + ")");
  }
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(n));
  file.seekg(size - kTail - n);
  file.read(reinterpret_cast<char*>(bytes.get()), n);
  if (file.gcount() != n) return fail("the engine payload cannot be read");
  if (core::Sha256Hex(bytes.get(), static_cast<size_t>(n)) != core::HexEncode(trailer, sizeof trailer)) {
    return fail("the engine payload is damaged (its SHA-256 differs from the trailer)");
  }
  payload.data = std::move(bytes);
  payload.length = n;
  return payload;
}

std::vector<uint8_t> EnginePayloadTail(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> tail(payload);
  const auto n = static_cast<uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) tail.push_back(static_cast<uint8_t>(n >> shift));
  const core::ByteBuffer digest = core::HexDecode(core::Sha256Hex(payload.data(), payload.size()));
  tail.insert(tail.end(), digest.data.get(), digest.data.get() + digest.length);
  return tail;
}

fs::path InstallRootFor(const fs::path& chosen) {
  return fs::absolute(chosen) / "" / "lumacast" / "";
}

std::optional<int> StartUp(SetupState& state, const fs::path& launcherFile) {
  // The main program's lock first: while it runs, that is what the user must
  // hear. A running setup holds both locks, so the master lock alone does not
  // tell the two apart; the setup lock does. It is only looked at: a start
  // that kept it would make the one that has just taken the master lock
  // refuse as well, and neither would run.
  if (core::NamedLockExists(kMasterLockName)) {
    // A setup takes its lock right after the master lock: a setup that has
    // only just started is told apart from the main program by a short wait.
    bool setupRuns = core::NamedLockHeld(kSetupLockName);
    for (int attempt = 0; !setupRuns && attempt < 20; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      setupRuns = core::NamedLockHeld(kSetupLockName);
    }
    return Fatal(setupRuns ? "安装程序已启动。" : "Lumacast正在运行中。");
  }
  // Holding the master lock, this start is the only one that runs; whoever
  // has the setup lock now is another start looking, and lets go at once.
  bool setupLockBusy = core::NamedLockExists(kSetupLockName);
  for (int attempt = 0; setupLockBusy && attempt < 100; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setupLockBusy = core::NamedLockExists(kSetupLockName);
  }
  if (setupLockBusy) return Fatal("安装程序已启动。");
  core::HttpInit();

  state.launcherDir = launcherFile.parent_path() / "";
  try {
    state.settings = LoadSettings(state.launcherDir / kSettingsFileName);
  } catch (const SettingsError& error) {
    Log(LogTo::launcher, "%s: %s", core::Where().c_str(), error.what());
    return Fatal(std::string("launcher settings: ") + error.what());
  }
  core::SetCaBundle(state.settings.caBundle.string());
  core::SetManifestTimeLimit(state.settings.requestTimeLimit);
  core::SetParallelTransfers(state.settings.parallelDownloads);
  core::SetRateLimit(state.settings.downloadRateLimit);
  core::SetDeltaUpdates(state.settings.deltaUpdates);
  for (const std::string& key : state.settings.releaseKeys) core::AddReleaseKey(key);

  // The engine beside the launcher makes it the everyday launcher.
  if (core::PathExists(state.launcherDir / kEngineLibraryName)) {
    state.rootDir = state.launcherDir;
    if (auto end = SetUpRoot(state, "无法写入临时文件夹！")) return end;
  } else if (auto end = FreshInstall(state, launcherFile)) {
    return end;
  }

  std::vector<std::string> gpuNames = core::AdapterNames();
  std::string engine = crypt::ClassifyGpu(gpuNames);
  state.installer = core::MakeInstaller(state.rootDir, std::move(engine), std::move(gpuNames));
  return std::nullopt;
}

}  // namespace lumacast::setup
