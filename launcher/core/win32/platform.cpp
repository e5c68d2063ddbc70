// Windows forms of the launcher's platform operations. Paths stay UTF-16
// from the system to the file calls; narrow text is UTF-8 except where the
// system's code pages are the contract (OemToWide).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: these rely on its types.
#include <dxgi.h>
#include <io.h>
#include <ole2.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wbemidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "lumacast/launcher/log.h"
#include "platform_shared.h"
#include "lumacast/launcher/platform.h"

namespace lumacast::launcher {

namespace {

// One lock guards both adapterNamesOverride and folderChoice. SetAdapterNames and SetFolderChoice
// write them, and AdapterNames and ChooseFolder read them.
std::mutex setupStateMutex;
// When set, AdapterNames returns this list without asking DXGI.
std::optional<std::vector<std::string>> adapterNamesOverride;
// When set, ChooseFolder returns this path without showing any dialog.
std::optional<std::filesystem::path> folderChoice;

// Two-pass UTF-8 to UTF-16 conversion; text that fails to convert gives an empty string.
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A COM interface pointer released when it goes.
template <typename T>
struct ComPtr {
  // Must be null when its address is passed to a call that fills it, because the old value would
  // be overwritten without Release.
  T* p = nullptr;
  ComPtr() = default;
  // Copying is forbidden so that each interface is released exactly once, by the single owner.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
};

// COM for the calling thread for as long as the object lives; a thread that
// already has it in another model keeps that one.
struct ComScope {
  // If the thread already runs COM in another model, CoInitializeEx fails and the destructor skips
  // CoUninitialize. S_FALSE, meaning COM is already set up in the same model, counts as success
  // and is balanced.
  HRESULT result;
  ComScope() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

// Prints the HRESULT as eight hex digits; for example, E_FAIL gives 0x80004005.
std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

std::filesystem::path TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A returned length above MAX_PATH means the path did not fit in the buffer, so it is raised as
  // an error.
  if (length == 0 || length > MAX_PATH) RaiseError(Where() + ": " + LastErrorText());
  return std::filesystem::path(std::wstring(buffer, length));
}

// The result is the code, then "=>", then the system message. The thread's error code is restored
// afterwards so callers can still read it.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = std::to_string(code) + "=>";
  if (length > 0 && message != nullptr) text += WideToUtf8(std::wstring(message, length));
  if (message != nullptr) LocalFree(message);
  SetLastError(code);
  return text;
}

// The OEM code page is used here; a conversion failure raises an error instead of returning empty
// text.
NativeString OemToWide(std::string_view narrow) {
  if (narrow.empty()) return {};
  const int size = MultiByteToWideChar(CP_OEMCP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
  if (size <= 0) RaiseError(Where() + ": " + LastErrorText());
  std::wstring wide(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_OEMCP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), size) != size) {
    RaiseError(Where() + ": " + LastErrorText());
  }
  return wide;
}

// Two-pass UTF-16 to UTF-8 conversion; a failed measure gives an empty string.
std::string WideToUtf8(const NativeString& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string narrow(static_cast<size_t>(std::max(size, 0)), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr,
                        nullptr);
  }
  return narrow;
}

void ShowSystemDialog(std::string_view text, std::string_view caption) {
  // Blocks until the user closes the box; it has no owner window.
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), MB_OK);
}

bool StdoutIsTerminal() {
  return _isatty(_fileno(stdout)) != 0;
}

// Reads a line from a console with echo off. When standard input is not a console, the line comes
// from std::cin instead, without its trailing CR. End of input gives nullopt.
std::optional<std::string> ReadUnechoedLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // A console: read UTF-16 so that any character of a password survives.
  SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  bool ended = false;
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    // Reads up to 256 characters at a time until a newline arrives, so a longer line takes several
    // reads.
    if (!ReadConsoleW(input, buffer, 256, &got, nullptr) || got == 0) break;
    line.append(buffer, got);
    if (line.find(L'\n') != std::wstring::npos) {
      ended = true;
      break;
    }
  }
  // The earlier mode is restored before anything else, so the console echoes again whatever was
  // read.
  SetConsoleMode(input, mode);
  // The user's Enter was not echoed, so this newline ends the prompt line.
  std::fputc('\n', stderr);
  // Returns nullopt only when input ended with nothing read. Text that ends without a newline is
  // still returned.
  if (!ended && line.empty()) return std::nullopt;
  // Cuts the line at the first CR or LF; L"pw\r\n" becomes L"pw".
  line.erase(std::min(line.find_first_of(L"\r\n"), line.size()));
  return WideToUtf8(line);
}

