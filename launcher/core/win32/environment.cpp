/*
 * Windows versions of the program's environment operations, each converting between UTF-8 strings
 * and the wide-character API. Arguments are split again from the process's wide command line,
 * environment changes go both to the C runtime's table and to the process's, and a hidden line is
 * read from the console as UTF-16 with echo off, after which the earlier console mode is restored.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: these rely on its types.
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lumacast/core/environment.h"
#include "lumacast/core/native_text.h"
#include "windows_text.h"

namespace lumacast::core {

// argc and argv are ignored, and the arguments come from GetCommandLineW instead.
std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  // The runtime's copy (getenv) and the system's (children, other libraries).
  _wputenv_s(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
  SetEnvironmentVariableW(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
}

void UnsetEnvironment(const std::string& name) {
  // An empty value removes the runtime's copy; a null one the system's.
  _wputenv_s(Utf8ToWide(name).c_str(), L"");
  SetEnvironmentVariableW(Utf8ToWide(name).c_str(), nullptr);
}

std::optional<std::string> GetEnvironment(const std::string& name) {
  const std::wstring wideName = Utf8ToWide(name);
  // Cleared so a zero result can tell a missing variable, which gives nullopt, from one that is
  // set but empty, which gives "".
  SetLastError(0);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call's size counts the terminating null, while the second returns the length without
  // it: "ABC" gives 4, then 3.
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
  return WideToUtf8(value);
}

bool StdoutIsTerminal() {
  return _isatty(_fileno(stdout)) != 0;
}

std::optional<std::string> ReadUnechoedLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // When input is not a console, such as a pipe or file, a line is read from std::cin and a
  // trailing '\r' is dropped.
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
    if (!ReadConsoleW(input, buffer, 256, &got, nullptr) || got == 0) break;
    line.append(buffer, got);
    if (line.find(L'\n') != std::wstring::npos) {
      ended = true;
      break;
    }
  }
  SetConsoleMode(input, mode);
  // Since the user's Enter was not echoed, a newline goes to stderr to end the prompt line.
  std::fputc('\n', stderr);
  // nullopt is returned only when input ended with nothing read; a partial line without a newline
  // is still returned.
  if (!ended && line.empty()) return std::nullopt;
  // Cuts at the first '\r' or '\n', so "pw\r\n" gives "pw".
  line.erase(std::min(line.find_first_of(L"\r\n"), line.size()));
  return WideToUtf8(line);
}

}  // namespace lumacast::core
