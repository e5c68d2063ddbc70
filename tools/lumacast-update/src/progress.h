// The updater's status display: one line redrawn in place on a terminal,
// plain lines at most once a second otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumacast::update {

class Progress {
 public:
  explicit Progress(bool terminal);

  // `unit` "files" counts files; "MiB" counts bytes and shows MiB once the
  // total reaches one. `detail` (already printable) follows the numbers. The
  // last call of a phase ends the line.
  void Show(const char* label, uint64_t done, uint64_t total, const char* unit, std::string_view detail,
            bool last);

 private:
  bool terminal_;
  std::chrono::steady_clock::time_point lastPlain_;
};

// What a running download waits for: the file being fetched, and how long no
// byte has come when that is more than a moment.
class Waiting {
 public:
  // `file` is the file being fetched; `done` the bytes received so far.
  std::string Describe(const std::string& file, uint64_t done);

 private:
  uint64_t lastDone_ = 0;
  std::chrono::steady_clock::time_point lastChange_ = std::chrono::steady_clock::now();
};

}  // namespace lumacast::update