void SetEnvironment(const std::string& name, const std::string& value) {
  // The runtime's copy (getenv) and the system's (children, other libraries).
  _wputenv_s(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
  // Neither call's result is checked, so a failure leaves the two copies silently different.
  SetEnvironmentVariableW(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
}

void UnsetEnvironment(const std::string& name) {
  // An empty value removes the runtime's copy; a null one the system's.
  _wputenv_s(Utf8ToWide(name).c_str(), L"");
  SetEnvironmentVariableW(Utf8ToWide(name).c_str(), nullptr);
}

// nullopt means the variable is unset, which is distinct from a variable set to empty.
std::optional<std::string> GetEnvironment(const std::string& name) {
  const std::wstring wideName = Utf8ToWide(name);
  // Clearing the error first lets a 0 return with no error be read as a variable set to empty.
  SetLastError(0);
  // With no buffer, the call returns the size including the terminator; "abc" gives 4.
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  // The second call returns the length without the terminator, 3 in the example, which drops the
  // trailing null.
  value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
  return WideToUtf8(value);
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(Utf8ToWide(text));
}

// Ignores argc and argv and parses the process's UTF-16 command line again, so every argument
// keeps its full characters in UTF-8. A null parse result gives an empty list.
std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

// Holds the handle that owns the byte-range lock; closing the handle ends the lock.
struct FileLock {
  HANDLE file = INVALID_HANDLE_VALUE;
};

// Deleter used by FileLockHandle.
void FileLockRelease::operator()(FileLock* lock) const {
  CloseHandle(lock->file);  // ends the byte-range lock
  delete lock;
}

// Opens the file, creating it if needed, and tries an exclusive lock on its first byte without
// waiting. The result is taken, with lock owning the handle; busy, meaning another handle holds
// it; or failed, with the reason in error.
LockResult TryLockFile(const std::filesystem::path& file, FileLockHandle& lock, std::string& error) {
  // Others may open and even remove the file: only the lock excludes.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return LockResult::failed;
  }
  // A lock belongs to its handle, so two handles of one process exclude
  // each other as two processes do.
  OVERLAPPED at{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    // These codes mean another holder has the lock. The handle is closed, and error is left
    // untouched.
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION || code == ERROR_IO_PENDING) {
      CloseHandle(handle);
      return LockResult::busy;
    }
    error = LastErrorText();
    CloseHandle(handle);
    return LockResult::failed;
  }
  lock.reset(new FileLock{handle});
  return LockResult::taken;
}

// ---- Start-up, login and launch of setup ----

std::filesystem::path NamedLockFolder() {
  // Named mutexes live in the system's namespace, not in a folder.
  return {};
}

// Creates the named mutex and asks to own it. Names that are empty, contain a backslash or contain
// a control character are rejected with an error. Returns true when the mutex already existed;
// otherwise this process keeps it for as long as it runs.
bool NamedLockExists(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos || HasControlCharacter(name)) {
    RaiseError(Where() + ": not a lock name: " + Printable(name));
  }
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, OemToWide(name).c_str());
  if (mutex == nullptr) RaiseError(Where() + ": " + LastErrorText());
  // CreateMutexW sets ERROR_ALREADY_EXISTS even when it succeeds, so the error is read right after
  // the call.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another process's marker: holding it open would keep it alive after
    // that process ends.
    CloseHandle(mutex);
    return true;
  }
  // Held until the process ends; the handle is never closed.
  return false;
}

bool NamedLockHeld(const std::string& name) {
  // A named mutex lives exactly as long as a handle to it.
  return NamedLockPresent(name);
}

// Opening succeeds only while some handle to the mutex is open somewhere. The handle opened here
// is closed at once so that it does not keep the mutex alive.
bool NamedLockPresent(const std::string& name) {
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, OemToWide(name).c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

// Joins the UUID field of every Win32_ComputerSystemProduct row read through WMI. Any failure to
// create the locator, connect or query gives an empty string.
std::string ProductUuid() {
  ComScope com;
  ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator)))) {
    return {};
  }
  ComPtr<IWbemServices> services;
  BSTR space = SysAllocString(L"ROOT\\CIMV2");
  const HRESULT connected = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(space);
  if (FAILED(connected)) return {};
  // Sets impersonation on the proxy so that the query runs with the caller's identity; the result
  // is not checked.
  CoSetProxyBlanket(reinterpret_cast<IUnknown*>(services.p), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  ComPtr<IEnumWbemClassObject> rows;
  BSTR language = SysAllocString(L"WQL");
  BSTR query = SysAllocString(L"SELECT * FROM Win32_ComputerSystemProduct");
  const HRESULT queried = services->ExecQuery(
      language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
  SysFreeString(language);
  SysFreeString(query);
  if (FAILED(queried)) return {};
  std::string uuid;
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    // Next waits without limit. Anything other than S_OK with exactly one row ends the loop.
    if (rows->Next(static_cast<long>(WBEM_INFINITE), 1, &row, &returned) != S_OK || returned == 0) break;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(row->Get(L"UUID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr) {
      uuid += WideToUtf8(std::wstring(value.bstrVal, SysStringLen(value.bstrVal)));
    }
    VariantClear(&value);
  }
  return uuid;
}

// Returns the override when one is set; otherwise it asks DXGI for each adapter's description.
// Failing to create the factory raises an error.
std::vector<std::string> AdapterNames() {
  {
    std::lock_guard guard(setupStateMutex);
    if (adapterNamesOverride) return *adapterNamesOverride;
  }
  ComPtr<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)))) {
    RaiseError(Where());
  }
  std::vector<std::string> names;
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    if (factory->EnumAdapters1(i, &adapter) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc{};
    // An adapter whose description cannot be read is skipped without ending the enumeration.
    if (adapter.p == nullptr || FAILED(adapter->GetDesc1(&desc))) continue;
    // Description holds at most 128 wide characters, and wcsnlen stops there if there is no
    // terminator.
    names.push_back(WideToUtf8(std::wstring(desc.Description, wcsnlen(desc.Description, 128))));
  }
  return names;
}

