#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>

#include "lumacast/core/process.h"

namespace lumacast::core {

bool StartProgram(const std::filesystem::path& program, const std::vector<NativeString>& args,
                  const std::filesystem::path& folder) {
  // Each piece after one space; one holding a blank (the root folder can) is
  // quoted, so that it reaches the main program as one argument.
  std::wstring line;
  for (const NativeString& piece : args) line += L" " + WindowsCommandLinePiece(piece);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool MakeRunnable(const std::filesystem::path&) {
  return true;
}

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // At once: worker threads may hold runtime locks that an orderly exit
  // would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace lumacast::core
