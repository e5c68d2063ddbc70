/*
 * Runs a child program with its standard input and output redirected to anonymous pipes, so a test
 * can send it command lines and read its replies line by line. Start creates both pipes and the
 * process, Send writes to the child's input, and WaitLine reads through NextLine. NextLine polls
 * the output pipe, buffers partial data in pending_ and records every completed line in
 * transcript_. The destructor ends a child that is still running and closes every handle the
 * object holds.
 */
#include "receiver_process.h"

#include <chrono>

ReceiverProcess::~ReceiverProcess() {
  if (process_.hProcess != nullptr) {
    // A zero wait returns WAIT_TIMEOUT only while the child still runs, so a child that has
    // already exited is left alone and only its handles are closed.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  if (stdinWrite_ != nullptr) CloseHandle(stdinWrite_);
  if (stdoutRead_ != nullptr) CloseHandle(stdoutRead_);
}

bool ReceiverProcess::Start(const std::string& exe, const std::string& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE stdinRead = nullptr, stdoutWrite = nullptr;
  if (!CreatePipe(&stdinRead, &stdinWrite_, &inherit, 0)) return false;
  if (!CreatePipe(&stdoutRead_, &stdoutWrite, &inherit, 0)) return false;
  // The parent's ends must not be inherited; if the child held them, the pipes could not reach
  // end-of-file when one side finishes.
  SetHandleInformation(stdinWrite_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(stdoutRead_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = stdinRead;
  startup.hStdOutput = stdoutWrite;
  startup.hStdError = stdoutWrite;
  // The command line handed to the child begins with the quoted program path, because the child
  // reads its own name from it before the arguments.
  std::string commandLine = "\"" + exe + "\" " + arguments;
  const BOOL started = CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process_);
  // The child's ends are closed here whether or not the process started. Once the child exits, the
  // parent then holds no writer for stdout, so the pipe reports a broken pipe and NextLine returns
  // false.
  CloseHandle(stdinRead);
  CloseHandle(stdoutWrite);
  return started != FALSE;
}

bool ReceiverProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  // A short write counts as failure even when WriteFile itself succeeds.
  return WriteFile(stdinWrite_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// Peeking first means ReadFile only asks for bytes that are already waiting, so it never blocks
// past the deadline. The deadline is checked only when no complete line is buffered and nothing is
// waiting. For example, if pending_ holds "ok\r\nnext", the call returns "ok" and leaves "next".
bool ReceiverProcess::NextLine(std::string* line, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      *line = pending_.substr(0, newline);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      pending_.erase(0, newline + 1);
      transcript_ += *line + "\n";
      return true;
    }
    DWORD available = 0;
    // Fails once the child has exited and its output is drained, which ends the wait early.
    if (!PeekNamedPipe(stdoutRead_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(stdoutRead_, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr))
        return false;
      pending_.append(buffer, got);
      continue;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    Sleep(2);
  }
}

// The remaining time is recomputed before each line, so timeoutMs bounds the whole search and not
// each line. Lines that do not match are consumed and stay only in the transcript. An empty prefix
// matches the first line, and a line shorter than the prefix never matches.
std::string ReceiverProcess::WaitLine(const std::string& prefix, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !NextLine(&line, static_cast<int>(left.count()))) return std::string();
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  }
}

int ReceiverProcess::Wait(int timeoutMs) {
  // Any result other than the process being signalled, whether a time-out or a failed wait, gives
  // -1.
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return static_cast<int>(code);
}