// nullopt removes the override.
void SetAdapterNames(std::optional<std::vector<std::string>> names) {
  std::lock_guard guard(setupStateMutex);
  adapterNamesOverride = std::move(names);
}

namespace {
// The system compares its running version against major.minor, with the service pack at least 0.
bool AtLeast(DWORD major, DWORD minor) {
  OSVERSIONINFOEXW want{};
  want.dwOSVersionInfoSize = sizeof want;
  want.dwMajorVersion = major;
  want.dwMinorVersion = minor;
  want.wServicePackMajor = 0;
  ULONGLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}
}  // namespace

// The checks run from the highest version down. Version 6.3 fails AtLeast(10, 0), passes
// AtLeast(6, 2), and returns 2.
int OsVersionClass() {
  if (AtLeast(10, 0)) return 3;
  if (AtLeast(6, 2)) return 2;
  if (AtLeast(6, 1)) return 1;
  return 0;
}

uint64_t MillisecondsSinceBoot() {
  return GetTickCount64();
}

std::filesystem::path MakeTempFile() {
  const std::filesystem::path folder = TempFolder();
  wchar_t name[MAX_PATH + 1];
  // With unique set to 0, the system picks a name that does not yet exist and creates the empty
  // file.
  if (GetTempFileNameW(folder.c_str(), L"", 0, name) == 0) RaiseError(Where() + ": " + LastErrorText());
  return std::filesystem::path(name);
}

// Starts the program without waiting for it and without letting it inherit handles. The program
// path goes in as the application name, and the line holds only the arguments. Returns false if
// CreateProcessW fails.
bool StartProgram(const std::filesystem::path& program, const std::vector<NativeString>& args,
                  const std::filesystem::path& folder) {
  // Each piece after one space; one holding a blank (the root folder can) is
  // quoted, so that it reaches the main program as one argument.
  std::wstring line;
  for (const NativeString& piece : args) line += L" " + WindowsCommandLinePiece(piece);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line buffer, so a writable line.data() is passed,
  // not a constant string.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    return false;
  }
  // Closing these handles only drops this process's reference; the child keeps running.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void EndProcess(int code) {
  // The C streams are flushed first, because TerminateProcess does not run the runtime's flush.
  std::fflush(stdout);
  std::fflush(stderr);
  // At once: worker threads may hold runtime locks that an orderly exit
  // would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

// Does nothing and returns true for any path.
bool MakeRunnable(const std::filesystem::path&) {
  return true;
}

std::filesystem::path DesktopFolder() {
  wchar_t* path = nullptr;
  // The returned string is freed on both paths; CoTaskMemFree accepts null. Failure gives an empty
  // path and a verbose log entry.
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) || path == nullptr) {
    LogVerbose(Where() + ": " + LastErrorText());
    CoTaskMemFree(path);
    return {};
  }
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

// Builds a shell link through COM and saves it at link plus ".lnk". Returns 0 on success, or -1
// after logging the HRESULT. The results of the Set calls are not checked.
int MakeDesktopLink(const std::filesystem::path& target, const std::filesystem::path& link,
                    const std::filesystem::path& folder, const std::string& icon, const std::string& description) {
  ComScope com;
  ComPtr<IShellLinkW> shellLink;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&shellLink));
  if (FAILED(result)) {
    LogVerbose(Where() + ": " + HresultText(result) + " " + LastErrorText());
    return -1;
  }
  shellLink->SetPath(target.c_str());
  shellLink->SetWorkingDirectory(folder.c_str());
  shellLink->SetIconLocation(Utf8ToWide(icon).c_str(), 0);
  shellLink->SetDescription(Utf8ToWide(description).c_str());
  ComPtr<IPersistFile> file;
  result = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (FAILED(result)) {
    LogVerbose(Where() + ": " + HresultText(result) + " " + LastErrorText());
    return -1;
  }
  // The extension is always appended: a link given as Desktop\App is saved as Desktop\App.lnk.
  const std::wstring path = link.native() + L".lnk";
  // TRUE makes the saved file the object's current file.
  result = file->Save(path.c_str(), TRUE);
  if (FAILED(result)) {
    LogVerbose(Where() + ": " + HresultText(result) + " " + LastErrorText());
    return -1;
  }
  return 0;
}

