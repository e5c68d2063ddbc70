// POSIX forms of the launcher's platform operations.
#include "lumacast/launcher/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lumacast/launcher/basic.h"

namespace lumacast::launcher {

namespace {
std::atomic<MessageBoxRecorder> messageBoxRecorder{nullptr};
}  // namespace

std::filesystem::path OwnModulePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) RaiseError(Where() + ": " + LastErrorText());
  return path;
}

std::filesystem::path OwnFolder() {
  return OwnModulePath().parent_path() / "";
}

std::filesystem::path TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
}

std::string LastErrorText() {
  const int code = errno;
  char text[256];
  // The GNU form returns the message, which may or may not be `text`.
  const char* message = strerror_r(code, text, sizeof text);
  return std::to_string(code) + "=>" + message;
}

NativeString OemToWide(std::string_view narrow) {
  return NativeString(narrow);
}

std::string WideToUtf8(const NativeString& wide) {
  return wide;
}

void ShowMessageBox(std::string_view text, std::string_view caption) {
  if (MessageBoxRecorder recorder = messageBoxRecorder.load()) {
    recorder(text, caption);
    return;
  }
  std::string line;
  line.append(caption).append(": ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetMessageBoxRecorder(MessageBoxRecorder recorder) {
  messageBoxRecorder.store(recorder);
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace lumacast::launcher
