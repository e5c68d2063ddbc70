// The launcher's Windows platform layer under Wine: named mutexes, file
// locks, UTF-16 paths with Chinese characters and spaces, the system's
// error texts, the self-update's moves and their repair, process creation
// with the main program's exact line, shell links read back through the
// shell, the device id and the adapter class.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: these rely on its types.
#include <dxgi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <lumacast/crypt/crypt.h>
#include <lumacast/core/files.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/native_text.h>
#include <lumacast/core/paths.h>
#include <lumacast/core/process.h>
#include <lumacast/core/locks.h>
#include <lumacast/core/machine.h>
#include <lumacast/core/desktop.h>
#include <lumacast/setup/launch.h>

namespace core = lumacast::core;
namespace crypt = lumacast::crypt;
namespace setup = lumacast::setup;
namespace fs = std::filesystem;

namespace {

// A fresh folder whose name has Chinese characters and spaces, removed after.
class ScratchFolder : public ::testing::Test {
 protected:
  // Builds a per-test folder name from the temp folder, the process id and the test's name, so two
  // test processes or two tests never share a folder; the name also puts Chinese characters and
  // spaces into every path the tests use.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = core::TempFolder() / (L"lumacast 测试 " + std::to_wstring(GetCurrentProcessId()) + L" " +
                               core::OemToWide(info->name()));
    std::error_code error;
    // Clears anything left by an earlier run with the same process id; the error_code overload
    // keeps a missing folder from throwing.
    fs::remove_all(dir_, error);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Removal errors are ignored so that a file still held open cannot fail the test after it has
    // run.
    std::error_code error;
    fs::remove_all(dir_, error);
  }
  fs::path dir_;
};

// Converts UTF-8 to a path through the system call. text.size() wide units are always enough,
// because each UTF-8 byte yields at most one UTF-16 unit; the resize then trims to the count
// actually written, which is 0 when the input is empty or invalid.
fs::path FromUtf8(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                      wide.data(), static_cast<int>(wide.size()))));
  return fs::path(wide);
}

// StringFromGUID2 writes a braced form of 38 characters, "{8-4-4-4-12}"; substr(1, 36) drops the
// braces, so each call gives a fresh 36-character name.
std::string Uuid() {
  GUID guid;
  CoCreateGuid(&guid);
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  return core::WideToUtf8(text).substr(1, 36);
}

// Runs a Windows command and returns its standard output.
std::string Output(std::wstring line) {
  // Only the pipe's write end may reach the child; the read end is made non-inheritable just
  // below.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return {};
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &process);
  // The parent closes its copy of the write end right after creation, so ReadFile reports the end
  // of the pipe once the child exits instead of blocking forever.
  CloseHandle(write);
  std::string out;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    // At most 30 seconds; the output already read is returned even if the child is still running.
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read);
  return out;
}

}  // namespace

// The test expects NamedLockExists to create the named lock and return true only when it was
// already there, and NamedLockPresent to check for it without creating it.
TEST(NamedLock, SecondCreationSeesTheFirstAndLeavesItHeld) {
  const std::string name = "lumacastTest" + Uuid();
  EXPECT_FALSE(core::NamedLockPresent(name));
  EXPECT_FALSE(core::NamedLockExists(name));
  EXPECT_TRUE(core::NamedLockPresent(name));
  // A second creation, as a second launcher would make it.
  EXPECT_TRUE(core::NamedLockExists(name));
  EXPECT_TRUE(core::NamedLockPresent(name));
}

TEST(NamedLock, NameWithASeparatorIsAnErrorReport) {
  // A backslash in the name and an empty name are both expected to throw rather than return a
  // result.
  EXPECT_THROW(core::NamedLockExists("Global\\x"), std::runtime_error);
  EXPECT_THROW(core::NamedLockExists(""), std::runtime_error);
}

TEST_F(ScratchFolder, FileLockExcludesASecondHandleUntilReleased) {
  const fs::path file = dir_ / L"install 锁.lock";
  core::FileLockHandle first, second;
  std::string error;
  ASSERT_EQ(core::TryLockFile(file, first, error), core::LockResult::taken) << error;
  EXPECT_EQ(core::TryLockFile(file, second, error), core::LockResult::busy);
  // Releasing the first handle is what lets the second one take the lock.
  first.reset();
  EXPECT_EQ(core::TryLockFile(file, second, error), core::LockResult::taken) << error;
  // The folder "无" is never created, so the lock file cannot be opened: the result is failed, not
  // busy, and the error text is filled.
  EXPECT_EQ(core::TryLockFile(dir_ / L"无" / L"x.lock", first, error), core::LockResult::failed);
  EXPECT_FALSE(error.empty());
}