bool OpenUrl(const std::string& url) {
  // Text that fails IsWebAddress returns false without reaching the shell.
  if (!IsWebAddress(url)) return false;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success; 32 or below is an error code.
  if (result <= 32) {
    LogVerbose(Where() + ": open: " + LastErrorText());
    return false;
  }
  return true;
}

// Once set, ChooseFolder returns this path without showing a dialog; nullopt brings the dialog
// back.
void SetFolderChoice(std::optional<std::filesystem::path> folder) {
  std::lock_guard guard(setupStateMutex);
  folderChoice = std::move(folder);
}

namespace {
// Selects the start folder once the dialog is ready. lParam carries a wide path string, and TRUE
// tells the dialog it is a path, not an item list.
int CALLBACK SelectStartFolder(HWND dialog, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}
}  // namespace

std::optional<std::filesystem::path> ChooseFolder(std::string_view title, const std::filesystem::path& start) {
  {
    std::lock_guard guard(setupStateMutex);
    if (folderChoice) {
      LogVerbose(Where() + ": " + std::string(title) + " " + Printable(WideToUtf8(folderChoice->native())));
      return folderChoice;
    }
  }
  // The new dialog style needs OLE on this thread.
  const HRESULT ole = OleInitialize(nullptr);
  const std::wstring caption = Utf8ToWide(title);
  const std::wstring startText = start.native();
  BROWSEINFOW info{};
  info.hwndOwner = nullptr;
  info.pidlRoot = nullptr;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &SelectStartFolder;
  // startText lives until this function returns, and SHBrowseForFolderW does not return until the
  // dialog closes.
  info.lParam = reinterpret_cast<LPARAM>(startText.c_str());
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  std::optional<std::filesystem::path> chosen;
  if (item != nullptr) {
    // 32768 characters covers the longest extended path. The string is shrunk to the real text
    // length afterwards.
    std::wstring path(32768, L'\0');
    if (SHGetPathFromIDListEx(item, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT)) {
      path.resize(wcslen(path.c_str()));
      // A path that fails to convert, or comes back empty, is treated as a cancel.
      if (!path.empty()) chosen = std::filesystem::path(path);
    }
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  LogVerbose(Where() + ": " + std::string(title) + " " +
             (chosen ? Printable(WideToUtf8(chosen->native())) : std::string("cancelled")));
  return chosen;
}

namespace {

// The long form of a path (\\?\C:\..., \\?\UNC\server\...): made whole
// first, since the system takes the rest of a long form as it stands.
// Without it the calls stop at MAX_PATH characters.
std::wstring LongForm(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  // With no buffer, the call returns the size including the terminator; for C:\a it returns 5, and
  // the second call returns 4.
  const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (size == 0) return text;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
  // If the call fails, or the path grew between the two calls, the original text is used as it
  // stands.
  if (length == 0 || length >= size) return text;
  full.resize(length);
  // A UNC path loses its two leading separators: \\server\share\x becomes \\?\UNC\server\share\x.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Removes one entry, depth first. The first failure is kept in error and ends the walk in each
// parent folder; a missing entry counts as success.
void RemoveLongForm(const std::wstring& path, std::error_code& error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      error.assign(static_cast<int>(code), std::system_category());
    }
    return;
  }
  // DeleteFileW and RemoveDirectoryW refuse read-only entries, so the mark is cleared first.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or a link to a folder is a folder to the system: only its
  // own entry goes, never what it leads to.
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    // The search also lists "." and "..", which the loop skips.
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      error.assign(static_cast<int>(GetLastError()), std::system_category());
      return;
    }
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") RemoveLongForm(path + L"\\" + name, error);
    } while (!error && FindNextFileW(find, &found));
    FindClose(find);
    if (error) return;
  }
  // A folder reparse point is never walked, so RemoveDirectoryW removes only the link.
  if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
  }
}

}  // namespace

// True for any reparse point, junctions included. A path whose attributes cannot be read gives
// false.
bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(LongForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void RemoveTree(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::wstring form = LongForm(path);
  // A trailing separator names the folder; the long form takes it without.
  while (form.size() > 4 && form.back() == L'\\' && form[form.size() - 2] != L':') form.pop_back();
  RemoveLongForm(form, error);
}

}  // namespace lumacast::launcher
