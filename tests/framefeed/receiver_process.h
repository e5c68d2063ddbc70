// framefeed-receiver started as a second process, its standard input and
// output connected to pipes so a test can drive it line by line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ReceiverProcess {
 public:
  ~ReceiverProcess();
  // Starts `exe` with `arguments`; false when the process cannot be started.
  bool Start(const std::string& exe, const std::string& arguments);
  // Sends one command line.
  bool Send(const std::string& line);
  // The next output line starting with `prefix` (earlier lines are kept in
  // Transcript()); empty when none arrives within `timeoutMs` or the process ends.
  std::string WaitLine(const std::string& prefix, int timeoutMs = 30000);
  // Waits for the exit; the exit code, or -1 on time-out.
  int Wait(int timeoutMs = 30000);
  const std::string& Transcript() const { return transcript_; }

 private:
  bool NextLine(std::string* line, int timeoutMs);

  PROCESS_INFORMATION process_{};
  HANDLE stdinWrite_ = nullptr;
  HANDLE stdoutRead_ = nullptr;
  std::string pending_;
  std::string transcript_;
};