TEST(Text, LastErrorTextIsTheCodeAndTheSystemsMessage) {
  SetLastError(ERROR_ACCESS_DENIED);
  const std::string text = core::LastErrorText();
  // ERROR_ACCESS_DENIED is code 5, so the text must begin with the number and the "=>" separator.
  ASSERT_TRUE(text.starts_with("5=>")) << text;
  EXPECT_GT(text.size(), 4u) << "no message from the system's table";
  // The text is read without disturbing the thread's last error, so a caller can still read the
  // code afterwards.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "reading the text changed the error";
}

TEST(Text, WideAndNarrowConversions) {
  EXPECT_EQ(core::OemToWide("--token=abc"), L"--token=abc");
  EXPECT_EQ(core::OemToWide(""), L"");
  // The expected bytes are the UTF-8 encoding of the two characters, three bytes each, followed by
  // " x" unchanged.
  EXPECT_EQ(core::WideToUtf8(L"安装 x"), "\xe5\xae\x89\xe8\xa3\x85 x");
}

TEST_F(ScratchFolder, FilesAndFoldersWithChineseNamesAndSpaces) {
  // The trailing "" gives the path a closing separator, the form the library's folder paths take
  // here.
  const fs::path root = dir_ / L"用户 文件" / L"lumacast" / "";
  // MakeDirs is expected to return 0 on success and to create the missing parent folders as well.
  ASSERT_EQ(core::MakeDirs(root / L"tmp" / ""), 0);
  EXPECT_TRUE(core::PathExists(root / L"tmp"));
  const std::string bytes = "四个字节";
  ASSERT_TRUE(core::WriteWholeFile(root / L"数据 1.bin", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(core::FileSize(root / L"数据 1.bin"), bytes.size());
  // The move goes into a subfolder and changes the name in one step; the read below checks that
  // the four characters, twelve bytes in UTF-8, arrive intact.
  core::MovePath(root / L"数据 1.bin", root / L"tmp" / L"数据 2.bin");
  const core::ByteBuffer read = core::ReadWholeFile(root / L"tmp" / L"数据 2.bin");
  ASSERT_EQ(read.length, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data.get()), bytes.size()), bytes);
  core::RemoveAll(root);
  EXPECT_FALSE(core::PathExists(root));
}

// A self-update moves the running launcher aside, then the new one into its
// place; a run killed between the two leaves only launcher.exe.old, which
// the next start of the root puts back before anything else.
TEST_F(ScratchFolder, SelfUpdateEndedBetweenItsMovesIsRepairedAtTheNextStart) {
  const fs::path root = dir_ / L"安装 根" / "";
  const std::string old = "the previous launcher";
  ASSERT_EQ(core::MakeDirs(root), 0);
  // Stands for the launcher as it was before the update.
  ASSERT_TRUE(core::WriteWholeFile(root / L"launcher.exe", reinterpret_cast<const uint8_t*>(old.data()), old.size()));
  {
    // Windows maps a running program's file this way: it can be renamed,
    // never written or removed.
    const HANDLE running = CreateFileW((root / L"launcher.exe").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    // The rename succeeds while the handle is open only because FILE_SHARE_DELETE was granted;
    // this is the first of the update's two moves.
    core::MovePath(root / L"launcher.exe", root / L"launcher.exe.old");
    CloseHandle(running);
  }
  // The state of a run killed before the second move: only launcher.exe.old is left.
  ASSERT_FALSE(core::PathExists(root / L"launcher.exe"));

  core::FileLockHandle lock;
  std::string error;
  // One call is expected to take the install lock, create tmp and put launcher.exe.old back as
  // launcher.exe, restoring the old bytes.
  ASSERT_EQ(core::SetUpInstallRoot(root, lock, error), core::RootSetUp::ready) << error;
  EXPECT_TRUE(lock);
  EXPECT_TRUE(fs::is_directory(root / L"tmp"));
  EXPECT_FALSE(core::PathExists(root / L"launcher.exe.old"));
  const core::ByteBuffer back = core::ReadWholeFile(root / L"launcher.exe");
  ASSERT_EQ(back.length, static_cast<int64_t>(old.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data.get()), old.size()), old);
}

