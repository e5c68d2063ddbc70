// Operations the launcher core needs from the operating system. One header,
// one implementation per platform (posix/ now, win32/ later), chosen by the
// build, so the core itself carries no platform conditions.
//
// Paths are std::filesystem::path; "wide" text is the platform's native path
// string (UTF-16 on Windows, UTF-8 bytes on POSIX).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumacast::launcher {

using NativeString = std::filesystem::path::string_type;

// The launcher's own file (module path) and its folder, with a trailing
// separator. A failure is an error report.
std::filesystem::path OwnModulePath();
std::filesystem::path OwnFolder();

// The system folder for temporary files ($TMPDIR or /tmp on POSIX).
std::filesystem::path TempFolder();

// The calling thread's last system error as "<code>=><system text>".
std::string LastErrorText();

// Narrow text from the service or a manifest to a native path string, and
// back. The narrow side is the system's code page (UTF-8 on POSIX).
NativeString OemToWide(std::string_view narrow);
std::string WideToUtf8(const NativeString& wide);

// Shows a message to the user: always on standard error, as a dialog where
// the platform has one. A recorder installed by tests receives it instead.
using MessageBoxRecorder = void (*)(std::string_view text, std::string_view caption);
void ShowMessageBox(std::string_view text, std::string_view caption);
// The caption of the launcher's error messages.
inline constexpr char kErrorCaption[] = "错误";
void SetMessageBoxRecorder(MessageBoxRecorder recorder);
// Off: message boxes are the standard-error line alone (a run without a
// window, where nobody could close a dialog). On by default.
void SetMessageBoxDialogs(bool shown);
// The dialog of a message box for a program that brings its own (the Linux
// launcher's window layer, which has GTK); it returns once the box is
// dismissed. Without one the platform's own is used (Windows' message box;
// POSIX has none).
using MessageBoxDialog = void (*)(std::string_view text, std::string_view caption);
void SetMessageBoxDialog(MessageBoxDialog dialog);

// True when standard output is an interactive terminal.
bool StdoutIsTerminal();

// One line of standard input without its line end, not echoed when the input
// is a terminal (a line end goes to standard error after it then); nullopt
// at the end of the input.
std::optional<std::string> ReadUnechoedLine();

// Sets an environment variable of this process (and the programs and
// libraries it starts afterwards). Names and values are UTF-8.
void SetEnvironment(const std::string& name, const std::string& value);
// Removes an environment variable from this process and from what the
// programs it starts afterwards inherit.
void UnsetEnvironment(const std::string& name);
// An environment variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const std::string& name);

// A path from UTF-8 text (a command-line argument, a setting): UTF-16 on
// Windows, the same bytes on POSIX.
std::filesystem::path PathFromUtf8(std::string_view text);

// The program's arguments, its name first, as UTF-8: `argv` on POSIX; on
// Windows the system's UTF-16 command line (`argv` there is in the ANSI code
// page, which loses what it cannot spell).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// An exclusive lock on a file (created when missing), held until the handle
// is gone or the process ends; never inherited by programs this process
// starts. Taking it never waits: `busy` when another holder has it, `failed`
// (with the system's reason in `error`) when the file cannot be opened or
// locked. Two handles of one process on one file exclude each other too.
struct FileLock;
struct FileLockRelease {
  void operator()(FileLock* lock) const;
};
using FileLockHandle = std::unique_ptr<FileLock, FileLockRelease>;
enum class LockResult { taken, busy, failed };
LockResult TryLockFile(const std::filesystem::path& file, FileLockHandle& lock, std::string& error);

// ---- Start-up, login and launch of setup ----

// A named lock held by this process until it ends (the Windows form is a
// named mutex, the POSIX form TryLockFile on the file `name` in
// NamedLockFolder()). True when another holder already had it; it is then
// not held. A name that is empty or holds a separator, or a lock that cannot
// be made, is an error report.
bool NamedLockExists(const std::string& name);
// Where named locks live: $LUMACAST_LOCK_DIR, else $XDG_RUNTIME_DIR, else
// TempFolder(). True from NamedLockPresent when the lock has been made.
std::filesystem::path NamedLockFolder();
bool NamedLockPresent(const std::string& name);
// True when another holder has the named lock now; this process does not
// keep it (the POSIX form holds it for the moment of the look).
bool NamedLockHeld(const std::string& name);

// The machine's product UUID (the management query's "UUID"). POSIX:
// /sys/class/dmi/id/product_uuid when readable, else /etc/machine-id; empty
// when neither can be read.
std::string ProductUuid();

// Descriptions of the graphics adapters in enumeration order. POSIX: the
// model names NVIDIA's driver publishes, then "<driver> <vendor>:<device>"
// for other DRM cards. SetAdapterNames replaces the answer (tests); nullopt
// restores the system's.
std::vector<std::string> AdapterNames();
void SetAdapterNames(std::optional<std::vector<std::string>> names);

// The Windows version class of the login request: 3 for Windows 10.0 or
// later, 2 for 6.2, 1 for 6.1, else 0. POSIX reports 3: the engine classes
// the service hands out for it are the ones of current systems.
int OsVersionClass();

// Milliseconds since the system started (the 64-bit tick count).
uint64_t MillisecondsSinceBoot();

// A new empty file in TempFolder() with a unique name; an error report when
// none can be made.
std::filesystem::path MakeTempFile();

// Starts `program` with `args` in the current folder `folder` and does not
// wait for it. POSIX passes each piece as its own argument; the Windows form
// joins them into one command line, each piece after one space as
// WindowsCommandLinePiece gives it. False (last error set) on failure.
bool StartProgram(const std::filesystem::path& program, const std::vector<NativeString>& args,
                  const std::filesystem::path& folder);

// One piece of a Windows command line, read back whole by the system's
// parsing rules (CommandLineToArgvW, the C runtime): unchanged when it holds
// no blank or quote and is not empty, else quoted, with the quotes inside and
// the backslashes before a quote escaped.
std::wstring WindowsCommandLinePiece(std::wstring_view piece);

// Ends the process at once with `code` after flushing standard output and
// error: no destructors, nothing joined.
[[noreturn]] void EndProcess(int code);

// Lets `file` be started as a program: the POSIX form adds the execute bits
// where the read bits are (an installed file arrives without them); Windows
// needs nothing. A missing file is left alone; false when it cannot be done.
bool MakeRunnable(const std::filesystem::path& file);

// The user's desktop folder; empty (and a log line) when unknown.
std::filesystem::path DesktopFolder();

// A desktop link `link` + the platform's extension (".lnk"; POSIX: a
// freedesktop ".desktop" launcher) to `target` with working folder `folder`.
// 0, or -1 with a log line.
int MakeDesktopLink(const std::filesystem::path& target, const std::filesystem::path& link,
                    const std::filesystem::path& folder, const std::string& icon, const std::string& description);

// Opens an http or https URL with the desktop's handler (POSIX: xdg-open).
// Any other text is refused: the shell's "open" would start a program.
bool OpenUrl(const std::string& url);

// The install location the user picks, nullopt when the choice is
// cancelled. POSIX has no dialog: it answers with the folder given to
// SetFolderChoice (a setting or command option), or nothing.
void SetFolderChoice(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> ChooseFolder(std::string_view title, const std::filesystem::path& start);

}  // namespace lumacast::launcher
