// framefeed-receiver started as a second process, its standard input and
// output connected to pipes so a test can drive it line by line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ReceiverProcess {
 public:
  // Starting a program under Wine on a busy machine can take many seconds;
  // waits end as soon as what they wait for arrives, so the limit is wide.
  static constexpr int kPatienceMs = 180000;
  ~ReceiverProcess();
  // Starts `exe` with `arguments`; false when the process cannot be started.
  bool Start(const std::string& exe, const std::string& arguments);
  // Sends one command line.
  bool Send(const std::string& line);
  // The next output line starting with `prefix` (earlier lines are kept in
  // Transcript()); empty when none arrives within `timeoutMs` or the process ends.
  std::string WaitLine(const std::string& prefix, int timeoutMs = kPatienceMs);
  // Waits for the exit; the exit code, or -1 on time-out.
  int Wait(int timeoutMs = kPatienceMs);
  const std::string& Transcript() const { return transcript_; }

 private:
  bool NextLine(std::string* line, int timeoutMs);

  PROCESS_INFORMATION process_{};
  HANDLE stdinWrite_ = nullptr;
  HANDLE stdoutRead_ = nullptr;
  std::string pending_;
  std::string transcript_;
};