TEST(Files, TempFilesAreNewAndUniqueInTheTempFolder) {
  const fs::path a = core::MakeTempFile(), b = core::MakeTempFile();
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_EQ(fs::file_size(a), 0u);
  // Both sides are made canonical so that short names, case or a trailing separator cannot make
  // equal folders compare unequal.
  EXPECT_EQ(fs::canonical(a.parent_path()), fs::canonical(core::TempFolder()));
  fs::remove(a);
  fs::remove(b);
}

TEST(Files, OwnModuleIsThisProgram) {
  EXPECT_EQ(core::OwnModulePath().filename(), fs::path(L"launcher_win32_test.exe"));
  // OwnFolder is the module's folder with a trailing separator.
  EXPECT_EQ(core::OwnFolder(), core::OwnModulePath().parent_path() / "");
}

TEST_F(ScratchFolder, MainProgramGetsTheExactLineInTheLaunchersFolder) {
  // The stand-in records how it was started.
  const fs::path record = dir_ / L"record.json";
  // Set before StartProgram so the child inherits it, and cleared after so that later children of
  // this process do not.
  SetEnvironmentVariableW(L"LUMACAST_STANDIN_RECORD", record.c_str());
  setup::SetupState state;
  state.launcherDir = dir_ / "";
  state.rootDir = dir_ / L"C 盘" / L"lumacast" / "";
  state.sessionToken = "0123abcd";
  const std::vector<core::NativeString> args = setup::MainProgramArgs(state);
  const fs::path standin = core::OwnFolder() / L"Lumacast.exe";
  ASSERT_TRUE(core::StartProgram(standin, args, state.launcherDir)) << core::LastErrorText();
  SetEnvironmentVariableW(L"LUMACAST_STANDIN_RECORD", nullptr);
  // Waits at most 300 × 100 ms = 30 seconds for the record to appear.
  for (int i = 0; i < 300 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ifstream in(record);
  Json::Value got;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &got, nullptr)) << "no record from the stand-in";
  // The root holds a blank: that piece is quoted, its closing backslash
  // doubled, so that it arrives as one argument.
  const std::string root = core::WideToUtf8(state.rootDir.native());
  EXPECT_EQ(got["commandLine"].asString(),
            " --token=0123abcd \"--dirRoot=" + root +
                "\\\" --lockSetup=lockSetupForRWHalfOffline --lockMaster=lockRWHalfOffline");
  // CommandLineToArgvW takes the first token as the program's name, so "x" is put in front of the
  // recorded line, which begins with a space.
  const std::wstring line = core::PathFromUtf8("x" + got["commandLine"].asString()).native();
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // Five pieces: x, the token, the root, and the two lock arguments; the root piece must come back
  // as a single argument despite its blank.
  ASSERT_EQ(count, 5);
  EXPECT_EQ(std::wstring(parsed[2]), L"--dirRoot=" + state.rootDir.native());
  LocalFree(parsed);
  // The recorded folder is compared with a trailing separator added, matching the form of
  // launcherDir.
  EXPECT_EQ(FromUtf8(got["cwd"].asString()) / "", state.launcherDir);
}

TEST_F(ScratchFolder, DesktopLinkReadsBackThroughTheShell) {
  const fs::path target = dir_ / L"安装 根" / L"launcher.exe";
  const fs::path folder = dir_ / L"安装 根" / "";
  // The link's name is given without an extension; the check below expects MakeDesktopLink to add
  // .lnk.
  ASSERT_EQ(core::MakeDesktopLink(target, dir_ / L"Lumacast", folder, "", ""), 0);
  ASSERT_TRUE(fs::exists(dir_ / L"Lumacast.lnk"));

  // The shell link object is a COM object and needs an initialized apartment on this thread.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IShellLinkW* link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load((dir_ / L"Lumacast.lnk").c_str(), STGM_READ)));
  // The target as the shell resolves it, from the link's item list (Wine
  // keeps the link's path string in the ANSI code page, which loses the
  // Chinese characters; Windows keeps it in UTF-16).
  wchar_t text[MAX_PATH];
  PIDLIST_ABSOLUTE item = nullptr;
  ASSERT_TRUE(SUCCEEDED(link->GetIDList(&item)));
  ASSERT_TRUE(SHGetPathFromIDListW(item, text));
  // The item list is allocated by the shell and freed with the COM allocator.
  CoTaskMemFree(item);
  EXPECT_EQ(fs::path(text), target);
  ASSERT_TRUE(SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)));
  EXPECT_EQ(fs::path(text) / "", folder);
  // Puts a non-empty mark in the buffer, so an empty result proves GetArguments really wrote an
  // empty string.
  text[0] = L'x';
  ASSERT_TRUE(SUCCEEDED(link->GetArguments(text, MAX_PATH)));
  EXPECT_EQ(std::wstring(text), L"");
  file->Release();
  link->Release();
  CoUninitialize();
}

TEST(Machine, DeviceIdIsTheProductUuidTheSystemReports) {
  const std::string uuid = core::ProductUuid();
  // A UUID in text form without braces has 36 characters.
  ASSERT_EQ(uuid.size(), 36u) << uuid;
  // wmic answers the same management query from its own side.
  std::string wmic = Output(L"wmic path Win32_ComputerSystemProduct get UUID");
  // wmic writes UTF-16 with a byte-order mark.
  if (wmic.starts_with("\xff\xfe")) {
    // Skips the two-byte mark and reads the rest as UTF-16 units of two bytes each; an odd
    // trailing byte is dropped by the division.
    wmic = core::WideToUtf8(std::wstring(reinterpret_cast<const wchar_t*>(wmic.data() + 2), (wmic.size() - 2) / 2));
  }
  // Only containment is checked, because the output also holds a header line and padding.
  EXPECT_NE(wmic.find(uuid), std::string::npos) << "wmic said: " << wmic;
}

TEST(Machine, EngineClassComesFromTheDxgiAdapterList) {
  IDXGIFactory1* factory = nullptr;
  ASSERT_TRUE(SUCCEEDED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory))));
  std::vector<std::string> names;
  IDXGIAdapter1* adapter = nullptr;
  // Enumeration runs until the factory reports no adapter at that index; each adapter is released
  // once its description is read.
  for (UINT i = 0; factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
    DXGI_ADAPTER_DESC1 desc{};
    adapter->GetDesc1(&desc);
    names.push_back(core::WideToUtf8(desc.Description));
    adapter->Release();
  }
  factory->Release();
  ASSERT_FALSE(names.empty());
  // The library must report the same names in the same order as the DXGI list.
  EXPECT_EQ(core::AdapterNames(), names);
  EXPECT_EQ(crypt::ClassifyGpu(core::AdapterNames()), crypt::EngineClass(names));
  // Injected names take the place of the system's, as for the tests of the
  // classification.
  core::SetAdapterNames(std::vector<std::string>{"NVIDIA GeForce RTX 3080"});
  // With the injected list the class is taken from that list alone, not from the machine's
  // adapters.
  EXPECT_EQ(crypt::ClassifyGpu(core::AdapterNames()), "RelCC86");
  // Clears the injection so that later tests see the system's adapters again.
  core::SetAdapterNames(std::nullopt);
}

TEST(Machine, VersionClassFollowsTheSystemsVersion) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion is resolved from ntdll at run time; it reports the real version, unaffected by
  // the program's manifest.
  const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(rtlGetVersion, nullptr);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  rtlGetVersion(&version);
  // Major and minor are packed as major × 100 + minor, so 10.0 gives 1000 and class 3, 6.2 gives
  // 602 and class 2, 6.1 gives 601 and class 1.
  const DWORD v = version.dwMajorVersion * 100 + version.dwMinorVersion;
  const int expected = v >= 1000 ? 3 : v >= 602 ? 2 : v >= 601 ? 1 : 0;
  // Without a manifest naming Windows 10 the system answers 6.2 at most.
  EXPECT_LE(core::OsVersionClass(), expected);
  // The lower bound is capped at 2, since the value the library reads may stop at 6.2, i.e. class
  // 2, even on a newer system.
  EXPECT_GE(core::OsVersionClass(), std::min(expected, 2));
}

TEST(Shell, OpenRefusesAnythingButWebAddresses) {
  // A file URL, a bare program name, a drive path, an https address without "//" and an address
  // holding a line break: each must be refused.
  for (const char* url : {"file:///C:/windows/system32/cmd.exe", "cmd.exe", "C:\\x.exe", "https:evil", "http://a\nb"}) {
    EXPECT_FALSE(core::OpenUrl(url)) << url;
  }
}
